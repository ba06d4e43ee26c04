#include "provider_host/host/input_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace telvo::provider_host {
namespace {

// A reader that may not wait (the loop reading its own input) asks has_room: no once the bound is
// reached, until half of it is left, when the room hook is told, once, by what made the room.
TEST(InputBudgetTest, AReaderThatMayNotWaitIsToldOnceWhenHalfTheBoundIsLeft) {
  auto budget = std::make_shared<InputBudget>(InputBound{.frames = 4});
  int told = 0;
  budget->set_room_hook([&told] { ++told; });
  EXPECT_TRUE(budget->has_room());
  const std::string lines = "a\nb\nc\nd\ne\n";
  EXPECT_EQ(budget->take(lines), 8u);  // four lines, the bound
  std::vector<Result<InboundFrame, InvalidFrame>> frames;
  for (int i = 0; i < 4; ++i) {
    frames.emplace_back(unexpected(InvalidFrame{"x"}));
    count_decoded(budget, 2, frames.back());
    budget->release_bytes(2);
  }
  EXPECT_FALSE(budget->has_room());
  frames.pop_back();  // three wait: more than half
  EXPECT_FALSE(budget->has_room());
  EXPECT_EQ(told, 0);
  frames.pop_back();  // two: half
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(budget->has_room());
  frames.clear();
  EXPECT_EQ(told, 1);  // no reader waited
  // Not full again: room without waiting.
  EXPECT_EQ(budget->take("e\n"), 2u);
  EXPECT_TRUE(budget->has_room());
  budget->close();
  EXPECT_FALSE(budget->has_room());
}

}  // namespace
}  // namespace telvo::provider_host
