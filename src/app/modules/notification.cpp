/*
 * Shows desktop notifications through the session bus and answers the permission questions with
 * fixed values. notify decodes the arguments, connects and packs the message before it returns,
 * then starts an asynchronous call whose callback settles the reply. Bad arguments are thrown and
 * rejected by make_module, while bus failures reject the reply here with an "OTHER:" prefix.
 */
#include "app/modules/notification.hpp"

#include "app/modules/kit.hpp"

#include "app/args.hpp"

#include <fmt/format.h>
#include <gio/gio.h>

namespace app {

namespace {

void notify(App& a, Invocation& call) {
  Args args(call.name, call.args);
  std::string title = args.required<std::string>("title");
  std::string body = args.optional<std::string>("body").value_or("");
  std::string icon = args.optional<std::string>("icon").value_or("");
  // An id replaces the earlier notification with that id.
  uint32_t id = args.optional<uint32_t>("id").value_or(0);

  g_autoptr(GError) err = nullptr;
  // Connecting is synchronous, so the caller waits here; only the Notify call itself is
  // asynchronous.
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    call.reply->reject(fmt::format("OTHER:no session bus: {}", err ? err->message : "unknown"));
    return;
  }
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(a.config().executable_name.c_str()));
  // g_variant_new consumes both builders, and the call below takes over the floating params, so
  // none of them is freed here. An id of 0 asks for a new notification, and the final -1 leaves
  // the display time to the server.
  GVariant* params = g_variant_new("(susssasa{sv}i)", a.config().product_name.c_str(), id, icon.c_str(), title.c_str(),
                                   body.c_str(), &actions, &hints, -1);
  // The reply travels with the call as its user data and is taken back by the callback, which
  // GIO runs exactly once.
  auto reply = std::make_unique<ReplyPtr>(call.reply);
  g_dbus_connection_call(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Notify",
      params, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer user) {
        // Owning the pointer again frees the heap copy on both the failure and the success path. A
        // call unanswered after 5000 ms also ends here, as an error.
        std::unique_ptr<ReplyPtr> r(static_cast<ReplyPtr*>(user));
        g_autoptr(GError) e = nullptr;
        g_autoptr(GVariant) v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &e);
        if (!v) {
          (*r)->reject(fmt::format("OTHER:{}", e ? e->message : "notification failed"));
          return;
        }
        (*r)->resolve(nullptr);
      },
      reply.release());
}

}  // namespace

Module notification_module(App& a) {
  // A Linux desktop asks no permission for notifications.
  return modules::make_module(
      "notification", {
                          {"is_permission_granted", [](Invocation& call, const Args&) { call.reply->resolve(true); }},
                          {"request_permission", [](Invocation& call, const Args&) { call.reply->resolve("granted"); }},
                          {"notify", [&a](Invocation& call, const Args&) { notify(a, call); }},
                      });
}

}  // namespace app
