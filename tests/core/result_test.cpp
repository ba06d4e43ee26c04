#include "core/result.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace telvo {
namespace {

struct Low {
  int code = 0;
};
struct Implicit {
  Implicit() = default;
  Implicit(Low low) : code(low.code) {}  // NOLINT: converts implicitly on purpose
  int code = 0;
};
struct Explicit {
  Explicit() = default;
  explicit Explicit(Low low) : code(low.code) {}
  int code = 0;
};

// An Unexpected<G> becomes a Result implicitly only when G converts implicitly to E.
static_assert(std::is_convertible_v<Unexpected<Low>, Result<int, Implicit>>);
static_assert(!std::is_convertible_v<Unexpected<Low>, Result<int, Explicit>>);
static_assert(std::is_constructible_v<Result<int, Explicit>, Unexpected<Low>>);
static_assert(!std::is_convertible_v<Unexpected<Low>, Result<void, Explicit>>);
static_assert(!std::is_constructible_v<Result<int, Low>, Unexpected<std::string>>);

// A value becomes a Result implicitly only when it converts implicitly to T: `return 5;` in a
// function that gives Result<std::vector<int>, E> does not compile (it would give five zeros).
static_assert(!std::is_convertible_v<int, Result<std::vector<int>, Low>>);
static_assert(std::is_constructible_v<Result<std::vector<int>, Low>, int>);  // spelled out, it still may
static_assert(std::is_convertible_v<const char*, Result<std::string, Low>>);
static_assert(std::is_convertible_v<Low, Result<Implicit, int>>);
static_assert(!std::is_convertible_v<Low, Result<Explicit, int>>);
static_assert(std::is_constructible_v<Result<Explicit, int>, Low>);

// A Result of other types converts as std::expected does.
static_assert(std::is_convertible_v<Result<Low, Low>, Result<Implicit, Implicit>>);
static_assert(std::is_convertible_v<Result<void, Low>, Result<void, Implicit>>);
static_assert(!std::is_convertible_v<Result<int, Low>, Result<int, Explicit>>);
static_assert(std::is_constructible_v<Result<int, Explicit>, Result<int, Low>>);

Result<int, Low> parse(int n) {
  if (n < 0) return unexpected(Low{n});
  return n * 2;
}

Explicit widen(Low low) { return Explicit(low); }

Result<int, Explicit> twice_parsed(int a, int b) {
  TELVO_TRY_MAP(int x, parse(a), widen);
  TELVO_TRY_MAP(int y, parse(b), widen);
  return x + y;
}

Result<void, Implicit> checked(int n) {
  TELVO_TRY(int doubled, parse(n));
  TELVO_TRY_VOID(parse(doubled));
  return {};
}

TEST(Result, TryMapPassesTheErrorThroughTheFunction) {
  EXPECT_EQ(*twice_parsed(1, 2), 6);
  EXPECT_EQ(twice_parsed(1, -4).error().code, -4);
  EXPECT_EQ(twice_parsed(-3, -4).error().code, -3);
  EXPECT_TRUE(checked(3).has_value());
  EXPECT_EQ(checked(-7).error().code, -7);
}

TEST(Result, TransformErrorKeepsTheValueAndMapsTheError) {
  auto ok = parse(2).transform_error([](Low low) { return std::to_string(low.code); });
  static_assert(std::is_same_v<decltype(ok), Result<int, std::string>>);
  EXPECT_EQ(*ok, 4);
  const auto failed = parse(-1);
  EXPECT_EQ(failed.transform_error([](const Low& low) { return low.code * 10; }).error(), -10);
  Result<void, Low> none = unexpected(Low{5});
  EXPECT_EQ(std::move(none).transform_error(widen).error().code, 5);
  EXPECT_TRUE((Result<void, Low>().transform_error(widen).has_value()));
}

struct Described {
  std::string to_string() const { return "disk full"; }
};

TEST(Result, CantFailGivesTheValueAndEndsTheProcessOnAnError) {
  EXPECT_EQ(core::cant_fail(parse(4), "a positive number parses"), 8);
  core::cant_fail(Result<void, Low>(), "nothing to fail");
  EXPECT_EXIT(core::cant_fail(Result<int, Described>(unexpected(Described{})), "the cache is in memory"),
              ::testing::ExitedWithCode(1), "TELVO KELM module failed: the cache is in memory: disk full");
  EXPECT_EXIT((void)parse(-1).value(), ::testing::ExitedWithCode(1),
              "TELVO KELM module failed: the value of a Result that holds an error was taken");
  EXPECT_EXIT((Result<void, std::string>(unexpected(std::string("gone"))).value()), ::testing::ExitedWithCode(1),
              "TELVO KELM module failed: the value of a Result that holds an error was taken: gone");
}

}  // namespace
}  // namespace telvo
