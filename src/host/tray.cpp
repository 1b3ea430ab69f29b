/*
 * Puts an icon with a menu in the desktop's tray and lets the main window hide there instead of
 * closing. The install function builds the menu, stores the icon, creates the indicator and then
 * attaches the close handler, so the handler exists only once there is an indicator. A menu click
 * carries its entry's id through menu_choice to an action, which works on the window through the
 * MainWindow interface. The close handler reads two flags at each request: the page's setting and
 * g_host_present, which callbacks from the session bus keep current.
 */
#include "host/tray.hpp"

#include "app/app.hpp"
#include "app/dirs.hpp"
#include "app/glib_ptr.hpp"
#include "app/log.hpp"
#include "app/window.hpp"
#include "host/commands.hpp"

#include <dlfcn.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace tray {

namespace {

// Swallows whatever is thrown, including types outside std::exception, so that one failed window
// step does not stop the next. A throwing unminimize() still lets show() and set_focus() run.
template <typename F>
void ignore_failure(F&& f) {
  try {
    f();
  } catch (...) {
  }
}

// The indicator library is loaded at run time so the program starts on desktops without it.
struct Indicator {
  using New = void* (*)(const char*, const char*, int);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetTitle = void (*)(void*, const char*);
  using SetTarget = void (*)(void*, GtkWidget*);
  // A null pointer means the symbol was not found. After a successful load the create, set_status
  // and set_menu pointers are set; the title and secondary target ones may be null and are tested
  // before use.
  New create = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
  SetTarget set_secondary_target = nullptr;

  // Returns null with a reason in error, or a filled table with error untouched. The library stays
  // open for the rest of the process, because the function pointers lead into it.
  static std::unique_ptr<Indicator> load(std::string& error) {
    void* lib = nullptr;
    // The first name that loads wins. RTLD_NOW resolves the library's symbols here, so one with
    // unmet dependencies fails at once and the second name gets its turn, rather than failing at a
    // later call.
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"})
      if ((lib = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
    if (!lib) {
      error = "no indicator library (libayatana-appindicator3, libappindicator3) could be loaded";
      return nullptr;
    }
    auto ind = std::make_unique<Indicator>();
    ind->create = reinterpret_cast<New>(dlsym(lib, "app_indicator_new"));
    ind->set_status = reinterpret_cast<SetStatus>(dlsym(lib, "app_indicator_set_status"));
    ind->set_menu = reinterpret_cast<SetMenu>(dlsym(lib, "app_indicator_set_menu"));
    ind->set_title = reinterpret_cast<SetTitle>(dlsym(lib, "app_indicator_set_title"));
    ind->set_secondary_target =
        reinterpret_cast<SetTarget>(dlsym(lib, "app_indicator_set_secondary_activate_target"));
    if (!ind->create || !ind->set_status || !ind->set_menu) {
      error = "the indicator library lacks app_indicator_new, _set_status or _set_menu";
      return nullptr;
    }
    return ind;
  }
};

// Plain ints take the place of the library's enums, since its functions are reached through dlsym
// and none of its headers is included.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

// Fits an app::Window to the interface the tray logic works on. It borrows the window and is made
// on the stack for a single operation, so it must not be kept.
class GtkMainWindow final : public MainWindow {
 public:
  explicit GtkMainWindow(app::Window& w) : w_(w) {}
  bool is_visible() override { return w_.is_visible(); }
  bool is_minimized() override {
    // Thrown before the GTK handle is touched. In toggle_main_window the failure is swallowed and
    // the window counts as not minimised.
    if (!w_.alive()) throw std::runtime_error("window is gone");
    GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w_.gtk()));
    // A widget that was never realised has no GdkWindow yet; that counts as not minimised.
    return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED);
  }
  void hide() override { w_.hide(); }
  void unminimize() override { w_.unminimize(); }
  void show() override { w_.show(); }
  void set_focus() override { w_.set_focus(); }

 private:
  app::Window& w_;
};

// Whether a StatusNotifierWatcher owns its name on the session bus, kept up to date.
std::atomic<bool> g_host_present{false};

// Asks the bus itself whether the watcher's name has an owner. The call blocks for at most two
// seconds, and a time-out or any other failure counts as no owner.
bool watcher_present(GDBusConnection* bus) {
  // The floating variant made for the arguments is taken over by the call, so only the reply needs
  // releasing, which g_autoptr does.
  g_autoptr(GVariant) r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", kWatcher), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean has = FALSE;
  g_variant_get(r, "(b)", &has);
  return has;
}

// Calls fn exactly once, with null when the main window is missing or dead. The adapter lives only
// until fn returns, so fn must not store the pointer.
void with_main(app::App& a, const std::function<void(MainWindow*)>& fn) {
  app::Window* w = a.window("main");
  if (w && w->alive()) {
    GtkMainWindow adapter(*w);
    fn(&adapter);
  } else {
    fn(nullptr);
  }
}

// Runs the action behind a clicked entry: "nav:/movies" becomes Navigate with the route "/movies".
// Navigate passes a null window on as well, because the route is sent even then.
void on_menu(app::App& a, const std::string& id) {
  Choice c = menu_choice(id);
  switch (c.action) {
    case Action::Navigate:
      with_main(a, [&](MainWindow* w) {
        navigate(w, c.route, [&a](const std::string& e, const nlohmann::json& p) { a.emit(e, p); });
      });
      break;
    case Action::Quit: a.exit(0); break;
    case Action::ShowHide: with_main(a, [](MainWindow* w) { toggle_main_window(w); }); break;
    case Action::None: break;
  }
}

// What one entry's click handler needs. The app is only borrowed and has to outlive the menu; the
// id is a copy of its own.
struct MenuItemData {
  app::App* app;
  std::string id;
};

// Copies the image from the program's built-in resources to the cache directory and returns the
// file's path, which the indicator takes as its icon name. Throws when any stage fails.
std::string write_icon(app::App& a) {
  g_autoptr(GBytes) png = g_resources_lookup_data("/app/tray-icon.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!png) throw std::runtime_error("the tray image is missing");
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(png, &size));
  // Decode once so a broken image fails here, as the icon builder would.
  g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  // Closing the loader matters as much as writing to it: only then is an image that ends too early
  // reported. After a failed write the close is skipped.
  bool ok = loader && gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data), size, nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  // The indicator protocol passes icons by name or file path.
  std::filesystem::path dir = a.dirs().cache / "tray";
  // The directory has to exist first, as an ofstream creates files but no directories.
  app::ensure_private_dir(dir);
  std::filesystem::path file = dir / "tamo-vuru-tray.png";
  // The file is truncated only after a good decode, so a broken image leaves an earlier file as it
  // was.
  if (ok) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    ok = static_cast<bool>(out);
  }
  if (!ok) throw std::runtime_error("the tray image cannot be decoded or stored");
  return file.string();
}

// A menu nobody took yet: destroyed when its owner goes.
using MenuPtr = std::unique_ptr<GtkWidget, void (*)(GtkWidget*)>;

// The returned pointer owns the menu and the items in it, so an exception halfway destroys both.
// show_hide receives a borrowed item and is written only when that entry is met, so the caller
// sets it to null beforehand.
MenuPtr build_menu(app::App& a, GtkWidget** show_hide) {
  MenuPtr owned(gtk_menu_new(), gtk_widget_destroy);
  GtkWidget* menu = owned.get();
  app::ObjectPtr<GtkAccelGroup> held(gtk_accel_group_new());  // the menu keeps its own reference
  GtkAccelGroup* accel = held.get();
  gtk_menu_set_accel_group(GTK_MENU(menu), accel);
  for (const auto& e : menu_entries()) {
    GtkWidget* item = e.id.empty() ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(e.label.c_str());
    if (!item) throw std::runtime_error(fmt::format("the tray menu entry {} cannot be made", e.id));
    if (!e.id.empty()) {
      auto data = std::make_unique<MenuItemData>(MenuItemData{&a, e.id});
      // The entry's data goes with the signal connection, freed by its destroy notify.
      g_signal_connect_data(
          item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer p) {
            // The unary plus turns a lambda without captures into the plain function pointer that
            // G_CALLBACK can cast. That is why the app and the id arrive through the data pointer.
            auto* d = static_cast<MenuItemData*>(p);
            on_menu(*d->app, d->id);
          }),
          data.release(), +[](gpointer p, GClosure*) { delete static_cast<MenuItemData*>(p); }, GConnectFlags(0));
      if (!e.accelerator.empty()) {
        guint key = 0;
        GdkModifierType mods{};
        // Text that cannot be parsed leaves key at 0, and the entry then simply has no shortcut.
        // "<Control>q" gives the key q with the Control modifier.
        gtk_accelerator_parse(e.accelerator.c_str(), &key, &mods);
        if (key) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
      }
      // install later makes this item the target of the middle click, so that click runs the same
      // handler as the menu entry.
      if (e.id == "show_hide") *show_hide = item;
    }
    // GTK 3 widgets start hidden, so an item that is not shown would be absent from the menu.
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  return owned;
}

}  // namespace

// Built at the first call and kept until exit, so the reference stays valid. Each id other than a
// separator's must be one that menu_choice knows; with another id the entry would appear but do
// nothing.
const std::vector<MenuEntry>& menu_entries() {
  static const std::vector<MenuEntry> entries = {
      {"show_hide", "Show / Hide window", ""},
      {"", "", ""},
      {"nav:/livetv", "Live TV", ""},
      {"nav:/movies", "Movies", ""},
      {"nav:/series", "Series", ""},
      {"nav:/search", "Search", ""},
      {"nav:/epg", "Guide", ""},
      {"", "", ""},
      {"nav:/downloads", "Downloads", ""},
      {"nav:/settings", "Settings", ""},
      {"", "", ""},
      {"quit", "Quit", "<Control>q"},
  };
  return entries;
}

// Matches exactly and with case. "nav:/epg" gives the route "/epg", a bare "nav:" gives Navigate
// with an empty route, and "nav", an empty id or an unknown one gives None.
Choice menu_choice(std::string_view id) {
  if (id.size() > 3 && id.substr(0, 4) == "nav:") return {Action::Navigate, std::string(id.substr(4))};
  if (id == "quit") return {Action::Quit, {}};
  if (id == "show_hide") return {Action::ShowHide, {}};
  return {};
}

void toggle_main_window(MainWindow* w) {
  if (!w) return;
  // These defaults decide what a failed query means: unknown visibility leads to showing the
  // window, an unknown minimised state counts as not minimised. A visible window whose
  // is_minimized() throws is therefore hidden.
  bool visible = false, minimized = false;
  ignore_failure([&] { visible = w->is_visible(); });
  ignore_failure([&] { minimized = w->is_minimized(); });
  if (visible && !minimized) {
    ignore_failure([&] { w->hide(); });
    return;
  }
  ignore_failure([&] { w->unminimize(); });
  ignore_failure([&] { w->show(); });
  ignore_failure([&] { w->set_focus(); });
}

// The event comes last, after the attempts to bring the window forward, and is sent whether or not
// they worked.
void navigate(MainWindow* w, const std::string& route, const Emit& emit) {
  if (w) {
    ignore_failure([&] { w->unminimize(); });
    ignore_failure([&] { w->show(); });
    ignore_failure([&] { w->set_focus(); });
  }
  ignore_failure([&] { emit("xt:tray:navigate", route); });
}

// The two flags alone decide the answer; a failure while hiding or emitting does not change it.
// False leaves the window untouched and sends no event.
bool close_requested(bool enabled, bool host_present, MainWindow& w, const Emit& emit) {
  if (!enabled || !host_present) return false;
  ignore_failure([&] { w.hide(); });
  ignore_failure([&] { emit("xt:tray:hidden-to-tray", nullptr); });
  return true;
}

void install(app::App& a) {
  // Registered before anything that can throw or return early, so set_close_to_tray finds the flag
  // even when no tray icon comes up.
  auto& state = a.state().manage<CloseToTrayState>();
  GtkWidget* show_hide = nullptr;
  MenuPtr menu = build_menu(a, &show_hide);
  std::string icon = write_icon(a);

  std::string error;
  auto indicator = Indicator::load(error);
  void* handle = indicator ? indicator->create("main", icon.c_str(), kCategoryApplicationStatus) : nullptr;
  // Loading succeeded in this case and left error empty, so the warning below needs a reason of
  // its own.
  if (indicator && !handle) error = "app_indicator_new failed";
  if (!handle) {
    app::log::warn(kTarget, fmt::format("[tray] tray icon unavailable, close-to-tray disabled: {}", error));
    // On this path the MenuPtr destroys the unused menu, no bus watch starts and the window's
    // close handler is not replaced.
    return;
  }
  if (indicator->set_title) indicator->set_title(handle, "Tamo VURU");
  indicator->set_menu(handle, GTK_MENU(menu.release()));  // the indicator keeps it for the run
  // The indicator protocol gives the primary click to the menu; the middle click toggles.
  if (indicator->set_secondary_target && show_hide) indicator->set_secondary_target(handle, show_hide);
  // A new indicator is passive and not displayed, so it is made active last, with its menu in
  // place.
  indicator->set_status(handle, kStatusActive);
  static std::unique_ptr<Indicator> keep = std::move(indicator);  // lives until exit

  // AppIndicator reports success even when nobody shows the icon, so the watcher's presence
  // on the session bus decides whether hiding is safe; it is followed for the whole run.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);  // the watch holds its own
  // Asked directly so the flag is right at once; the watch's callbacks run only when the main loop
  // gets to them.
  g_host_present = bus && watcher_present(bus);
  if (!g_host_present)
    app::log::warn(kTarget, "[tray] tray icon unavailable, close-to-tray disabled: no StatusNotifierWatcher "
                            "on the session bus");
  if (bus) {
    g_bus_watch_name_on_connection(
        bus, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, gpointer) {
          // The watch also reports the state it finds at the start. Exchanging the value logs only
          // real changes, so a host already found above is not announced again.
          if (!g_host_present.exchange(true)) app::log::info(kTarget, "[tray] tray host appeared, close-to-tray on");
        },
        +[](GDBusConnection*, const gchar*, gpointer) {
          if (g_host_present.exchange(false))
            app::log::warn(kTarget, "[tray] tray host vanished, close-to-tray disabled");
        },
        nullptr, nullptr);
  }

  if (app::Window* w = a.window("main")) {
    // Both flags are loaded at each close request, so a changed setting or a vanished host counts
    // from the next one on. The window and the state are borrowed and must outlive the handler.
    w->on_close_requested = [&a, &state, w] {
      GtkMainWindow adapter(*w);
      return close_requested(state.enabled.load(), g_host_present.load(), adapter,
                             [&a](const std::string& e, const nlohmann::json& p) { a.emit(e, p); });
    };
  }
}

void register_commands(host::CommandTable& table) {
  table.add_sync("set_close_to_tray", [](const app::Args& args, host::CommandContext& ctx) -> host::json {
    bool enabled = args.required<bool>("enabled");
    // Stores the flag without touching the window: one that is already hidden stays hidden when
    // the setting is turned off.
    ctx.app->state().get<CloseToTrayState>().enabled.store(enabled);
    return nullptr;
  });
}

}  // namespace tray
