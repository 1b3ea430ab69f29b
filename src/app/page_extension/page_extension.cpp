// Loaded by the web process: gives the program's own pages `__XT_BODY__`, which copies a
// response body from the program's shared memory straight into the page's ArrayBuffers (the
// engine's network path tops out far below what libcurl delivers). Only top frames of the
// internal origin get it, and a body is handed out only for its one-time token.
//
//   open(rid, token, done)   done(handle) once the body is mapped, done(-1, why) if refused
//   available(handle)        bytes ready now; -1 at the end (the program says how it ended)
//   take(handle, buffer)     copies ready bytes into the ArrayBuffer; returns how many
//   wait(handle, wake)       calls wake() once bytes or the end have arrived
//   close(handle)            lets the body go (the program stops sending)
#include "app/modules/body_ring.hpp"

#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using app::modules::BodyRingReader;

// One open response body. The page id ties it to the page that opened it, and watch and wake are
// both set while a wait is pending and both cleared otherwise.
struct Body {
  guint64 page_id = 0;
  std::unique_ptr<BodyRingReader> reader;
  guint watch = 0;
  JSCValue* wake = nullptr;  // the pending wait's callback
};

WebKitWebExtension* g_extension = nullptr;
std::string g_origin;
// Keyed by handle. Handles count up from 1 and are not reused after a close, so an old handle
// finds nothing and -1 stays free to mean failure.
std::map<int, Body> g_bodies;
int g_next = 1;

bool internal(const char* uri) {
  if (!uri || g_origin.empty()) return false;
  size_t n = g_origin.size();
  return std::strncmp(uri, g_origin.c_str(), n) == 0 && (uri[n] == '\0' || uri[n] == '/');
}

// Cancels a pending wait without calling its callback. Harmless when none is pending, since both
// fields are tested first.
void stop_wait(Body& b) {
  if (b.watch) g_source_remove(b.watch);
  b.watch = 0;
  if (b.wake) g_object_unref(b.wake);
  b.wake = nullptr;
}

void drop(int handle) {
  auto it = g_bodies.find(handle);
  if (it == g_bodies.end()) return;
  // The wait has to end before the erase: the map entry holds the only record of the source id and
  // of the callback reference.
  stop_wait(it->second);
  g_bodies.erase(it);  // the reader's end tells the program
}

Body* find(int handle) {
  auto it = g_bodies.find(handle);
  return it == g_bodies.end() ? nullptr : &it->second;
}

// Carries the request across the asynchronous message. It owns one reference to the callback,
// which on_opened gives up after the call.
struct Opening {
  guint64 page_id;
  JSCValue* done;
};

void call_done(JSCValue* done, int handle, const char* why) {
  g_autoptr(JSCValue) r = jsc_value_function_call(done, G_TYPE_INT, handle, G_TYPE_STRING, why, G_TYPE_NONE);
}

void on_opened(GObject* source, GAsyncResult* result, gpointer user) {
  // Takes over the Opening made in js_open, so it is freed on each way out.
  std::unique_ptr<Opening> op(static_cast<Opening*>(user));
  g_autoptr(GError) error = nullptr;
  g_autoptr(WebKitUserMessage) reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  std::string why = "the program did not answer";
  if (reply && std::strcmp(webkit_user_message_get_name(reply), "ok") == 0) {
    GUnixFDList* fds = webkit_user_message_get_fd_list(reply);
    if (fds && g_unix_fd_list_get_length(fds) == 3) {
      // g_unix_fd_list_get returns duplicates, so these three descriptors do not belong to the
      // list. Their order is fixed: memory, data, space.
      int memory = g_unix_fd_list_get(fds, 0, nullptr), data = g_unix_fd_list_get(fds, 1, nullptr),
          space = g_unix_fd_list_get(fds, 2, nullptr);
      try {
        auto reader = std::make_unique<BodyRingReader>(memory, data, space);
        int handle = g_next++;
        // Stored before the callback runs, because the page may use the handle at once from inside
        // it.
        g_bodies[handle] = Body{op->page_id, std::move(reader), 0, nullptr};
        call_done(op->done, handle, "");
        g_object_unref(op->done);
        return;
      } catch (const std::exception& e) {
        why = e.what();
      }
    } else {
      why = "the body came without its memory";
    }
  } else if (reply) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) {
      const char* text = nullptr;
      g_variant_get(params, "(&s)", &text);
      // The "&s" format only borrows the text from the message, so it is copied before the reply
      // is released.
      why = text;
    }
  } else if (error) {
    why = error->message;
  }
  call_done(op->done, -1, why.c_str());
  g_object_unref(op->done);
}

// Asks the program for the body and returns at once; the outcome arrives through done. A done that
// is not a function ends the call silently, as there is nobody to tell.
void js_open(double rid, const char* token, JSCValue* done, gpointer user) {
  // The page travels as an id and is looked up again here, so a page that has gone gives null and
  // not a stale pointer.
  guint64 page_id = GPOINTER_TO_SIZE(user);
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, page_id);
  if (!page || !token || !jsc_value_is_function(done)) {
    if (jsc_value_is_function(done)) call_done(done, -1, "no page");
    return;
  }
  // The extra reference keeps the callback alive until the answer comes, after this call's own
  // arguments are gone.
  auto* op = new Opening{page_id, JSC_VALUE(g_object_ref(done))};
  WebKitUserMessage* msg =
      webkit_user_message_new("http:body-ring", g_variant_new("(ts)", static_cast<guint64>(rid), token));
  webkit_web_page_send_message_to_view(page, msg, nullptr, on_opened, op);
}

double js_available(int handle) {
  Body* b = find(handle);
  // An unknown or closed handle reads as the end, so a page that polls it stops.
  return b ? static_cast<double>(b->reader->available()) : -1;
}

double js_take(int handle, JSCValue* buffer) {
  Body* b = find(handle);
  if (!b || !jsc_value_is_array_buffer(buffer)) return 0;
  gsize size = 0;
  auto* data = static_cast<char*>(jsc_value_array_buffer_get_data(buffer, &size));
  // The buffer's full byte length is the limit for the copy, so the reader cannot be asked for
  // more than fits.
  return data ? static_cast<double>(b->reader->take(data, size)) : 0;
}

gboolean on_wake(gint, GIOCondition, gpointer user) {
  int handle = GPOINTER_TO_INT(user);
  Body* b = find(handle);
  if (!b) return G_SOURCE_REMOVE;
  b->reader->drain();
  // Both fields are cleared before the page's code runs, because the callback may call wait again
  // or close the body. A new wait then keeps its own watch, and b is not used after the call since
  // close would have erased it.
  JSCValue* wake = b->wake;
  b->wake = nullptr;
  b->watch = 0;
  if (wake) {
    g_autoptr(JSCValue) r = jsc_value_function_call(wake, G_TYPE_NONE);
    g_object_unref(wake);
  }
  // Each wait fires once; the page has to call wait again for the next wake-up.
  return G_SOURCE_REMOVE;
}

void js_wait(int handle, JSCValue* wake) {
  Body* b = find(handle);
  if (!b || !jsc_value_is_function(wake)) return;
  // A body has one wait at a time: a second call replaces the first, whose callback is then never
  // called.
  stop_wait(*b);
  b->wake = JSC_VALUE(g_object_ref(wake));
  // The handle is passed and not a pointer to the Body, so on_wake can find out whether the body
  // still exists.
  b->watch = g_unix_fd_add(b->reader->wake_fd(), G_IO_IN, on_wake, GINT_TO_POINTER(handle));
}

void js_close(int handle) { drop(handle); }

void on_window_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  guint64 page_id = webkit_web_page_get_id(page);
  // A new document: the old one's bodies are let go.
  for (auto it = g_bodies.begin(); it != g_bodies.end();) {
    // Taken before drop, which erases the entry and makes its iterator invalid.
    auto next = std::next(it);
    if (it->second.page_id == page_id) drop(it->first);
    it = next;
  }
  // Checked after the clean-up, so moving to a foreign page also releases the bodies but gets no
  // object.
  if (!internal(webkit_frame_get_uri(frame))) return;
  g_autoptr(JSCContext) ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  g_autoptr(JSCValue) obj = jsc_value_new_object(ctx, nullptr, nullptr);
  gpointer user = GSIZE_TO_POINTER(page_id);
  g_autoptr(JSCValue) open = jsc_value_new_function(ctx, "open", G_CALLBACK(js_open), user, nullptr, G_TYPE_NONE, 3,
                                                    G_TYPE_DOUBLE, G_TYPE_STRING, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) available =
      jsc_value_new_function(ctx, "available", G_CALLBACK(js_available), nullptr, nullptr, G_TYPE_DOUBLE, 1, G_TYPE_INT);
  g_autoptr(JSCValue) take = jsc_value_new_function(ctx, "take", G_CALLBACK(js_take), nullptr, nullptr, G_TYPE_DOUBLE,
                                                    2, G_TYPE_INT, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) wait = jsc_value_new_function(ctx, "wait", G_CALLBACK(js_wait), nullptr, nullptr, G_TYPE_NONE, 2,
                                                    G_TYPE_INT, JSC_TYPE_VALUE);
  g_autoptr(JSCValue) close =
      jsc_value_new_function(ctx, "close", G_CALLBACK(js_close), nullptr, nullptr, G_TYPE_NONE, 1, G_TYPE_INT);
  jsc_value_object_set_property(obj, "open", open);
  jsc_value_object_set_property(obj, "available", available);
  jsc_value_object_set_property(obj, "take", take);
  jsc_value_object_set_property(obj, "wait", wait);
  jsc_value_object_set_property(obj, "close", close);
  jsc_context_set_value(ctx, "__XT_BODY__", obj);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  g_extension = extension;
  // Without a string the origin stays empty, internal() then refuses every address, and no page
  // gets the object.
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    g_origin = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_cleared), nullptr);
}
