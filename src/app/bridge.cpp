/*
 * Carries commands from web pages to the app and results and events back. A script message is
 * parsed into a BridgeMessage, checked, and passed to App::invoke together with a Reply that
 * settles the page's promise later, from any thread. Internal pages use a token-bearing script in
 * a separate script world; isolated pages use a named channel limited to a list of commands. Each
 * window's content manager is set up here with the scripts and the handler for one of these two
 * ways.
 */
#include "app/bridge.hpp"

#include "app/app.hpp"
#include "app/content.hpp"
#include "app/glib_ptr.hpp"
#include "app/log.hpp"
#include "app/window.hpp"

#include <gio/gio.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace app {

namespace {

// The DOM events the two halves talk through.
constexpr std::string_view kCallEvent = "xt-bridge:call";
constexpr std::string_view kAnswerEvent = "xt-bridge:answer";
constexpr std::string_view kEventEvent = "xt-bridge:event";

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
}

std::string fill(std::string s) {
  replace_all(s, "@HANDLER@", kBridgeHandler);
  replace_all(s, "@CALL@", kCallEvent);
  replace_all(s, "@ANSWER@", kAnswerEvent);
  replace_all(s, "@EVENT@", kEventEvent);
  return s;
}

// Quotes text as a JSON string that is also a valid script literal. Non-ASCII characters are
// escaped, and invalid UTF-8 becomes the replacement character instead of throwing.
std::string js_string(std::string_view s) {
  return nlohmann::json(std::string(s)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Gives nothing for a missing property or one of another type; numbers and objects are not
// converted to text.
std::optional<std::string> string_property(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) v = jsc_value_object_get_property(object, name);
  std::optional<std::string> out;
  if (v && jsc_value_is_string(v)) {
    g_autofree char* s = jsc_value_to_string(v);
    if (s) out = s;
  }
  return out;
}

// The app and window are borrowed and must outlive the content manager whose signal holds this.
struct HandlerData {
  App* app;
  Window* window;
  std::string token;
};

// Answers travel as JSON text so the page decides between resolve and reject itself:
// {"ok": value} or {"err": "text"}.
ReplyPtr reply_for(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Held until the reply settles, on whichever thread the command ends; they are let go on
  // the main thread.
  auto js = main_thread_object(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));
  auto held = main_thread_ref(webkit_script_message_reply_ref(reply), webkit_script_message_reply_unref);
  auto settle = [js, held](bool ok, std::string payload) {
    App::on_main([js, held, ok, payload = std::move(payload)] {
      // On success the payload is already JSON text and is pasted in as it is; on failure it is
      // plain text and gets quoted. So "5" becomes {"ok":5}, and the error "no" becomes
      // {"err":"no"}.
      std::string answer = ok ? "{\"ok\":" + payload + "}"
                              : "{\"err\":" + nlohmann::json(payload).dump(-1, ' ', true,
                                                  nlohmann::json::error_handler_t::replace) + "}";
      g_autoptr(JSCValue) v = jsc_value_new_string(js.get(), answer.c_str());
      webkit_script_message_reply_return_value(held.get(), v);
    });
  };
  return std::make_shared<Reply>(std::move(settle));
}

// The label and address are taken from the window, not from the message, so a page cannot claim to
// be another one.
void pass_on(App& app, Window& window, BridgeMessage msg, ReplyPtr reply) {
  Invocation call;
  call.name = std::move(msg.cmd);
  call.args = std::move(msg.args);
  call.window_label = window.label();
  call.page_url = window.committed_url();
  call.reply = std::move(reply);
  app.invoke(window, std::move(call));
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer user) {
  auto* data = static_cast<HandlerData*>(user);
  std::optional<std::string> token, body;
  if (jsc_value_is_object(value)) {
    token = string_property(value, "token");
    body = string_property(value, "body");
  }
  // A missing token or body becomes an empty string, which the parser turns into an invalid
  // message.
  BridgeMessage msg = parse_bridge_message(token.value_or(""), body.value_or(""), data->token);
  // Made before the checks so that a refused call is answered too and the page's promise does not
  // hang.
  ReplyPtr r = reply_for(value, reply);
  // The message handler exists only in the bridge's world, whose script only internal pages
  // get; the document the window shows is checked as well, as the web view reports it.
  if (!msg.valid || !data->window->bridge_open()) {
    if (msg.valid) log::warn("app::bridge", "[bridge] a call while the window shows no internal page was refused");
    r->reject(Gate::refusal(msg.cmd));
    // TRUE marks the message as handled; the reply may still come later, through the reference
    // held by the Reply.
    return TRUE;
  }
  pass_on(*data->app, *data->window, std::move(msg), std::move(r));
  return TRUE;
}

struct ChannelData {
  App* app;
  Window* window;
  std::vector<std::string> commands;
};

// The body is a bare string with no token, so the command list is the check made here.
gboolean on_channel_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer user) {
  auto* data = static_cast<ChannelData*>(user);
  std::string body;
  if (jsc_value_is_string(value)) {
    g_autofree char* s = jsc_value_to_string(value);
    if (s) body = s;
  }
  BridgeMessage msg = parse_channel_message(body);
  ReplyPtr r = reply_for(value, reply);
  // Only the channel's own commands go on to the gate, which then judges the page.
  const bool carried = std::find(data->commands.begin(), data->commands.end(), msg.cmd) != data->commands.end();
  if (!msg.valid || !carried) {
    r->reject(Gate::refusal(msg.cmd));
    return TRUE;
  }
  pass_on(*data->app, *data->window, std::move(msg), std::move(r));
  return TRUE;
}

// A field that is missing or of the wrong type is left as it was. A call without a usable cmd thus
// keeps an empty name and ends up invalid.
void read_call(const nlohmann::json& j, BridgeMessage& m) {
  if (auto c = j.find("cmd"); c != j.end() && c->is_string()) m.cmd = c->get<std::string>();
  if (auto a = j.find("args"); a != j.end() && a->is_object()) m.args = *a;
}

}  // namespace

// The token goes in last, so the other placeholders are not searched for inside it.
std::string bridge_script(std::string_view token) {
  std::string s = fill(required_resource("/app/bridge.js"));
  replace_all(s, "@TOKEN@", token);
  return s;
}

std::string page_bridge_script() { return fill(required_resource("/app/bridge_page.js")); }

// The message is encoded twice: first as a JSON array, then as a string literal holding that
// array's text. Event "x" with payload 1 gives ["x",1], passed to deliver as "[\"x\",1]".
std::string event_script(std::string_view event, const nlohmann::json& payload) {
  std::string message = "[" + js_string(event) + "," +
                        payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "]";
  // The guard makes the script do nothing in a page that has no bridge object.
  return "window.__XT_BRIDGE__&&window.__XT_BRIDGE__.deliver(" + js_string(message) + ");";
}

// The command is read before the token is checked, so that a refusal can name it; on a wrong token
// the arguments are dropped and the message stays invalid.
BridgeMessage parse_bridge_message(std::string_view token_sent, std::string_view body, std::string_view token) {
  BridgeMessage m;
  // Parsing without exceptions gives a discarded value for bad JSON, which fails the object test.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return m;
  read_call(j, m);
  // The lengths must match first, because sodium_memcmp reads token.size() bytes from both sides;
  // it compares in constant time. An empty expected token matches nothing.
  if (token_sent.size() != token.size() || token.empty() ||
      sodium_memcmp(token_sent.data(), token.data(), token.size()) != 0) {
    m.args = nlohmann::json::object();
    return m;
  }
  m.valid = !m.cmd.empty();
  return m;
}

BridgeMessage parse_channel_message(std::string_view body) {
  BridgeMessage m;
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (!j.is_object()) return m;
  read_call(j, m);
  m.valid = !m.cmd.empty();
  return m;
}

// Builds the manager for internal pages; the caller owns the result. Scripts are limited to the
// app's origin and to top frames, and run before the page's own.
WebKitUserContentManager* make_content_manager(App& app, Window& window, std::string_view token,
                                               const std::vector<std::string>& page_scripts) {
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  const std::string allow = app.config().origin() + "/*";
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  auto add = [&](const std::string& source, const char* world) {
    g_autoptr(WebKitUserScript) s =
        world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow_list, nullptr)
              : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
  };
  // Page scripts cannot reach variables in another script world, which keeps the token from them.
  // The page half goes into the page's own world and talks to this one through DOM events.
  add(bridge_script(token), kBridgeWorld);
  add(page_bridge_script(), nullptr);
  for (const auto& s : page_scripts) add(s, nullptr);

  auto data = std::make_unique<HandlerData>(HandlerData{&app, &window, std::string(token)});
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // The handler's data goes with the signal connection, freed by its destroy notify.
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_message), data.release(),
                        [](gpointer d, GClosure*) { delete static_cast<HandlerData*>(d); }, GConnectFlags(0));
  // Registered after the signal is connected, so no message can arrive without a listener. On
  // failure the throw releases the manager, and the handler's data with it.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kBridgeHandler, kBridgeWorld))
    throw std::runtime_error("could not register the command bridge");
  return g_steal_pointer(&ucm);
}

// The manager for isolated pages: no bridge script and no token. The optional script has no
// address filter, so it runs in the top frame of whatever page the window loads, and the channel
// lives in the page's own world.
WebKitUserContentManager* make_channel_content_manager(App& app, Window& window, const IsolatedPages& pages) {
  g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
  if (!pages.script.empty()) {
    g_autoptr(WebKitUserScript) s =
        webkit_user_script_new(pages.script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
  }
  // The command list is copied, so `pages` need not outlive this call.
  auto data = std::make_unique<ChannelData>(ChannelData{&app, &window, pages.commands});
  const std::string signal = "script-message-with-reply-received::" + pages.channel;
  g_signal_connect_data(ucm, signal.c_str(), G_CALLBACK(on_channel_message), data.release(),
                        [](gpointer d, GClosure*) { delete static_cast<ChannelData*>(d); }, GConnectFlags(0));
  // An empty channel name is refused before the engine is asked to register it.
  if (pages.channel.empty() ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(ucm, pages.channel.c_str(), nullptr))
    throw std::runtime_error("could not register the report channel");
  return g_steal_pointer(&ucm);
}

}  // namespace app
