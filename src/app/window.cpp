#include "app/window.hpp"

#include "app/app.hpp"
#include "app/bridge.hpp"
#include "app/ids.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

namespace app {

namespace {
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user) {
  auto* w = static_cast<Window*>(user);
  return w->on_close_requested && w->on_close_requested() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer user) { static_cast<Window*>(user)->handle_destroyed(); }

// Pages never open windows of their own: a link meant for a new window goes to the system
// browser instead of a web view with the bridge.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
  if (uri && (g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://")))
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  return nullptr;
}
}  // namespace

Window::Window(App& app, const WindowConfig& cfg, WebKitWebContext* context,
               const std::vector<std::string>& page_scripts)
    : app_(app), label_(cfg.label), token_(random_id()), shadow_(cfg.shadow) {
  WebKitUserContentManager* ucm = make_content_manager(app, *this, token_, page_scripts);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       "is-controlled-by-automation", app.automation() ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);

  GdkRGBA bg{cfg.background[0] / 255.0, cfg.background[1] / 255.0, cfg.background[2] / 255.0,
             cfg.background[3] / 255.0};
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, cfg.title.c_str());
  gtk_window_set_default_size(win, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_decorated(win, cfg.decorations);
  gtk_window_set_resizable(win, cfg.resizable);
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, cfg.focus);
  if (cfg.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // The minimum applies to the inner (content) size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), static_cast<int>(cfg.min_width), static_cast<int>(cfg.min_height));
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  load(app.config().origin() + "/" + cfg.url);
  if (cfg.visible) show();
}

Window::~Window() {
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
}

void Window::handle_destroyed() {
  window_ = nullptr;
  view_ = nullptr;
  if (on_destroyed) on_destroyed(this);
}

GtkWindow* Window::gtk() const { return GTK_WINDOW(window_); }

std::string Window::url() const {
  if (!view_) return "";
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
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

void Window::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void Window::emit(const std::string& event, const nlohmann::json& payload) {
  if (!view_) return;
  std::string script = event_script(token_, event, payload);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace app
