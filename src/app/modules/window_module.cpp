/*
 * Turns page calls into GTK calls and answers them. Each command is a lambda on a GtkWindow,
 * wrapped by one of two adapters: both first find the window through the call's label, then one
 * runs the lambda and replies null, while the other replies with the lambda's result. A lambda
 * therefore never sees a missing window, and one that throws skips the reply made here.
 * Separately, the Ready event connects a size watcher to the view of each live window, and that
 * watcher lives as long as its signal connection.
 */
#include "app/modules/window_module.hpp"

#include "app/modules/kit.hpp"
#include "app/window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>

namespace app::modules {

namespace {

// Looks the window up anew for each call; an unknown label and a window that is no longer alive
// end in the same error.
GtkWindow* gtk_of(App& app, const Invocation& call) {
  Window* w = app.window(call.window_label);
  if (!w || !w->alive()) throw ModuleError("window not found");
  return w->gtk();
}

// GTK 3 has no getter for fullscreen or iconified, so the flag is read from the GdkWindow. That
// exists only once the widget is realized; before then the answer is false.
bool has_state(GtkWindow* w, GdkWindowState flag) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g && (gdk_window_get_state(g) & flag) != 0;
}

// The pointer's screen position for a drag that the page starts on mouse-down.
void pointer(GtkWindow* w, int& x, int& y) {
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
  GdkDevice* dev = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Zeroed first because the callers pass uninitialised variables: without a seat or a pointer
  // device they get (0, 0).
  x = y = 0;
  if (dev) gdk_device_get_position(dev, nullptr, &x, &y);
}

// The match is exact and case-sensitive: "NorthEast" gives the north-east edge, "northeast" gives
// nullopt, which the caller turns into an error.
std::optional<GdkWindowEdge> edge_of(std::string_view d) {
  static constexpr std::array<std::pair<std::string_view, GdkWindowEdge>, 8> edges{{
      {"North", GDK_WINDOW_EDGE_NORTH},
      {"South", GDK_WINDOW_EDGE_SOUTH},
      {"East", GDK_WINDOW_EDGE_EAST},
      {"West", GDK_WINDOW_EDGE_WEST},
      {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
      {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
      {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
      {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
  }};
  for (auto [name, e] : edges)
    if (name == d) return e;
  return std::nullopt;
}

nlohmann::json size_json(int w, int h) { return {{"width", w}, {"height", h}}; }

struct ResizeWatch {
  Window* window;
  // No allocation has a size of -1, so the first one always differs and is reported.
  int width = -1, height = -1;
};

void on_size_allocate(GtkWidget*, GdkRectangle* rect, gpointer user) {
  auto* watch = static_cast<ResizeWatch*>(user);
  // GTK can allocate again without a change of size. After 800x600 has been sent, another 800x600
  // stays quiet and 800x601 is sent.
  if (rect->width == watch->width && rect->height == watch->height) return;
  watch->width = rect->width;
  watch->height = rect->height;
  watch->window->emit("window:resized", size_json(rect->width, rect->height));
}

}  // namespace

Module window_module(App& app) {
  App* a = &app;
  // The handlers keep a bare App pointer, so the App must outlive the module.
  auto action = [a](std::function<void(GtkWindow*, const Args&)> fn) -> Handler {
    return [a, fn](Invocation& call, const Args& args) {
      fn(gtk_of(*a, call), args);
      call.reply->resolve(nullptr);
    };
  };
  auto query = [a](std::function<nlohmann::json(GtkWindow*)> fn) -> Handler {
    return [a, fn](Invocation& call, const Args&) { call.reply->resolve(fn(gtk_of(*a, call))); };
  };
  auto toggle_maximize = action([](GtkWindow* w, const Args&) {
    if (gtk_window_is_maximized(w))
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
  });
  Handlers h{
      {"minimize", action([](GtkWindow* w, const Args&) { gtk_window_iconify(w); })},
      {"unminimize", action([](GtkWindow* w, const Args&) { gtk_window_deiconify(w); })},
      {"toggle_maximize", toggle_maximize},
      {"internal_toggle_maximize", toggle_maximize},
      // Goes through the close request, so close-to-tray can keep the window.
      {"close", action([](GtkWindow* w, const Args&) { gtk_window_close(w); })},
      {"show", action([](GtkWindow* w, const Args&) { gtk_widget_show(GTK_WIDGET(w)); })},
      {"set_focus", action([](GtkWindow* w, const Args&) { gtk_window_present(w); })},
      {"set_fullscreen", action([](GtkWindow* w, const Args& args) {
         if (args.required<bool>("value"))
           gtk_window_fullscreen(w);
         else
           gtk_window_unfullscreen(w);
       })},
      {"start_dragging", action([](GtkWindow* w, const Args&) {
         int x, y;
         pointer(w, x, y);
         // Button 1 is the primary button. No GDK event is at hand here, so GDK_CURRENT_TIME takes
         // the place of the event's own time.
         gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
       })},
      {"start_resize_dragging", action([](GtkWindow* w, const Args& args) {
         auto dir = args.required<std::string>("direction");
         auto edge = edge_of(dir);
         if (!edge) throw ModuleError("unknown resize direction " + dir);
         int x, y;
         pointer(w, x, y);
         gtk_window_begin_resize_drag(w, *edge, 1, x, y, GDK_CURRENT_TIME);
       })},
      {"is_maximized", query([](GtkWindow* w) -> nlohmann::json { return gtk_window_is_maximized(w) != 0; })},
      {"is_fullscreen", query([](GtkWindow* w) -> nlohmann::json { return has_state(w, GDK_WINDOW_STATE_FULLSCREEN); })},
      {"is_minimized", query([](GtkWindow* w) -> nlohmann::json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); })},
      {"is_visible", query([](GtkWindow* w) -> nlohmann::json { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; })},
      {"is_focused", query([](GtkWindow* w) -> nlohmann::json { return gtk_window_is_active(w) != 0; })},
      {"is_decorated", query([](GtkWindow* w) -> nlohmann::json { return gtk_window_get_decorated(w) != 0; })},
      {"is_resizable", query([](GtkWindow* w) -> nlohmann::json { return gtk_window_get_resizable(w) != 0; })},
      {"title", query([](GtkWindow* w) -> nlohmann::json {
         // GTK returns null for a window whose title was never set; the page gets an empty string
         // then.
         const char* t = gtk_window_get_title(w);
         return t ? t : "";
       })},
      {"scale_factor", query([](GtkWindow* w) -> nlohmann::json { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); })},
      {"inner_size", query([](GtkWindow* w) -> nlohmann::json {
         // The child is measured because the window's own allocation can include a client-side
         // title bar and shadows. A window without a child is measured itself.
         GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
         GtkWidget* widget = child ? child : GTK_WIDGET(w);
         return size_json(gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
       })},
      {"outer_size", query([](GtkWindow* w) -> nlohmann::json {
         int width = 0, height = 0;
         gtk_window_get_size(w, &width, &height);
         return size_json(width, height);
       })},
      {"outer_position", query([](GtkWindow* w) -> nlohmann::json {
         int x = 0, y = 0;
         gtk_window_get_position(w, &x, &y);
         return {{"x", x}, {"y", y}};
       })},
  };
  Module m = make_module("window", std::move(h));
  m.on_event = [a](RunEvent e) {
    if (e != RunEvent::Ready) return;
    // The window list is read once, at Ready. Each watcher is freed by the destroy callback of its
    // connection, so nothing else may delete it.
    for (Window* w : a->windows())
      if (w->alive())
        g_signal_connect_data(w->view(), "size-allocate", G_CALLBACK(on_size_allocate), new ResizeWatch{w},
                              [](gpointer d, GClosure*) { delete static_cast<ResizeWatch*>(d); }, GConnectFlags(0));
  };
  return m;
}

}  // namespace app::modules
