#pragma once
#include "app/app.hpp"

namespace host {
// The built-in context: configuration, the embedded page set and the resolved grants.
// Throws when any part of it is missing or malformed.
app::Context build_context();
// The grants of the program's own permission manifest, resolved into the gate.
void load_permissions(app::Gate& gate, const nlohmann::json& manifest);
}  // namespace host
