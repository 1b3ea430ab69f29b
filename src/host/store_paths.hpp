#pragma once
// The path that the pages hand to the system file browser.
#include <string>

namespace host {
class CommandTable;
}

namespace store_paths {
// On this system the path is handed over unchanged.
std::string resolve_explorer_path(std::string path);
void register_commands(host::CommandTable& table);
}  // namespace store_paths
