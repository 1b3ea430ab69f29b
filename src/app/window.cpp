#include "app/window.hpp"

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/ids.hpp"
#include "app/log.hpp"
#include "app/origin.hpp"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

namespace app {

namespace {
constexpr const char* kTarget = "app::window";

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user) {
  auto* w = static_cast<Window*>(user);
  return w->on_close_requested && w->on_close_requested() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer user) { static_cast<Window*>(user)->handle_destroyed(); }

void open_in_browser(const std::string& uri) {
  g_autoptr(GError) err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err))
    log::warn(kTarget, fmt::format("[window] no browser for an external link: {}", err ? err->message : ""));
}

// Pages never open windows of their own: a link meant for a new window goes to the system
// browser instead of a web view with the bridge.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer user) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  log::info(kTarget, fmt::format("[window] kept out of the main view: {} (asked for a new window)", uri));
  if (main_frame_verdict(uri, static_cast<Window*>(user)->app().config().origin()) == MainFrameVerdict::OpenInBrowser)
    open_in_browser(uri);
  return nullptr;
}

void refuse(Window& w, WebKitPolicyDecision* decision, const std::string& uri) {
  webkit_policy_decision_ignore(decision);
  log::info(kTarget, fmt::format("[window] kept out of the main view: {}", uri));
  if (main_frame_verdict(uri, w.app().config().origin()) == MainFrameVerdict::OpenInBrowser) open_in_browser(uri);
}

// The main frame shows only internal pages; http(s) addresses go to the system browser, and
// frames may still show remote pages. The engine names the frame a navigation is for only at
// a redirect (its request then says what it fetches, Sec-Fetch-Dest) and at the answer, so a
// main-frame redirect to another origin stops before its target is asked for, and any other
// main-frame answer of another origin is refused before a byte of it reaches a document. The
// internal page that started the navigation stays as it was.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer user) {
  auto* w = static_cast<Window*>(user);
  const std::string origin = w->app().config().origin();
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(answer)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(answer));
    if (uri && is_internal_url(uri, origin)) return FALSE;
    refuse(*w, decision, uri ? uri : "");
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    if (!uri || is_internal_url(uri, origin) || !webkit_navigation_action_is_redirect(action)) return FALSE;
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(req);
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (!dest || std::string_view(dest) != "document") return FALSE;
    refuse(*w, decision, uri);
    return TRUE;
  }
  return FALSE;  // new windows: "create"
}

bool web_scheme(std::string_view uri) {
  return uri.substr(0, 7) == "http://" || uri.substr(0, 8) == "https://";
}

// A window of remote pages opens nothing else: no new windows, no address but http(s) and the
// empty documents frames start with (so no local file and none of the program's own schemes),
// and nothing that would become a download.
GtkWidget* on_create_isolated(WebKitWebView*, WebKitNavigationAction* action, gpointer user) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  log::info(kTarget, fmt::format("[window] {}: a new window was refused: {}", static_cast<Window*>(user)->label(),
                                 uri ? uri : ""));
  return nullptr;
}

gboolean on_decide_policy_isolated(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer user) {
  auto* w = static_cast<Window*>(user);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(answer)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(answer));
    log::info(kTarget, fmt::format("[window] {}: a download was refused: {}", w->label(), uri ? uri : ""));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const std::string uri = req && webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (web_scheme(uri) || uri == "about:blank" || uri == "about:srcdoc"))
    return FALSE;
  log::info(kTarget, fmt::format("[window] {}: a navigation was refused: {}", w->label(), uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(user)->handle_committed(webkit_web_view_get_uri(view));
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer user) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                   ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of its memory limit"
                                                                          : "was ended";
  static_cast<Window*>(user)->handle_web_process_died(why);
  return TRUE;
}

void on_crash_bar_response(GtkInfoBar*, gint, gpointer user) { static_cast<Window*>(user)->handle_reload_asked(); }

gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer user) {
  auto* w = static_cast<Window*>(user);
  PageMessage m;
  const char* name = webkit_user_message_get_name(message);
  m.name = name ? name : "";
  m.params = webkit_user_message_get_parameters(message);
  m.reply = [message](bool ok, GVariant* params, const std::vector<int>& fds) {
    g_autoptr(GUnixFDList) list = g_unix_fd_list_new();
    for (int fd : fds)
      if (g_unix_fd_list_append(list, fd, nullptr) < 0) {
        g_autoptr(GVariant) sunk = g_variant_ref_sink(params);
        webkit_user_message_send_reply(message, webkit_user_message_new("error", g_variant_new("(s)", "no descriptors")));
        return;
      }
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(ok ? "ok" : "error", params, list));
  };
  return w->app().page_message(*w, m) ? TRUE : FALSE;
}

}  // namespace

Window::Window(App& app, const WindowConfig& cfg, WebKitWebContext* context,
               const std::vector<std::string>& page_scripts)
    : app_(app),
      label_(cfg.label),
      token_(random_id()),
      internal_only_(cfg.internal_only && !cfg.isolated),
      isolated_(cfg.isolated.has_value()),
      shadow_(cfg.shadow) {
  g_autoptr(WebKitUserContentManager) ucm = isolated_ ? make_channel_content_manager(app, *this, *cfg.isolated)
                                                      : make_content_manager(app, *this, token_, page_scripts);
  // Internal pages start playback from the program's own steps (a deep link's autoplay, a play
  // after a slow mirror probe), after a key press's short user activation has run out. An
  // isolated window is muted, so its pages may play as they like.
  g_autoptr(WebKitWebsitePolicies) policies = webkit_website_policies_new_with_policies(
      "autoplay", internal_only_ || isolated_ ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  // Automation drives the internal context only.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       "website-policies", policies, "is-controlled-by-automation",
                                       app.automation() && !isolated_ ? TRUE : FALSE, nullptr));

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  if (isolated_) {
    webkit_web_view_set_is_muted(view_, TRUE);
    g_signal_connect(view_, "create", G_CALLBACK(on_create_isolated), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy_isolated), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
  } else {
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "user-message-received", G_CALLBACK(on_user_message), this);
    last_internal_url = app.config().origin() + "/" + cfg.url;
  }
  if (internal_only_) g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  GdkRGBA bg{cfg.background[0] / 255.0, cfg.background[1] / 255.0, cfg.background[2] / 255.0,
             cfg.background[3] / 255.0};
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, cfg.title.c_str());
  // The default window icon: the first packaging icon, 32 by 32 RGBA.
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_resource("/app/icons/32x32.png", nullptr);
  if (icon) gtk_window_set_icon(win, icon);
  gtk_window_set_default_size(win, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_resizable(win, cfg.resizable);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, cfg.focus);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // The minimum applies to the inner (content) size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(cfg.min_width), static_cast<int>(cfg.min_height));

  // Above the view, hidden until the web process has died too often to load the page again.
  // Native, so it shows whatever state the web process is in; fixed English text, as the tray's.
  crash_bar_ = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(crash_bar_), GTK_MESSAGE_ERROR);
  GtkWidget* text = gtk_label_new("The page stopped working several times in a row, so it was not loaded again.");
  gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
  gtk_widget_show(text);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(crash_bar_))), text);
  reload_button_ = gtk_info_bar_add_button(GTK_INFO_BAR(crash_bar_), "Reload", GTK_RESPONSE_ACCEPT);
  gtk_info_bar_set_default_response(GTK_INFO_BAR(crash_bar_), GTK_RESPONSE_ACCEPT);
  g_signal_connect(crash_bar_, "response", G_CALLBACK(on_crash_bar_response), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), crash_bar_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), box);
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_show(box);

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  load(isolated_ ? cfg.isolated->start_url : app.config().origin() + "/" + cfg.url);
  if (cfg.visible) show();
}

Window::~Window() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(window_);
  }
}

void Window::handle_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  crash_bar_ = nullptr;
  reload_button_ = nullptr;
  committed_url_.clear();
  if (on_destroyed) on_destroyed(this);
}

GtkWindow* Window::gtk() const { return GTK_WINDOW(window_); }

bool Window::bridge_open() const { return view_ && app_.gate().is_local(committed_url_); }

void Window::handle_committed(const char* uri) {
  committed_url_ = uri ? uri : "";
  if (isolated_) return;
  if (app_.gate().is_local(committed_url_)) {
    last_internal_url = committed_url_;
    return;
  }
  // The navigation policy keeps other pages out; a document that commits anyway (one that
  // needs no answer, such as about:blank) never gets the bridge and is replaced.
  if (!internal_only_) return;
  log::warn(kTarget, fmt::format("[window] {} left the internal origin for {}; back to {}", label_, committed_url_,
                                 last_internal_url));
  load(last_internal_url);
}

void Window::handle_web_process_died(const char* reason) {
  committed_url_.clear();
  if (!view_) return;
  // A remote page that took its web process down is not loaded again.
  if (isolated_) {
    log::warn(kTarget, fmt::format("[window] the web process of {} {}", label_, reason));
    return;
  }
  if (reloads_.reload_after_death(ReloadGuard::Clock::now())) {
    log::warn(kTarget,
              fmt::format("[window] the web process of {} {}; loading {} again", label_, reason, last_internal_url));
    load(last_internal_url);
    return;
  }
  log::error(kTarget, fmt::format("[window] the web process of {} {}, {} times within a minute; showing a message "
                                  "instead of loading the page again",
                                  label_, reason, reloads_.recent()));
  if (!crash_bar_) return;
  gtk_widget_show(crash_bar_);
  // Enter reloads: the button takes the focus the dead view held.
  gtk_widget_grab_focus(reload_button_);
}

void Window::handle_reload_asked() {
  if (crash_bar_) gtk_widget_hide(crash_bar_);
  reloads_.forget();
  log::info(kTarget, fmt::format("[window] reloading {} as asked", last_internal_url));
  load(last_internal_url);
}

void Window::set_decorations(bool on) {
  if (!window_) throw std::runtime_error("window is gone");
  gtk_window_set_decorated(gtk(), on);
}

void Window::set_shadow(bool on) {
  // Without decorations the compositor draws the shadow of a toplevel; nothing to change here.
  shadow_ = on;
}

void Window::show() {
  if (!window_) throw std::runtime_error("window is gone");
  gtk_widget_show(window_);
  if (!gtk_widget_get_visible(window_)) throw std::runtime_error("window did not map");
}

void Window::hide() {
  if (!window_) throw std::runtime_error("window is gone");
  gtk_widget_hide(window_);
}

void Window::set_focus() {
  if (!window_) throw std::runtime_error("window is gone");
  gtk_window_present(gtk());
}

void Window::unminimize() {
  if (!window_) throw std::runtime_error("window is gone");
  gtk_window_deiconify(gtk());
}

bool Window::is_visible() const { return window_ && gtk_widget_get_visible(window_); }

void Window::close() {
  if (window_) gtk_widget_destroy(window_);
}

void Window::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

// Events go into the bridge's own world, and only while the window holds an internal page: a
// document of any other origin has no bridge there, and gets nothing.
void Window::emit(const std::string& event, const nlohmann::json& payload) {
  if (isolated_ || !bridge_open()) return;
  std::string script = event_script(event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), kBridgeWorld,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace app
