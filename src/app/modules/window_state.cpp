/*
 * Keeps a map from window label to geometry and mirrors it to a JSON file. At Ready the file is
 * loaded, each live window with an entry is restored, and signal handlers are connected that
 * refresh the map and schedule a delayed save. At exit the windows still alive are captured once
 * more and the map is written directly. The Tracker is the state shared by all these steps; the
 * handlers and the timer hold bare pointers to it, so it has to outlive them.
 */
#include "app/modules/window_state.hpp"

#include "app/atomic_file.hpp"

#include "app/dirs.hpp"
#include "app/log.hpp"
#include "app/window.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace app {

namespace {

using nlohmann::json;

struct Tracker {
  App* app;
  std::filesystem::path file;
  WindowStates states;  // main thread only
  bool save_pending = false;
};

void save(const Tracker& t);

// Changes are written shortly after they settle as well as at exit: a process that is killed
// never reaches its exit event.
void schedule_save(Tracker& t) {
  // The delay runs from the first change and later ones do not extend it: changes at 0, 100 and
  // 400 ms give one write at about 500 ms.
  if (t.save_pending) return;
  t.save_pending = true;
  g_timeout_add(
      500,
      +[](gpointer p) -> gboolean {
        auto* tr = static_cast<Tracker*>(p);
        // Cleared before the write, so the next change can start a new timer.
        tr->save_pending = false;
        save(*tr);
        return G_SOURCE_REMOVE;
      },
      &t);
}

// The normal (not maximized, not fullscreen) geometry is kept while a window is maximized, so
// leaving that state later goes back to the size the user chose.
void capture(Tracker& t, Window& w) {
  // A hidden window of remote pages has no geometry worth keeping.
  if (!w.alive() || w.isolated()) return;
  GtkWindow* g = w.gtk();
  // Creates a default entry for a label not seen before. The position and size already in an entry
  // stay untouched below while the window is maximized or fullscreen.
  WindowGeometry& s = t.states[w.label()];
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(g));
  GdkWindowState st = gw ? gdk_window_get_state(gw) : GdkWindowState(0);
  s.maximized = st & GDK_WINDOW_STATE_MAXIMIZED;
  s.fullscreen = st & GDK_WINDOW_STATE_FULLSCREEN;
  s.decorated = gtk_window_get_decorated(g);
  if (!s.maximized && !s.fullscreen) {
    gtk_window_get_size(g, &s.width, &s.height);
    gtk_window_get_position(g, &s.x, &s.y);
  }
}

// Tests for overlap by at least one pixel, so a window is not moved to a screen that has gone. On
// a monitor at 0 with width 1920, a window at x 1900 still counts, while one at x 1920 only
// touches the edge and does not.
bool on_any_monitor(const WindowGeometry& s) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return false;
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, i), &r);
    if (s.x < r.x + r.width && s.x + s.width > r.x && s.y < r.y + r.height && s.y + s.height > r.y) return true;
  }
  return false;
}

void restore(Window& w, const WindowGeometry& s) {
  GtkWindow* g = w.gtk();
  gtk_window_set_decorated(g, s.decorated);
  // A size of 0 means none was recorded, and then the window keeps its own size and place. An
  // off-screen position is dropped, but the size is still applied.
  if (s.width > 0 && s.height > 0) {
    gtk_window_resize(g, s.width, s.height);
    if (on_any_monitor(s)) gtk_window_move(g, s.x, s.y);
  }
  // Comes after the resize and move, so that the normal geometry is already set when the window
  // later leaves this state.
  if (s.maximized) gtk_window_maximize(g);
  if (s.fullscreen) gtk_window_fullscreen(g);
}

void save(const Tracker& t) {
  ensure_private_dir(t.file.parent_path());
  try {
    write_file_atomic(t.file, dump_window_states(t.states));
  } catch (const std::exception& e) {
    log::warn("app::window_state", fmt::format("[window] saving {} failed: {}", t.file.string(), e.what()));
  }
}

}  // namespace

WindowStates parse_window_states(const std::string& text) {
  WindowStates out;
  // With exceptions turned off, bad or empty text gives a discarded value, which is not an object
  // and so ends in an empty map.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return out;
  for (auto& [label, v] : j.items()) {
    if (!v.is_object()) continue;
    // A missing key or a wrong type throws, and the catch drops just this entry. The values go
    // into a local first, so a half-read entry never reaches the result.
    try {
      WindowGeometry g;
      g.x = v.at("x").get<int>();
      g.y = v.at("y").get<int>();
      g.width = v.at("width").get<int>();
      g.height = v.at("height").get<int>();
      g.maximized = v.at("maximized").get<bool>();
      g.fullscreen = v.at("fullscreen").get<bool>();
      g.decorated = v.at("decorated").get<bool>();
      // Only sizes are checked: a negative x or y is valid for a monitor left of or above the
      // primary one.
      if (g.width < 0 || g.height < 0) continue;
      out[label] = g;
    } catch (const json::exception&) {
    }
  }
  return out;
}

std::string dump_window_states(const WindowStates& states) {
  // Starts as an object so that an empty map is written as {} and not as null.
  json j = json::object();
  for (const auto& [label, g] : states)
    j[label] = {{"x", g.x},           {"y", g.y},
                {"width", g.width},   {"height", g.height},
                {"maximized", g.maximized}, {"fullscreen", g.fullscreen},
                {"decorated", g.decorated}};
  return j.dump();
}

WindowStates load_window_states(const std::filesystem::path& file) {
  for (const auto& name : sweep_atomic_temps_of(file))
    log::info("app::window_state", fmt::format("[window] removed {}, left by an interrupted write", name));
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened leaves the text empty, which parses to no entries.
  if (in) ss << in.rdbuf();
  return parse_window_states(ss.str());
}

Module window_state_module(App& a, std::filesystem::path file) {
  auto t = std::make_shared<Tracker>(Tracker{&a, std::move(file), {}});
  Module m;
  m.key = "window-state";
  m.on_event = [t](RunEvent e) {
    if (e == RunEvent::Ready) {
      WindowStates saved = load_window_states(t->file);
      for (Window* w : t->app->windows()) {
        if (!w->alive()) continue;
        if (auto it = saved.find(w->label()); it != saved.end()) restore(*w, it->second);
        // Seeded before the capture, because capture skips the size and position of a maximized
        // window; without the saved values they would stay 0.
        t->states[w->label()] = saved.count(w->label()) ? saved[w->label()] : WindowGeometry{};
        capture(*t, *w);
        // Kept current while the window lives: at exit the last window may already be gone.
        auto cb = +[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
          auto* pair = static_cast<std::pair<Tracker*, Window*>*>(p);
          capture(*pair->first, *pair->second);
          schedule_save(*pair->first);
          // FALSE lets GTK's other handlers for the event run as well.
          return FALSE;
        };
        auto data = std::make_unique<std::pair<Tracker*, Window*>>(t.get(), w);
        // Both handlers share the data; the configure-event connection frees it with the window.
        g_signal_connect(w->gtk(), "window-state-event", G_CALLBACK(cb), data.get());
        g_signal_connect_data(w->gtk(), "configure-event", G_CALLBACK(cb), data.release(),
                              +[](gpointer p, GClosure*) { delete static_cast<std::pair<Tracker*, Window*>*>(p); },
                              GConnectFlags(0));
      }
    } else if (e == RunEvent::ExitRequested || e == RunEvent::Exit) {
      // A window that is already gone is skipped by capture, so its last recorded geometry is what
      // gets saved.
      for (Window* w : t->app->windows()) capture(*t, *w);
      save(*t);
    }
  };
  return m;
}

}  // namespace app
