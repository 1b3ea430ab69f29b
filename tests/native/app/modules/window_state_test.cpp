// The window-state file: what a start reads back, and what it clears away first.
#include "app/modules/window_state.hpp"
#include "planted_temps.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The start takes the temporary of a save that a killed run left, and nothing else beside it.
TEST(WindowStateFile, LoadSweepsOnlyItsDeadTemporary) {
  char tmpl[] = "/tmp/tamo-window-state-XXXXXX";
  const fs::path dir(mkdtemp(tmpl));
  const fs::path file = dir / ".window-state.json";
  {
    tamo_test::PlantedTemps temps(file);
    std::ofstream(file) << app::dump_window_states({{"main", {40, 30, 1400, 900, false, false, true}}});
    app::WindowStates states = app::load_window_states(file);
    ASSERT_EQ(states.count("main"), 1u);
    EXPECT_EQ(states["main"].width, 1400);
    EXPECT_EQ(temps.names({".window-state.json"}), temps.expected());
  }
  fs::remove_all(dir);
}

}  // namespace
