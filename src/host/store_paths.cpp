/*
 * Answers a page's request for a file browser path through one asynchronous command, which passes
 * the required "path" argument through an identity function.
 */
#include "host/store_paths.hpp"

#include "host/commands.hpp"

namespace store_paths {

std::string resolve_explorer_path(std::string path) { return path; }

void register_commands(host::CommandTable& table) {
  table.add_async("resolve_explorer_path",
                  [](app::Args args, host::CommandContext) -> boost::asio::awaitable<host::json> {
                    co_return resolve_explorer_path(args.required<std::string>("path"));
                  });
}

}  // namespace store_paths
