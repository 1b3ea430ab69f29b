#pragma once
// Whole-file writes that a crash can never leave half done: a private temporary file beside the
// target, fsync, rename over the target, then fsync of the folder. The temporary is named
// "<target>.<8 hex>.tmp" and stays locked (flock) by its writer until it is renamed, so a sweep
// can tell a dead writer's leftover from a live one's.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace app {

// Writes every byte to fd, retrying short writes and EINTR; throws std::system_error.
void write_all(int fd, std::string_view bytes);

// Replaces `file` with `bytes`; throws std::system_error naming the failing step. The target is
// untouched when anything fails. The new file gets `mode` through the umask, as open(2) does,
// or exactly `mode` with `exact_mode` (to keep an existing file's permissions).
void write_file_atomic(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600,
                       bool exact_mode = false);

// The target's file name when `name` is one of write_file_atomic's temporaries; else empty.
std::string_view atomic_temp_target(std::string_view name);

// Removes the temporaries in `dir` (not below) whose target name `accept` takes and whose
// writer is gone (nobody holds their lock). Returns the names removed; an unreadable folder
// gives none.
std::vector<std::string> sweep_atomic_temps(const std::filesystem::path& dir,
                                            const std::function<bool(std::string_view target)>& accept);

// The same sweep for the writer of one file: only that file's own temporaries beside it.
std::vector<std::string> sweep_atomic_temps_of(const std::filesystem::path& file);

}  // namespace app
