#include "app/modules/fs_module.hpp"

#include "app/modules/kit.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace app::modules {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKey = "fs";

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw ModuleError(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, std::string_view bytes, bool append, bool create) {
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC) | (create ? O_CREAT : 0);
  int fd = ::open(p.c_str(), flags, 0644);
  if (fd < 0) throw ModuleError(fmt::format("failed to open file at path: {} with error: {}", p.string(), std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = errno;
      ::close(fd);
      throw ModuleError(fmt::format("failed to write file at path: {} with error: {}", p.string(), std::strerror(err)));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string base64(std::string_view bytes) {
  gchar* s = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = s;
  g_free(s);
  return out;
}

std::string unbase64(const std::string& text) {
  gsize len = 0;
  guchar* d = g_base64_decode(text.c_str(), &len);
  std::string out(reinterpret_cast<char*>(d), len);
  g_free(d);
  return out;
}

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
  if (::lstat(p.c_str(), &st) != 0)
    throw ModuleError(fmt::format("failed to get metadata of path: {} with error: {}", p.string(), std::strerror(errno)));
  auto ms = [](const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  return {{"isFile", S_ISREG(st.st_mode)},  {"isDirectory", S_ISDIR(st.st_mode)}, {"isSymlink", S_ISLNK(st.st_mode)},
          {"size", st.st_size},             {"mtime", ms(st.st_mtim)},           {"atime", ms(st.st_atim)},
          {"mode", st.st_mode},             {"readonly", (st.st_mode & S_IWUSR) == 0}};
}

}  // namespace

Module fs_module(App& app) {
  App* a = &app;
  // Each body decodes its arguments, checks the path on the GUI thread, then does the I/O on
  // the blocking pool.
  auto io = [a](std::function<nlohmann::json(const fs::path&, const Args&)> fn) -> Handler {
    return [a, fn](Invocation& call, const Args& args) {
      fs::path p = scoped_path(*a, call, kKey, args.required<std::string>("path"));
      auto copy = std::make_shared<Args>(args);
      on_blocking(*a, call.reply, [fn, p, copy] { return fn(p, *copy); });
    };
  };
  Handlers h{
      {"exists", io([](const fs::path& p, const Args&) -> nlohmann::json {
         std::error_code ec;
         return fs::exists(p, ec);
       })},
      {"stat", io([](const fs::path& p, const Args&) { return stat_json(p); })},
      {"read_file", io([](const fs::path& p, const Args&) -> nlohmann::json { return base64(read_all(p)); })},
      {"read_text_file", io([](const fs::path& p, const Args&) -> nlohmann::json {
         std::string s = read_all(p);
         if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr))
           throw ModuleError(fmt::format("file at path: {} is not valid UTF-8", p.string()));
         return s;
       })},
      {"write_file", io([](const fs::path& p, const Args& args) -> nlohmann::json {
         write_all(p, unbase64(args.required<std::string>("data")), option(args, "append", false),
                   option(args, "create", true));
         return nullptr;
       })},
      {"write_text_file", io([](const fs::path& p, const Args& args) -> nlohmann::json {
         write_all(p, args.required<std::string>("data"), option(args, "append", false), option(args, "create", true));
         return nullptr;
       })},
      {"mkdir", io([](const fs::path& p, const Args& args) -> nlohmann::json {
         std::error_code ec;
         if (option(args, "recursive", false))
           fs::create_directories(p, ec);
         else
           fs::create_directory(p, ec);
         if (ec) throw ModuleError(fmt::format("failed to create directory at path: {} with error: {}", p.string(), ec.message()));
         return nullptr;
       })},
      {"remove", io([](const fs::path& p, const Args& args) -> nlohmann::json {
         std::error_code ec;
         if (option(args, "recursive", false))
           fs::remove_all(p, ec);
         else if (!fs::remove(p, ec) && !ec)
           ec = std::make_error_code(std::errc::no_such_file_or_directory);
         if (ec) throw ModuleError(fmt::format("failed to remove path: {} with error: {}", p.string(), ec.message()));
         return nullptr;
       })},
      {"read_dir", io([](const fs::path& p, const Args&) -> nlohmann::json {
         std::error_code ec;
         nlohmann::json out = nlohmann::json::array();
         for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
           std::error_code e2;
           out.push_back({{"name", it->path().filename().string()},
                          {"isDirectory", it->is_directory(e2)},
                          {"isFile", it->is_regular_file(e2)},
                          {"isSymlink", it->is_symlink(e2)}});
         }
         if (ec) throw ModuleError(fmt::format("failed to read directory at path: {} with error: {}", p.string(), ec.message()));
         return out;
       })},
  };
  return make_module(std::string(kKey), std::move(h));
}

}  // namespace app::modules
