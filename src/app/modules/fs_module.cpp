/*
 * Serves file operations on paths that a caller's grant allows. Every handler goes through one
 * wrapper, which checks the path first and then hands the body a copy of the arguments and the
 * same grant to run on the blocking pool. The functions in the files namespace do the delicate
 * work: reads accept only regular files, a replacement goes through an atomic write, an append
 * tries to undo itself on failure, and a tree is checked completely before its first entry is
 * removed. Failed operations are reported as ModuleError with the path and a reason.
 */
#include "app/modules/fs_module.hpp"

#include "app/atomic_file.hpp"
#include "app/modules/kit.hpp"
#include "app/text.hpp"
#include "app/unique_fd.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace app::modules {

namespace fs = std::filesystem;

namespace {

// One string both names the module and selects the path grant, which keeps the two in step.
constexpr std::string_view kKey = "fs";

// A missing or null option gives the fallback, and so does an "options" value that is not an
// object. Any other type is an error and is not converted: {"append": "yes"} throws, {"append":
// null} means the default.
bool option(const Args& args, const char* name, bool fallback) {
  auto opts = args.optional<nlohmann::json>("options");
  if (!opts || !opts->is_object()) return fallback;
  auto it = opts->find(name);
  if (it == opts->end() || it->is_null()) return fallback;
  if (!it->is_boolean()) throw ArgError(fmt::format("invalid args `options.{}` for command `{}`", name, args.command()));
  return it->get<bool>();
}

nlohmann::json stat_json(const fs::path& p) {
  struct stat st {};
  // lstat does not follow a link, so a symlink is described itself and a dangling one still has
  // metadata.
  if (::lstat(p.c_str(), &st) != 0)
    throw ModuleError(fmt::format("failed to get metadata of path: {} with error: {}", p.string(), std::strerror(errno)));
  // Whole milliseconds, rounded down within the second: 12 s and 345678901 ns give 12000 + 345 =
  // 12345. The seconds are widened first so that the product has 64 bits.
  auto ms = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  // "mode" carries the file type bits as well as the permissions, so a regular file with 0644
  // reports 0100644, or 33188. "readonly" looks at the owner's write bit only, not at whether this
  // process may write.
  return {{"isFile", S_ISREG(st.st_mode)},  {"isDirectory", S_ISDIR(st.st_mode)}, {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", st.st_size},             {"mtime", ms(st.st_mtim)},           {"atime", ms(st.st_atim)},
          {"mode", st.st_mode},             {"readonly", (st.st_mode & S_IWUSR) == 0}};
}

}  // namespace

namespace files {

namespace {

// Shared by the reading and writing functions; the verb completes the message, and a folder gets
// its own reason because it is the likeliest mix-up.
[[noreturn]] void refuse_kind(std::string_view verb, const fs::path& p, const struct stat& st) {
  throw ModuleError(fmt::format("failed to {} file at path: {} with error: {}", verb, p.string(),
                                S_ISDIR(st.st_mode) ? "it is a directory, not a file" : "it is not a regular file"));
}

}  // namespace

std::string read_regular(const fs::path& p) {
  // Non-blocking, so a pipe cannot hold the open; only a regular file is then read.
  UniqueFd file(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  const int fd = file.get();
  if (!file) throw ModuleError(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  struct stat st {};
  // The kind is asked of the open descriptor, not of the path, so the file that was judged is the
  // one that is read even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refuse_kind("read", p, st);
  std::string out;
  // The size is only a hint for the buffer. The loop reads until the end, so a file that grows, or
  // one that reports size 0 as those under /proc do, is still read whole.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; that is no failure, so it is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, because building the message may itself change errno.
      int err = errno;
      throw ModuleError(fmt::format("failed to read file at path: {} with error: {}", p.string(), std::strerror(err)));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

void replace(const fs::path& p, std::string_view bytes, bool create) {
  struct stat st {};
  const bool exists = ::stat(p.c_str(), &st) == 0;
  // A missing file is accepted only when it may be created. Any other stat failure, such as a
  // folder that may not be searched, is refused even with create set.
  if (!exists && (errno != ENOENT || !create))
    throw ModuleError(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  // Checked before writing because a rename would put a regular file in the place of a pipe or a
  // device.
  if (exists && !S_ISREG(st.st_mode)) refuse_kind("write", p, st);
  // The rename would pass over a file we may not write; keep that refusal.
  if (exists && ::access(p.c_str(), W_OK) != 0)
    throw ModuleError(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  // An earlier write of this file that was killed midway left its temporary beside it; only
  // that file's own, and never one a live writer holds.
  sweep_atomic_temps_of(p);
  try {
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type:
    // 0100640 becomes 0640. A new file asks for 0644.
    write_file_atomic(p, bytes, exists ? (st.st_mode & 07777) : 0644, exists);
  } catch (const std::system_error& e) {
    throw ModuleError(fmt::format("failed to write file at path: {} with error: {}{}", p.string(),
                                  std::strerror(e.code().value()),
                                  exists ? "; the file keeps its previous content" : ""));
  }
}

// Unlike replace, this writes into the live file, so a failure partway has to be undone here: a
// new file is unlinked and an old one is cut back to its former length.
void append(const fs::path& p, std::string_view bytes, bool create) {
  // O_NONBLOCK makes the open of a pipe without a reader fail at once; otherwise it would wait for
  // one and hold up a pool thread.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK;
  bool created = false;
  int fd = ::open(p.c_str(), kFlags);
  // The first open never creates. The second uses O_EXCL, so "created" is true only if this call
  // made the file, and the cleanup below relies on that before it unlinks anything.
  if (fd < 0 && errno == ENOENT && create) {
    fd = ::open(p.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
    created = fd >= 0;
    // Another process made the file between the two opens; it is then appended to like any
    // existing file.
    if (fd < 0 && errno == EEXIST) fd = ::open(p.c_str(), kFlags);
  }
  if (fd < 0) throw ModuleError(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  // Closing the descriptor at the end of the function also releases the lock taken below.
  const UniqueFd file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) refuse_kind("write", p, st);
  // Appends of ours take turns, so the length read here is the one to go back to.
  ::flock(fd, LOCK_EX);
  // Asked again once the lock is held, since another append may have lengthened the file while
  // this one waited.
  const off_t old_size = ::fstat(fd, &st) == 0 ? st.st_size : 0;
  try {
    write_all(fd, bytes);
    // Some write errors surface only when the data reaches the disk, so the flush sits inside the
    // try and its failure is undone like a failed write.
    if (::fsync(fd) != 0) throw std::system_error(errno, std::generic_category(), "fsync");
  } catch (const std::system_error& e) {
    // If a file of 100 bytes fails after 30 more were written, it is cut from 130 back to 100. The
    // message reports the original error from the exception, because the cleanup calls overwrite
    // errno.
    std::string after;
    if (created)
      after = ::unlink(p.c_str()) == 0 ? "no file was made" : "the new file is left partly written";
    else if (::ftruncate(fd, old_size) == 0 && ::fsync(fd) == 0)
      after = "the file is cut back to its previous length";
    else
      after = fmt::format("the file could not be cut back to its previous length ({})", std::strerror(errno));
    throw ModuleError(fmt::format("failed to write file at path: {} with error: {}; {}", p.string(),
                                  std::strerror(e.code().value()), after));
  }
}

// Works in two passes: the first walks the tree and checks every entry, the second deletes. The
// grant must be the one the root itself was checked against.
void remove_tree(const fs::path& root, const PathGrant& grant) {
  // Called only in the checking pass, which is what makes "nothing was removed" true.
  auto refuse = [&](const fs::path& at, std::string_view why) {
    throw ModuleError(fmt::format("failed to remove path: {} with error: {} {}; nothing was removed", root.string(),
                                  at.string(), why));
  };
  // Applied to folders only; a hidden file has just the ordinary scope check to pass. A folder
  // such as ".git" stops the whole removal unless the grant has it in scope.
  auto hidden_folder = [&](const fs::path& p) {
    std::string name = p.filename().string();
    return !name.empty() && name[0] == '.' && !grant.in_scope(p);
  };
  // lstat again: a root that is a symlink is not walked, and only the link itself is removed.
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0)
    throw ModuleError(fmt::format("failed to remove path: {} with error: {}", root.string(), std::strerror(errno)));
  if (S_ISDIR(st.st_mode) && hidden_folder(root)) refuse(root, "is a hidden folder the scope does not name");
  // Everything is checked before anything goes: a refusal deep in the tree leaves it whole.
  std::vector<fs::path> entries;
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    // Without the option to follow directory links, the walk lists a link inside the tree but does
    // not enter it, so what it points to stays untouched.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
         it.increment(ec)) {
      const fs::path& e = it->path();
      // Kept apart from the walk's own error code, so that an entry whose status cannot be read
      // does not end the loop; it still has to pass the scope check below.
      std::error_code te;
      if (it->symlink_status(te).type() == fs::file_type::directory && hidden_folder(e))
        refuse(e, "is a hidden folder the scope does not name");
      if (!grant.allows(e)) refuse(e, "is outside the allowed scope");
      entries.push_back(e);
    }
    // A walk that broke off has not seen everything, so deletion must not start from its partial
    // list.
    if (ec) throw ModuleError(fmt::format("failed to remove path: {} with error: {}; nothing was removed", root.string(), ec.message()));
  }
  // Deepest first (the walk lists a folder before what it holds), the root last.
  auto remove_one = [&](const fs::path& p) {
    // An entry that is already gone returns false without an error and is passed over. A failure
    // here can come after other entries were deleted, so the message names the place and makes no
    // promise about the rest.
    if (!fs::remove(p, ec) && ec)
      throw ModuleError(fmt::format("failed to remove path: {} with error: {} at {}", root.string(), ec.message(), p.string()));
  };
  // The walk lists "a", "a/b", "a/b/c"; going backwards removes "a/b/c" first, so each folder is
  // empty by its turn.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) remove_one(*it);
  remove_one(root);
}

}  // namespace files

Module fs_module(App& app) {
  App* a = &app;
  // Each body decodes its arguments, checks the path on the GUI thread, then does the I/O on
  // the blocking pool.
  using Body = std::function<nlohmann::json(const fs::path&, const Args&, const PathGrant&)>;
  auto io = [a](Body fn) -> Handler {
    return [a, fn](Invocation& call, const Args& args) {
      // Shared ownership keeps the grant alive for the task, which can run after this handler has
      // returned. The arguments are copied below for the same reason.
      auto grant = std::make_shared<PathGrant>(path_grant(*a, call, kKey));
      fs::path p = scoped_path(*grant, args.required<std::string>("path"));
      auto copy = std::make_shared<Args>(args);
      on_blocking(*a, call.reply, [fn, p, copy, grant] { return fn(p, *copy, *grant); });
    };
  };
  auto write = [](const fs::path& p, std::string_view bytes, const Args& args) {
    // Writing creates a missing file unless told otherwise. Both options are decoded before the
    // file is touched, so a badly typed one changes nothing.
    const bool create = option(args, "create", true);
    if (option(args, "append", false))
      files::append(p, bytes, create);
    else
      files::replace(p, bytes, create);
  };
  Handlers h{
      {"exists", io([](const fs::path& p, const Args&, const PathGrant&) -> nlohmann::json {
         // With an error code, a path that cannot be examined answers false and does not throw.
         // Links are followed, so a dangling one does not exist by this answer.
         std::error_code ec;
         return fs::exists(p, ec);
       })},
      {"stat", io([](const fs::path& p, const Args&, const PathGrant&) { return stat_json(p); })},
      {"read_file", io([](const fs::path& p, const Args&, const PathGrant&) -> nlohmann::json {
         // Arbitrary bytes are not valid JSON text, so they travel as base64.
         return base64_encode(files::read_regular(p));
       })},
      {"read_text_file", io([](const fs::path& p, const Args&, const PathGrant&) -> nlohmann::json {
         std::string s = files::read_regular(p);
         // JSON strings must be UTF-8, so other content is refused here and not left to fail when
         // the reply is serialised. With an explicit length GLib also rejects zero bytes.
         if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
           throw ModuleError(fmt::format("file at path: {} is not valid UTF-8", p.string()));
         return s;
       })},
      {"write_file", io([write](const fs::path& p, const Args& args, const PathGrant&) -> nlohmann::json {
         write(p, base64_decode(args.required<std::string>("data")), args);
         return nullptr;
       })},
      {"write_text_file", io([write](const fs::path& p, const Args& args, const PathGrant&) -> nlohmann::json {
         write(p, args.required<std::string>("data"), args);
         return nullptr;
       })},
      {"mkdir", io([](const fs::path& p, const Args& args, const PathGrant&) -> nlohmann::json {
         std::error_code ec;
         // A folder that already exists is no error in either form. Without "recursive", a missing
         // parent is.
         if (option(args, "recursive", false))
           fs::create_directories(p, ec);
         else
           fs::create_directory(p, ec);
         if (ec) throw ModuleError(fmt::format("failed to create directory at path: {} with error: {}", p.string(), ec.message()));
         return nullptr;
       })},
      {"remove", io([](const fs::path& p, const Args& args, const PathGrant& grant) -> nlohmann::json {
         if (option(args, "recursive", false)) {
           files::remove_tree(p, grant);
           return nullptr;
         }
         std::error_code ec;
         // fs::remove reports a missing path as false with no error, so the error is made here to
         // let the caller know. A folder that is not empty fails on its own.
         if (!fs::remove(p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
         if (ec) throw ModuleError(fmt::format("failed to remove path: {} with error: {}", p.string(), ec.message()));
         return nullptr;
       })},
      {"read_dir", io([](const fs::path& p, const Args&, const PathGrant&) -> nlohmann::json {
         std::error_code ec;
         nlohmann::json out = nlohmann::json::array();
         for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
           // A status that cannot be read leaves its flag false and does not end the listing. The
           // first two tests follow links, so a link to a folder has both "isDirectory" and
           // "isSymlink" true, whereas "stat" reports just the link.
           std::error_code e2;
           out.push_back({{"name", it->path().filename().string()},
                          {"isDirectory", it->is_directory(e2)},
                          {"isFile", it->is_regular_file(e2)},
                          {"isSymlink", it->is_symlink(e2)}});
         }
         // An error midway discards the entries gathered so far, so a caller never takes a partial
         // listing for a complete one.
         if (ec) throw ModuleError(fmt::format("failed to read directory at path: {} with error: {}", p.string(), ec.message()));
         return out;
       })},
  };
  return make_module(std::string(kKey), std::move(h));
}

}  // namespace app::modules
