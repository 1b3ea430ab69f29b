#pragma once
// What the remux tests share: temporary folders, fake ffmpeg scripts, curl runs, an event
// recorder and a ranged file server.
#include "loopback_http.hpp"  // tests/native
#include "temp_dir.hpp"       // tests/native

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace remux_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir : testing_support::TempDir {
  TempDir() : testing_support::TempDir("remux-test") {}
};

inline void write_text(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string write_script(const std::string& path, const std::string& body) {
  write_text(path, "#!/bin/bash\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

// A stand-in ffmpeg: its listings as given (a working ffmpeg's by default), and `behaviour`
// for a remux run (with $DIR the script's folder; every run's pid lands in $DIR/pids).
struct FakeListings {
  std::string demuxers = " D  matroska,webm        Matroska / WebM\n D  mov,mp4,m4a,3gp,3g2,mj2 QuickTime / MOV\n";
  std::string decoders = " VFS..D h264                 H.264 / AVC\n VFS..D hevc                 HEVC (High Efficiency Video Coding)\n";
  std::string help = "-readrate speed     read input at specified rate\n";
};

inline std::string fake_ffmpeg(const TempDir& dir, const std::string& name, const std::string& behaviour,
                               const FakeListings& l = {}) {
  write_text(dir.file(name + ".demuxers"), l.demuxers);
  write_text(dir.file(name + ".decoders"), l.decoders);
  write_text(dir.file(name + ".help"), l.help);
  const std::string base = dir.file(name);
  return write_script(base, "DIR='" + dir.path.string() + "'\n"
                            "echo \"$*\" >> \"$DIR/" + name + ".runs\"\n"
                            "case \"$*\" in\n"
                            "  '-hide_banner -demuxers') cat '" + base + ".demuxers'; exit 0;;\n"
                            "  '-hide_banner -decoders') cat '" + base + ".decoders'; exit 0;;\n"
                            "  '-hide_banner -h long') cat '" + base + ".help'; exit 0;;\n"
                            "esac\n"
                            "echo $$ >> \"$DIR/pids\"\n" + behaviour);
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Output of a shell command built from the test's own values.
inline std::string sh(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct CurlReply {
  int status = 0;
  std::string headers;  // lower case
  std::string body;
};

// One curl request; `extra` are further curl options (test-made, quoted by the caller).
inline CurlReply curl(const std::string& url, const std::string& extra = "") {
  TempDir d;
  const std::string code = sh("curl -s -o '" + d.file("body") + "' -D '" + d.file("head") + "' -w '%{http_code}' " +
                              extra + " '" + url + "'");
  CurlReply r;
  r.status = std::atoi(code.c_str());
  r.headers = read_text(d.file("head"));
  for (char& c : r.headers) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  r.body = read_text(d.file("body"));
  return r;
}

template <typename Pred>
bool wait_until(Pred pred, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline bool process_gone(int pid) {
  // Gone means reaped too: a zombie still has its /proc entry.
  return !fs::exists("/proc/" + std::to_string(pid));
}

inline std::vector<int> pids_in(const TempDir& dir) {
  std::vector<int> out;
  for (const auto& l : lines(read_text(dir.file("pids")))) out.push_back(std::atoi(l.c_str()));
  return out;
}

// Every stand-in ffmpeg that noted its pid in `dir` has ended and been reaped.
inline bool all_pids_gone(const TempDir& dir) {
  for (int pid : pids_in(dir))
    if (!process_gone(pid)) return false;
  return true;
}

struct EventLog {
  std::mutex mu;
  std::vector<nlohmann::json> events;
  std::function<void(const std::string&, const nlohmann::json&)> sink() {
    return [this](const std::string& name, const nlohmann::json& payload) {
      std::lock_guard lock(mu);
      events.push_back({{"event", name}, {"payload", payload}});
    };
  }
  std::vector<nlohmann::json> all() {
    std::lock_guard lock(mu);
    return events;
  }
  // The payloads of the events named `name`, in order.
  std::vector<nlohmann::json> payloads_of(const std::string& name) {
    std::vector<nlohmann::json> out;
    for (auto& e : all())
      if (e["event"] == name) out.push_back(e["payload"]);
    return out;
  }
};

// A file answered with single byte ranges ("bytes=S-" / "bytes=S-E"), as a provider would.
inline testing_support::HttpResponse ranged(const std::string& data, const testing_support::HttpRequest& req,
                                            const std::string& type = "video/x-matroska") {
  auto it = req.headers.find("range");
  std::size_t s = 0, e = data.size() - 1;
  int status = 200;
  if (it != req.headers.end() && it->second.rfind("bytes=", 0) == 0) {
    const std::string spec = it->second.substr(6);
    const auto dash = spec.find('-');
    s = std::stoull(spec.substr(0, dash));
    if (dash + 1 < spec.size()) e = std::min<std::size_t>(std::stoull(spec.substr(dash + 1)), data.size() - 1);
    status = 206;
  }
  std::vector<std::pair<std::string, std::string>> h = {{"Content-Type", type}, {"Accept-Ranges", "bytes"}};
  if (status == 206)
    h.emplace_back("Content-Range", "bytes " + std::to_string(s) + "-" + std::to_string(e) + "/" + std::to_string(data.size()));
  return testing_support::HttpResponse(status, data.substr(s, e - s + 1), h);
}

}  // namespace remux_test
