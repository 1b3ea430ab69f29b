#pragma once
// Streamed answers on the internal origin: a module hands the page a one-time path under
// kBodyPath and serves its bytes as they arrive, instead of through the command bridge.
#include <gio/gio.h>

#include <functional>
#include <string>
#include <string_view>

namespace app {

inline constexpr std::string_view kBodyPath = "/__body/";

struct BodyAnswer {
  int status = 404;
  GInputStream* stream = nullptr;  // owned by the answer's taker; null with an error status
};

// rest: the path after kBodyPath. Runs on the main thread.
using BodyRoute = std::function<BodyAnswer(std::string_view rest)>;

// One route for the process; a later call replaces it (a new module instance).
void set_body_route(BodyRoute route);
BodyAnswer answer_body_route(std::string_view rest);

}  // namespace app
