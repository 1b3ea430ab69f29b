/*
 * Builds three tables of named handlers that turn invocations into GTK and GIO actions: setting
 * the clipboard, opening URLs and paths, and showing dialogs. A handler decodes its arguments,
 * acts, and resolves the call's reply, while a refusal by the opener is thrown as ModuleError
 * before anything is launched. Dialog handlers return while their dialog is still open, so the
 * reply travels to the response callback in a heap object that the callback frees. Paths chosen in
 * a file dialog are also recorded in the app's picked set.
 */
#include "app/modules/desktop_modules.hpp"

#include "app/log.hpp"
#include "app/modules/kit.hpp"
#include "app/window.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

namespace app::modules {

namespace fs = std::filesystem;

Module clipboard_module(App& app) {
  return make_module("clipboard-manager",
                     {{"write_text", [](Invocation& call, const Args& args) {
                         auto text = args.required<std::string>("text");
                         GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                         // The length is passed explicitly, so GTK takes the whole string and does
                         // not stop at an embedded zero byte. GTK copies the text, so the local
                         // string may go when the handler ends.
                         gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
                         // Clipboard content normally belongs to the running program; this asks
                         // the desktop's clipboard manager to keep a copy that survives its exit.
                         gtk_clipboard_store(cb);
                         call.reply->resolve(nullptr);
                       }}});
}

namespace {

// Does no scope check of its own, so callers must check first. It throws when no handler could be
// started, which keeps the callers from reaching the line that resolves their reply.
void launch_uri(const std::string& uri) {
  g_autoptr(GError) err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
    throw ModuleError(fmt::format("Failed to open {}: {}", uri, err ? err->message : "no handler"));
}

std::string file_uri(const fs::path& p) {
  g_autofree gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  return u ? u : "";
}

// The opener's globs see a URL with its path, so "https://host" reads as "https://host/".
std::string normalised_url(const std::string& url) {
  auto sep = url.find("://");
  if (sep != std::string::npos && url.find('/', sep + 3) == std::string::npos &&
      url.find_first_of("?#", sep + 3) == std::string::npos)
    return url + "/";
  return url;
}

void reveal(const fs::path& p) {
  // The file manager's D-Bus interface selects the item; without one, open its folder.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const std::string uri = file_uri(p);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    // The "(ass)" tuple is the list of URIs and an empty startup id. g_variant_new consumes the
    // builder and the call takes over the floating tuple, so neither is freed here. The call
    // blocks this thread for at most 2000 ms.
    g_autoptr(GVariant) r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // A null reply covers every failure, from an absent file manager service to a timeout, and
    // falls through to opening the folder.
    if (r) return;
  }
  // A folder is opened itself, a file through its parent: "/home/u/a.txt" opens "/home/u".
  launch_uri(file_uri(fs::is_directory(p) ? p : p.parent_path()));
}

}  // namespace

Module opener_module(App& app) {
  App* a = &app;
  // Returns the canonical path that passed the check, and the handlers act on that path, not on
  // the raw text. The lambdas keep a plain pointer to the app, so the app must outlive the module.
  auto allowed_path = [a](const Invocation& call, const std::string& raw) -> fs::path {
    auto c = canonical_for_scope(raw);
    if (!c || !path_in_scope(a->gate().scope(call.grants, "opener"), a->path_vars(), *c))
      throw ModuleError(fmt::format("Not allowed to open path {}", raw));
    return *c;
  };
  Handlers h{
      {"open_url",
       [a](Invocation& call, const Args& args) {
         auto url = args.required<std::string>("url");
         // The added slash serves the match only; the URL is launched as the caller wrote it.
         if (!url_in_scope(a->gate().scope(call.grants, "opener"), normalised_url(url), true))
           throw ModuleError(fmt::format("Not allowed to open url {}", url));
         launch_uri(url);
         call.reply->resolve(nullptr);
       }},
      {"open_path",
       [allowed_path](Invocation& call, const Args& args) {
         launch_uri(file_uri(allowed_path(call, args.required<std::string>("path"))));
         call.reply->resolve(nullptr);
       }},
      {"reveal_item_in_dir",
       [allowed_path](Invocation& call, const Args& args) {
         std::vector<std::string> paths;
         // "path" and "paths" may both be given; the single one then comes first in the merged
         // list.
         if (auto one = args.optional<std::string>("path")) paths.push_back(*one);
         if (auto many = args.optional<std::vector<std::string>>("paths")) paths.insert(paths.end(), many->begin(), many->end());
         if (paths.empty()) throw ModuleError("no path to reveal");
         // All paths are checked before the first is revealed, so one refused path means that none
         // is shown.
         std::vector<fs::path> checked;
         for (const auto& p : paths) checked.push_back(allowed_path(call, p));
         for (const auto& p : checked) reveal(p);
         call.reply->resolve(nullptr);
       }},
  };
  return make_module("opener", std::move(h));
}

namespace {

// What the response callback needs after the handler has returned. The handler allocates it and
// the callback deletes it.
struct DialogCall {
  App* app;
  ReplyPtr reply;
  bool multiple = false, directory = false, save = false;
};

void add_filters(GtkFileChooser* chooser, const Args& opts) {
  auto filters = opts.optional<nlohmann::json>("filters");
  // Without an array of filters the chooser is left unfiltered. An entry such as {"name":
  // "Images", "extensions": ["png", "jpg"]} becomes one filter with the patterns "*.png" and
  // "*.jpg"; entries that are not objects and extensions that are not strings are skipped.
  if (!filters || !filters->is_array()) return;
  for (const auto& f : *filters) {
    if (!f.is_object()) continue;
    // Read first: a malformed entry throws before the filter exists.
    const auto name = f.value("name", std::string("Files"));
    std::vector<std::string> patterns;
    for (const auto& ext : f.value("extensions", nlohmann::json::array()))
      if (ext.is_string()) patterns.push_back("*." + ext.get<std::string>());
    GtkFileFilter* filter = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(filter, name.c_str());
    for (const auto& p : patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// Runs once, when the user answers; it takes over the call and the dialog handed to it.
void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(user));
  // Adopts the reference that the handler kept back with g_steal_pointer, so the dialog is
  // released when this function ends.
  g_autoptr(GtkNativeDialog) owned = dialog;
  // Stays null when the user cancels or closes the dialog, which is how the caller tells that from
  // a pick.
  nlohmann::json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    std::vector<std::string> picked;
    // GTK hands over both the list and its strings, so the deleter frees both, even if an
    // exception leaves this block early.
    std::unique_ptr<GSList, void (*)(GSList*)> files(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)),
                                                    [](GSList* l) { g_slist_free_full(l, g_free); });
    for (GSList* l = files.get(); l; l = l->next) picked.emplace_back(static_cast<char*>(l->data));
    // The user chose these: they stay readable (and writable) for the rest of the run.
    for (const auto& p : picked)
      if (auto c = canonical_for_scope(p)) {
        // A picked folder is recorded as a folder and anything else as a single file. A path that
        // cannot be made canonical gets no record but is still returned to the caller.
        if (call->directory)
          call->app->picked().add_folder(*c);
        else
          call->app->picked().add_file(*c);
      }
    // The shape follows the request, not the number of picks: one file "/tmp/a" is answered as
    // ["/tmp/a"] when multiple was asked for, and as "/tmp/a" otherwise.
    if (call->multiple)
      result = picked;
    else if (!picked.empty())
      result = picked.front();
  }
  call->reply->resolve(result);
}

// Null when the window is unknown or no longer alive; GTK accepts that and shows the dialog
// without a parent.
GtkWindow* parent_of(App& app, const Invocation& call) {
  Window* w = app.window(call.window_label);
  return w && w->alive() ? w->gtk() : nullptr;
}

}  // namespace

Module dialog_module(App& app) {
  App* a = &app;
  auto chooser = [a](bool save) -> Handler {
    return [a, save](Invocation& call, const Args& args) {
      auto raw = args.optional<nlohmann::json>("options").value_or(nlohmann::json::object());
      // Wraps the nested options object so that it can be read with the same typed accessors as
      // the arguments, under the same command name. A value that is not an object counts as no
      // options.
      Args opts(args.command(), raw.is_object() ? raw : nlohmann::json::object());
      auto dc = std::make_unique<DialogCall>(DialogCall{a, call.reply});
      dc->save = save;
      // A save always names one file, so "directory" and "multiple" are ignored for it.
      dc->directory = !save && opts.optional<bool>("directory").value_or(false);
      dc->multiple = !save && opts.optional<bool>("multiple").value_or(false);
      GtkFileChooserAction action = save            ? GTK_FILE_CHOOSER_ACTION_SAVE
                                    : dc->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
      auto title = opts.optional<std::string>("title").value_or(save ? "Save" : "Open");
      // Until the end of this handler both the dialog and the call state have scoped owners, so an
      // option that fails to decode below frees them as the exception leaves.
      g_autoptr(GtkFileChooserNative) d =
          gtk_file_chooser_native_new(title.c_str(), parent_of(*a, call), action, nullptr, nullptr);
      GtkFileChooser* fc = GTK_FILE_CHOOSER(d);
      gtk_file_chooser_set_select_multiple(fc, dc->multiple);
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      if (auto def = opts.optional<std::string>("defaultPath")) {
        fs::path p(*def);
        // For a save, "/home/u/report.txt" opens "/home/u" and suggests "report.txt", while a bare
        // "report.txt" sets only the name. For an open, the whole path is taken as the folder to
        // start in.
        if (save) {
          if (p.has_parent_path()) gtk_file_chooser_set_current_folder(fc, p.parent_path().c_str());
          gtk_file_chooser_set_current_name(fc, p.filename().c_str());
        } else {
          gtk_file_chooser_set_current_folder(fc, p.c_str());
        }
      }
      add_filters(fc, opts);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(d));
      // The response handler owns the call and the dialog from here.
      g_signal_connect(d, "response", G_CALLBACK(on_chooser_response), dc.release());
      // Clears the pointer without dropping the reference. GTK does not keep a native dialog alive
      // by itself, so it would otherwise vanish on return.
      g_steal_pointer(&d);
    };
  };
  Handlers h{
      {"open", chooser(false)},
      {"save", chooser(true)},
      {"message",
       [a](Invocation& call, const Args& args) {
         auto message = args.required<std::string>("message");
         auto kind = args.optional<std::string>("kind").value_or("info");
         // An unknown kind is shown as plain information, not refused.
         GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                               : kind == "warning" ? GTK_MESSAGE_WARNING
                                                   : GTK_MESSAGE_INFO;
         auto title = args.optional<std::string>("title");
         // The message goes through "%s" because this parameter is a printf format: a text like
         // "100% done" would otherwise be read as a conversion.
         GtkWidget* d = gtk_message_dialog_new(parent_of(*a, call), GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                               message.c_str());
         if (title) gtk_window_set_title(GTK_WINDOW(d), title->c_str());
         // The response handler runs once and takes the reply back.
         auto reply = std::make_unique<ReplyPtr>(call.reply);
         // The plus sign turns the lambda into a plain function pointer, which a C callback
         // requires. It can therefore capture nothing, and the reply has to travel as user data.
         g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer user) {
                            std::unique_ptr<ReplyPtr> r(static_cast<ReplyPtr*>(user));
                            (*r)->resolve(response == GTK_RESPONSE_OK);
                            // GTK itself holds a top-level window until it is destroyed, so the
                            // box must be destroyed here explicitly.
                            gtk_widget_destroy(GTK_WIDGET(dlg));
                          }),
                          reply.release());
         gtk_widget_show(d);
       }},
  };
  return make_module("dialog", std::move(h));
}

}  // namespace app::modules
