#pragma once
// Owners of GLib references where g_autoptr cannot go: a reference that outlives its scope
// inside a capture that must be copyable (std::function), or that crosses threads. Inside
// one scope g_autoptr / g_autofree stay the choice.
#include <glib-object.h>

#include <functional>
#include <memory>

namespace app {

namespace detail {
// App::on_main, without this header needing the whole application.
void on_main_thread(std::function<void()> fn);
}  // namespace detail

// Shared owner of one reference the caller holds (`owned` may be null). GTK and WebKit
// objects may only be released on the main thread, while their owners may go on any thread
// (a pool job, a settled reply): the last owner's `unref` runs on the main thread.
template <typename T, typename Unref>
std::shared_ptr<T> main_thread_ref(T* owned, Unref unref) {
  return std::shared_ptr<T>(owned, [unref](T* p) {
    if (p) detail::on_main_thread([p, unref] { unref(p); });
  });
}

template <typename T>
std::shared_ptr<T> main_thread_object(T* owned) {
  return main_thread_ref(owned, [](T* p) { g_object_unref(p); });
}

// Sole owner of one GObject reference, for types without a g_autoptr cleanup.
struct ObjectUnref {
  void operator()(gpointer p) const noexcept {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

}  // namespace app
