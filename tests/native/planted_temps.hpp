#pragma once
// Leftovers of atomic writes planted beside one file, for the tests of each writer's sweep at
// start: a dead writer's temporary (to go), a live writer's (locked while this lives, to
// stay) and names of other files that look alike (to stay).
#include "app/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tamo_test {

struct PlantedTemps {
  std::filesystem::path dir;
  std::string dead, live;
  std::vector<std::string> kept;  // everything in `dir` that must survive the sweep
  app::UniqueFd held;             // the live writer's lock

  explicit PlantedTemps(const std::filesystem::path& file) : dir(file.parent_path()) {
    const std::string t = file.filename().string();
    std::filesystem::create_directories(dir);
    dead = t + ".0123abcd.tmp";
    live = t + ".feedface.tmp";
    std::ofstream(dir / dead) << "half a save";
    const std::vector<std::string> alike = {t + ".0123abcd.tmp.bak", t + ".tmp", t + ".0123ABCD.tmp",
                                            t + ".0123abc.tmp", "x" + t + ".0123abcd.tmp",
                                            t + ".corrupt-1.0123abcd.tmp", "other.json.0123abcd.tmp"};
    for (const std::string& name : alike) {
      std::ofstream(dir / name) << "not ours";
      kept.push_back(name);
    }
    held.reset(::open((dir / live).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    EXPECT_TRUE(held) << live;
    EXPECT_EQ(::flock(held.get(), LOCK_EX), 0);
    kept.push_back(live);
  }

  // What `dir` holds now, besides `also` (the file itself, when it exists).
  std::vector<std::string> names(const std::vector<std::string>& also = {}) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      if (std::find(also.begin(), also.end(), n) == also.end()) out.push_back(n);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::string> expected() const {
    std::vector<std::string> out = kept;
    std::sort(out.begin(), out.end());
    return out;
  }
};

}  // namespace tamo_test
