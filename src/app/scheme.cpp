#include "app/scheme.hpp"

#include "app/app.hpp"
#include "app/body_route.hpp"
#include "app/content.hpp"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace app {

namespace {

// The origin ("scheme://host[:port]") of the page that made the request.
std::string requester_origin(WebKitURISchemeRequest* request, const std::string& fallback) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return fallback;
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return fallback;
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://" + (g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "");
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  return origin;
}

void finish_plain(WebKitURISchemeRequest* request, int status, const char* text) {
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_data(text, -1, nullptr);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "text/plain");
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// A streamed body: only a GET from a page of the internal origin itself may take it; a frame of
// another origin (its fetch carries an Origin header) or a view navigated elsewhere gets nothing
// and leaves the one-time path untouched.
void on_body_request(App& app, WebKitURISchemeRequest* request, std::string_view rest) {
  const std::string& own = app.config().origin();
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = asked ? soup_message_headers_get_one(asked, "Origin") : nullptr;
  if ((method && std::string_view(method) != "GET") || (origin && own != origin) ||
      requester_origin(request, "") != own) {
    finish_plain(request, 403, "forbidden");
    return;
  }
  BodyAnswer a = answer_body_route(rest);
  if (!a.stream) {
    finish_plain(request, a.status, "not found");
    return;
  }
  g_autoptr(GInputStream) stream = a.stream;
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, -1);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(a.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, "application/octet-stream");
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/octet-stream");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", own.c_str());
  webkit_uri_scheme_response_set_http_headers(response, g_steal_pointer(&headers));
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void on_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<App*>(user);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view p = path ? path : "";
  if (p.substr(0, kBodyPath.size()) == kBodyPath) {
    on_body_request(*app, request, p.substr(kBodyPath.size()));
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ContentResponse r = lookup_content(app->context().content, uri ? uri : "", app->config().origin());

  // The answer reads the kept bytes in place; the stream holds them until the engine is done.
  auto* kept = new std::shared_ptr<const std::string>(r.body);
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      (*kept)->data(), (*kept)->size(), [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, kept);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin",
                              requester_origin(request, app->config().origin()).c_str());
  webkit_uri_scheme_response_set_http_headers(response, g_steal_pointer(&headers));  // the response takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

void register_internal_scheme(App& app, WebKitWebContext* context) {
  const std::string& scheme = app.config().scheme;
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &app, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

}  // namespace app
