/*
 * Draws a thousand ids from random_id and checks their length, their alphabet, that none repeats
 * and that each position varies.
 */
#include "app/ids.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace {

TEST(RandomId, ThirtyTwoLowercaseHexAndDistinct) {
  std::set<std::string> seen;
  std::array<std::set<char>, 32> per_position;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = app::random_id();
    // This is fatal because the loop below indexes per_position, which has 32 slots, by the
    // position in the id.
    ASSERT_EQ(id.size(), 32u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      ASSERT_TRUE((id[k] >= '0' && id[k] <= '9') || (id[k] >= 'a' && id[k] <= 'f')) << id;
      per_position[k].insert(id[k]);
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  // All 16 bytes are random: no position stays fixed over a thousand draws.
  for (size_t k = 0; k < per_position.size(); ++k) EXPECT_GT(per_position[k].size(), 1u) << "position " << k;
}

}  // namespace
