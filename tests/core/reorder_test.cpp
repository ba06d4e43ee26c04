#include "core/reorder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::core {
namespace {

TEST(MoveIntoOrder, EachPlaceTakesTheElementItsSourceNames) {
  struct Case {
    const char* name;
    std::vector<std::size_t> from;
  };
  const Case cases[] = {
      {"empty", {}},
      {"identity", {0, 1, 2, 3}},
      {"one swap", {1, 0, 2, 3}},
      {"one long cycle", {3, 0, 1, 2}},
      {"two cycles and fixed points", {2, 4, 0, 3, 1, 5}},
      {"reversal", {5, 4, 3, 2, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items;
    // Texts past the small-string size, so that a lost or doubled move shows.
    for (std::size_t i = 0; i < c.from.size(); ++i) items.push_back("element number " + std::to_string(i) + " of the rows");
    std::vector<std::string> expected;
    for (std::size_t source : c.from) expected.push_back(items[source]);
    move_into_order(items, c.from);
    EXPECT_EQ(items, expected) << c.name;
  }
}

}  // namespace
}  // namespace telvo::core
