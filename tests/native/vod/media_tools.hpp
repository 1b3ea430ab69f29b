#pragma once
// Runs the media peers (ffmpeg, mkvmerge, mkvinfo, mkvextract, ffprobe) for the Matroska tests
// and reads what they report. Commands are built from the tests' own temporary paths only.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace media_tools {

inline std::string run(const std::string& command) {
  std::FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) throw std::runtime_error("cannot run: " + command);
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = ::pclose(p);
  if (status != 0) throw std::runtime_error("failed (" + std::to_string(status) + "): " + command);
  return out;
}

inline bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Cue {
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::string text;
  bool operator==(const Cue&) const = default;
};

inline std::uint64_t clock_ms(const std::string& t, char frac_sep) {
  // H:MM:SS<sep>fraction, the fraction in milliseconds (SRT) or centiseconds (ASS).
  const auto c1 = t.find(':'), c2 = t.find(':', c1 + 1), dot = t.find(frac_sep, c2 + 1);
  const std::uint64_t h = std::stoull(t.substr(0, c1)), m = std::stoull(t.substr(c1 + 1, c2 - c1 - 1)),
                      s = std::stoull(t.substr(c2 + 1, dot - c2 - 1));
  const std::string frac = t.substr(dot + 1);
  std::uint64_t f = std::stoull(frac);
  for (std::size_t i = frac.size(); i < 3; ++i) f *= 10;
  return ((h * 60 + m) * 60 + s) * 1000 + f;
}

inline std::string strip_tags(const std::string& s) {
  std::string out;
  bool in_tag = false;
  for (char c : s) {
    if (c == '<') in_tag = true;
    else if (c == '>') in_tag = false;
    else if (!in_tag) out.push_back(c);
  }
  return out;
}

// SubRip text: blocks of an index, "start --> end" and the text lines.
inline std::vector<Cue> parse_srt(std::string text, bool without_tags = false) {
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  std::vector<Cue> cues;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> block;
  auto flush = [&] {
    if (block.size() >= 2) {
      const auto arrow = block[1].find(" --> ");
      Cue c{clock_ms(block[1].substr(0, arrow), ','), clock_ms(block[1].substr(arrow + 5), ','), ""};
      for (std::size_t i = 2; i < block.size(); ++i) c.text += (i > 2 ? "\n" : "") + block[i];
      if (without_tags) c.text = strip_tags(c.text);
      cues.push_back(c);
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) flush();
    else block.push_back(line);
  }
  flush();
  return cues;
}

// The Dialogue lines of an ASS script: times only (centiseconds).
inline std::vector<std::pair<std::uint64_t, std::uint64_t>> parse_ass_times(const std::string& text) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Dialogue: ", 0) != 0) continue;
    std::vector<std::string> f;
    std::size_t pos = 10;
    for (int i = 0; i < 3; ++i) {
      const auto c = line.find(',', pos);
      f.push_back(line.substr(pos, c - pos));
      pos = c + 1;
    }
    out.emplace_back(clock_ms(f[1], '.'), clock_ms(f[2], '.'));
  }
  return out;
}

}  // namespace media_tools
