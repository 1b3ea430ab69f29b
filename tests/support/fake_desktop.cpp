// A stand-in for the desktop's session services on a private bus: a StatusNotifierWatcher that
// records the items registering with it and can click their menu entries (over dbusmenu), and a
// notification server, and a file-chooser portal that answers with the file set by "pick <path>"
// (or a cancel after "pick-cancel"). Events go to stdout as JSON lines; stdin takes
// "click <label>", "pick <path>" and "pick-cancel".
//   fake_desktop [--watcher] [--notifications] [--file-chooser]
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Where the tray item lives, set on registration and read by on_get and click. Only the latest
// registration is kept. Everything here runs from the one main loop, so no lock is needed.
std::string g_item_bus, g_item_path;
GDBusConnection* g_bus = nullptr;

// The flush matters because output into a pipe is buffered in blocks, and a reader waiting for the
// event would not see it.
void emit(const std::string& json) {
  std::printf("%s\n", json.c_str());
  std::fflush(stdout);
}

// Escapes quotes, backslashes and newlines, so an event stays on one line. Null is written as an
// empty string.
std::string quote(const char* s) {
  gchar* q = g_strescape(s ? s : "", nullptr);
  std::string out = std::string("\"") + q + "\"";
  g_free(q);
  return out;
}

// GDBus checks incoming calls against this description before on_call sees them. The format
// strings there rely on these argument types, so both have to change together.
const char* kWatcherXml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>)";

const char* kNotifyXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
</interface></node>)";

// One node with three interfaces, which export_object registers on the same path. Each has a
// "version" property, and on_get answers them all alike.
const char* kChooserXml = R"(<node><interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.ProxyResolver">
  <method name="Lookup"><arg type="s" direction="in"/><arg type="as" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface>
<interface name="org.freedesktop.portal.NetworkMonitor">
  <method name="GetStatus"><arg type="a{sv}" direction="out"/></method>
  <method name="GetAvailable"><arg type="b" direction="out"/></method>
  <method name="GetMetered"><arg type="b" direction="out"/></method>
  <method name="GetConnectivity"><arg type="u" direction="out"/></method>
  <method name="CanReach"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  <signal name="changed"/>
  <property name="version" type="u" access="read"/>
</interface></node>)";

// It stays set after an answer, so later dialogs get the same file until another "pick" or
// "pick-cancel".
std::string g_pick;  // empty: the next OpenFile is cancelled

// Holds copies, because the answer goes out after on_call has returned and its sender string can
// no longer be relied on. OpenFile creates it and send_response frees it.
struct PendingResponse {
  std::string sender, path;
};

// Takes over the PendingResponse and frees it on return. Code 1 with no results means cancelled,
// and code 0 comes with the chosen file. g_pick is read now and not at the time of the call, so a
// "pick" that arrives during the delay still counts.
gboolean send_response(gpointer user) {
  std::unique_ptr<PendingResponse> r(static_cast<PendingResponse*>(user));
  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
  guint32 code = 1;
  if (!g_pick.empty()) {
    code = 0;
    gchar* uri = g_filename_to_uri(g_pick.c_str(), nullptr, nullptr);
    const gchar* uris[] = {uri, nullptr};
    g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    g_free(uri);
  }
  // Sent to the caller alone, on the path that it was given in the reply.
  g_dbus_connection_emit_signal(g_bus, r->sender.c_str(), r->path.c_str(), "org.freedesktop.portal.Request",
                                "Response", g_variant_new("(u@a{sv})", code, g_variant_builder_end(&results)),
                                nullptr);
  // Ends the timer after one run. A second run would use the freed request.
  return G_SOURCE_REMOVE;
}

// The request object path the caller expects: its unique name without ":" and with "." as "_".
std::string request_path(const gchar* sender, GVariant* options) {
  // A unique name such as ":1.42" loses its colon here and becomes "1_42" below, so with the
  // default token the path ends in "request/1_42/t".
  std::string name = sender + 1;
  for (auto& c : name)
    if (c == '.') c = '_';
  const gchar* token = "t";
  // Without the option the lookup leaves the default in place. The string found belongs to
  // options, so the path has to be built before the caller releases them.
  g_variant_lookup(options, "handle_token", "&s", &token);
  return "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
}

// Serves all the exported interfaces and goes by the method name alone, so a name must not mean
// two things in the descriptions above. Each branch has to answer the invocation exactly once, or
// the caller waits until its timeout.
void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* iface, const gchar* method,
             GVariant* params, GDBusMethodInvocation* inv, gpointer) {
  if (!std::strcmp(method, "RegisterStatusNotifierItem")) {
    const gchar* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item may register with an object path or with a bus name. "/Item" sent by ":1.7" is
    // stored as that sender and path, while a name such as "org.example.Item" is stored with the
    // default path.
    if (service[0] == '/') {
      g_item_bus = sender;
      g_item_path = service;
    } else {
      g_item_bus = service;
      g_item_path = "/StatusNotifierItem";
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
    emit("{\"event\":\"registered\",\"bus\":" + quote(g_item_bus.c_str()) + ",\"path\":" +
         quote(g_item_path.c_str()) + "}");
  } else if (!std::strcmp(method, "RegisterStatusNotifierHost")) {
    g_dbus_method_invocation_return_value(inv, nullptr);
  } else if (!std::strcmp(method, "Notify")) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    // The three null pointers skip the actions, the hints and the timeout, which the event does
    // not report.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, nullptr, nullptr,
                  nullptr);
    // Ids start at 1, because 0 in the replaces field means that nothing is replaced. A new id is
    // given even when the call names one to replace.
    static guint32 next = 0;
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", ++next));
    emit("{\"event\":\"notify\",\"app\":" + quote(app) + ",\"replaces\":" + std::to_string(replaces) +
         ",\"icon\":" + quote(icon) + ",\"title\":" + quote(summary) + ",\"body\":" + quote(body) + "}");
  } else if (!std::strcmp(method, "OpenFile")) {
    const gchar *parent, *title;
    GVariant* options;
    g_variant_get(params, "(&s&s@a{sv})", &parent, &title, &options);
    // The same path goes into the reply and later into the signal, so the caller can match the
    // two.
    auto* r = new PendingResponse{sender, request_path(sender, options)};
    g_variant_unref(options);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", r->path.c_str()));
    emit("{\"event\":\"open-file\",\"title\":" + quote(title) + ",\"pick\":" + quote(g_pick.c_str()) + "}");
    // After the reply, so that the caller has subscribed to the request object.
    g_timeout_add(150, send_response, r);
  } else if (!std::strcmp(method, "Lookup")) {
    // With a portal on the bus, GLib asks it for proxies too: none.
    const gchar* direct[] = {"direct://", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", direct));
  } else if (!std::strcmp(method, "GetStatus")) {
    // With a portal on the bus, GLib asks it for the network state too: a full connection
    // (a missing answer reads as offline, and the page says so).
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "available", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&b, "{sv}", "metered", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&b, "{sv}", "connectivity", g_variant_new_uint32(4));
    // Passing the builder itself also ends it, so no separate call is needed.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(a{sv})", &b));
  } else if (!std::strcmp(method, "GetAvailable") || !std::strcmp(method, "CanReach")) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", TRUE));
  } else if (!std::strcmp(method, "GetMetered")) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  } else if (!std::strcmp(method, "GetConnectivity")) {
    // The same value as in GetStatus, so a client gets one picture whichever call it uses.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 4u));
  } else if (!std::strcmp(method, "GetCapabilities")) {
    const gchar* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else if (!std::strcmp(method, "GetServerInformation")) {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tamo", "1", "1.2"));
  } else {
    // Reached if a method is added to a description without a branch here.
    g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "%s.%s", iface, method);
  }
}

// Answers by property name for all interfaces. The type returned must be the one in the
// description: "version" is unsigned, and the signed 0 at the end serves ProtocolVersion.
GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* prop, GError**, gpointer) {
  if (!std::strcmp(prop, "RegisteredStatusNotifierItems")) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    // Bus name and path are joined without a separator, as in ":1.7/Item". Before any registration
    // the list is empty.
    if (!g_item_bus.empty()) g_variant_builder_add(&b, "s", (g_item_bus + g_item_path).c_str());
    return g_variant_builder_end(&b);
  }
  if (!std::strcmp(prop, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  if (!std::strcmp(prop, "version")) return g_variant_new_uint32(3);
  return g_variant_new_int32(0);
}

// There is no setter, since the properties described are read-only.
const GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

void export_object(const char* xml, const char* path, const char* name) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  for (GDBusInterfaceInfo** i = node->interfaces; *i; ++i)
    g_dbus_connection_register_object(g_bus, path, *i, &kVtable, nullptr, nullptr, nullptr);
  // The name is requested after the objects are registered, so a client that sees it appear finds
  // them in place.
  g_bus_own_name_on_connection(g_bus, name, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
}

// Depth-first search of a dbusmenu layout (ia{sv}av) for an item with the label.
int find_label(GVariant* node, const char* label) {
  // Returns the item's id, or -1 if there is no match, because 0 is a possible id.
  gint32 id;
  GVariant* props;
  GVariant* children;
  // The @ forms hand out new references, which are released at the end. The label found below is
  // borrowed from props and is used before that.
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  int found = -1;
  const gchar* l = nullptr;
  // The whole label must match, including any underscore that marks a shortcut key.
  if (g_variant_lookup(props, "label", "&s", &l) && !std::strcmp(l, label)) found = id;
  // The search stops at the first match, so of two entries with the same label the earlier one is
  // taken.
  for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
    // Each child is wrapped in a variant of its own, so there are two references to release per
    // child.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    found = find_label(child, label);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(props);
  g_variant_unref(children);
  return found;
}

// Asks the item for its menu's path, reads the layout, looks up the label and sends a click to the
// id found. A failure at one step is reported as an "error" event and ends the attempt. It needs
// an item that has registered. The calls block for up to five seconds each, and the main loop
// handles nothing else meanwhile.
void click(const char* label) {
  GError* err = nullptr;
  GVariant* menu = g_dbus_connection_call_sync(
      g_bus, g_item_bus.c_str(), g_item_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      5000, nullptr, &err);
  if (!menu) {
    emit("{\"event\":\"error\",\"message\":" + quote(err->message) + "}");
    g_clear_error(&err);
    return;
  }
  GVariant* v;
  g_variant_get(menu, "(v)", &v);
  // Copied, because the reply that holds the string is released next.
  std::string menu_path = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  g_variant_unref(menu);
  const gchar* none[] = {nullptr};
  // Starts at the root (0), with no limit on depth (-1) and an empty list of names, which asks for
  // all properties.
  GVariant* layout = g_dbus_connection_call_sync(
      g_bus, g_item_bus.c_str(), menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      &err);
  if (!layout) {
    emit("{\"event\":\"error\",\"message\":" + quote(err->message) + "}");
    g_clear_error(&err);
    return;
  }
  // Child 0 is the layout's revision and child 1 the tree itself.
  GVariant* root = g_variant_get_child_value(layout, 1);
  int id = find_label(root, label);
  g_variant_unref(root);
  g_variant_unref(layout);
  if (id < 0) {
    emit("{\"event\":\"error\",\"message\":" + quote((std::string("no entry ") + label).c_str()) + "}");
    return;
  }
  // The "clicked" event below is sent only after the item has replied, so the click has reached it
  // by then.
  GVariant* r = g_dbus_connection_call_sync(g_bus, g_item_bus.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                                            "Event",
                                            g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  if (!r) {
    emit("{\"event\":\"error\",\"message\":" + quote(err->message) + "}");
    g_clear_error(&err);
    return;
  }
  g_variant_unref(r);
  emit("{\"event\":\"clicked\",\"label\":" + quote(label) + "}");
}

gboolean on_stdin(GIOChannel* ch, GIOCondition, gpointer loop) {
  gchar* line = nullptr;
  gsize len = 0;
  GIOStatus st = g_io_channel_read_line(ch, &line, &len, nullptr, nullptr);
  // The end of input stops the program, so a parent only has to close the pipe. Returning FALSE
  // also removes the watch.
  if (st == G_IO_STATUS_EOF || st == G_IO_STATUS_ERROR) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return FALSE;
  }
  if (line) {
    // The line still has its newline here. Other trailing white space goes too, so a label or path
    // cannot end in a space.
    g_strchomp(line);
    // The offsets 6 and 5 are the lengths of the prefixes with their space. That space also keeps
    // "pick-cancel" from being read as a "pick".
    if (g_str_has_prefix(line, "click ")) click(line + 6);
    if (g_str_has_prefix(line, "pick ")) g_pick = line + 5;
    if (!std::strcmp(line, "pick-cancel")) g_pick.clear();
    g_free(line);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  bool watcher = false, notifications = false, chooser = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--watcher")) watcher = true;
    if (!std::strcmp(argv[i], "--notifications")) notifications = true;
    if (!std::strcmp(argv[i], "--file-chooser")) chooser = true;
  }
  GError* err = nullptr;
  // Done before the exports, since they all use this connection.
  g_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!g_bus) {
    std::fprintf(stderr, "fake_desktop: %s\n", err->message);
    return 1;
  }
  if (watcher) export_object(kWatcherXml, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher");
  if (notifications) export_object(kNotifyXml, "/org/freedesktop/Notifications", "org.freedesktop.Notifications");
  if (chooser) export_object(kChooserXml, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Desktop");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* in = g_io_channel_unix_new(0);
  // The hang-up condition wakes the handler when the pipe is closed without further data, so it
  // can see the end of input.
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_stdin, loop);
  // Names are requested asynchronously; a round trip makes sure they are owned before "ready".
  g_dbus_connection_flush_sync(g_bus, nullptr, nullptr);
  g_usleep(200000);
  emit("{\"event\":\"ready\"}");
  g_main_loop_run(loop);
  return 0;
}
