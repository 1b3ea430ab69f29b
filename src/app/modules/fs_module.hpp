#pragma once
// The layer's file module ("fs:*"): every path is canonicalised and tested against the file
// scope (or a dialog pick) before it is touched; bytes travel as base64.
#include "app/app.hpp"
#include "app/modules/kit.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace app::modules {

Module fs_module(App& app);

// The file operations behind the commands, on canonical paths already in scope. Each failure
// is a ModuleError naming the path.
namespace files {

// The whole content of a regular file; a folder, a device or a pipe is refused.
std::string read_regular(const std::filesystem::path& p);

// Replaces the file atomically (temporary beside it, fsync, rename): a failed write leaves the
// old content. An existing file keeps its permissions; without `create` it must exist.
void replace(const std::filesystem::path& p, std::string_view bytes, bool create);

// Appends; a failed append is cut back to the old length (a file it created is removed).
void append(const std::filesystem::path& p, std::string_view bytes, bool create);

// Removes a folder with everything in it, after checking the whole tree first: every entry
// must be allowed by the grant, and a hidden folder only when the scope itself names it. On a
// refusal nothing is removed. Symbolic links are removed, never followed.
void remove_tree(const std::filesystem::path& root, const PathGrant& grant);

}  // namespace files
}  // namespace app::modules
