#pragma once
// One native window holding one web view.
#include "app/config.hpp"
#include "app/reload_guard.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace app {

class App;

class Window {
 public:
  Window(App& app, const WindowConfig& cfg, WebKitWebContext* context, const std::vector<std::string>& page_scripts);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  App& app() const { return app_; }
  // Where the main frame returns when its page is lost (a page of another address committed, or
  // the web process died).
  std::string last_internal_url;
  GtkWindow* gtk() const;
  bool alive() const { return window_ != nullptr; }
  WebKitWebView* view() const { return view_; }
  // The address of the document the top frame holds now, as of its last commit; empty while
  // there is none (before the first commit, after the web process died).
  const std::string& committed_url() const { return committed_url_; }
  // True while calls from that document may pass and events may go to it: it is one of the
  // internal origin (in a window that shows only internal pages, as every window does today).
  bool bridge_open() const;
  // A window of remote pages with a web context of its own (WindowConfig::isolated): no bridge,
  // no events.
  bool isolated() const { return isolated_; }

  // Each throws std::runtime_error on failure.
  void set_decorations(bool on);
  void set_shadow(bool on);
  void show();
  void hide();
  void set_focus();
  void unminimize();
  bool is_visible() const;
  // Destroys the native window (on_destroyed follows at once); nothing when it is gone.
  void close();

  void load(const std::string& url);
  void emit(const std::string& event, const nlohmann::json& payload);

  // Asked when the user closes the window; returning true keeps it open.
  std::function<bool()> on_close_requested;
  // Told after the native window is gone.
  std::function<void(Window*)> on_destroyed;
  void handle_destroyed();

  // Web view events (main thread).
  void handle_committed(const char* uri);
  void handle_web_process_died(const char* reason);
  void handle_reload_asked();

 private:
  App& app_;
  std::string label_;
  std::string token_;
  bool internal_only_ = true;
  bool isolated_ = false;
  std::string committed_url_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* crash_bar_ = nullptr;
  GtkWidget* reload_button_ = nullptr;
  ReloadGuard reloads_;
  bool shadow_ = true;
};

}  // namespace app
