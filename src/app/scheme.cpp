/*
 * Answers requests on the internal scheme from content kept in memory. Registration hands WebKit
 * on_request along with the App pointer; each request is then looked up by URI, wrapped in a
 * stream without copying the body, and sent back with a status, a content type and a CORS header
 * naming the requesting page's origin.
 */
#include "app/scheme.hpp"

#include "app/app.hpp"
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

void on_request(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<App*>(user);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ContentResponse r = lookup_content(app->context().content, uri ? uri : "", app->config().origin());

  // The answer reads the kept bytes in place; the stream holds them until the engine is done.
  auto* kept = new std::shared_ptr<const std::string>(r.body);
  // The C callback takes a plain pointer, so the shared_ptr itself sits on the heap; deleting it
  // gives up this answer's share of the body.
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
  // The handler keeps a bare pointer and no destroy callback is passed, so app must outlive the
  // requests made on this context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, &app, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
  // Lets pages of other origins request this scheme; the header set in on_request then lets them
  // read the answer.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

}  // namespace app
