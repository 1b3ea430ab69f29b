#pragma once
// Whole-file writes that a crash can never leave half done: a private temporary file beside the
// target, fsync, rename over the target, then fsync of the folder.
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace app {

// Writes every byte to fd, retrying short writes and EINTR; throws std::system_error.
void write_all(int fd, std::string_view bytes);

// Replaces `file` with `bytes` (mode 0600 unless given); throws std::system_error naming the
// failing step. The target is untouched when anything fails.
void write_file_atomic(const std::filesystem::path& file, std::string_view bytes, mode_t mode = 0600);

}  // namespace app
