#pragma once
// Serves the embedded page set on the internal origin.
typedef struct _WebKitWebContext WebKitWebContext;

namespace app {
class App;
// Registers the internal scheme on `context` as secure and CORS-enabled.
void register_internal_scheme(App& app, WebKitWebContext* context);
}  // namespace app
