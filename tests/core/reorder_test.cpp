#include "core/reorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

TEST(SortTextKeys, OrdersBytewiseAsSqliteOrdersText) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one", {"cpy-1"}},
      {"shared prefix, then short", {"cpy-b", "cpy-a", "cpy-", "cpy-ab"}},
      {"tie on the first 16 bytes after the prefix",
       {"sha256:" + std::string(50, '0') + "12", "sha256:" + std::string(50, '0') + "3",
        "sha256:" + std::string(50, '0') + "11", "sha256:" + std::string(49, '0') + "9"}},
      {"zero bytes against the end of a shorter text", {"id\0\0"s, "id"s, "id\0"s, "id\x01"s}},
      {"bytes past 0x7f after ASCII", {"a\xff", "a\x80", "a~", "a"}},
      {"bytes past 0x7f in texts longer than the packed bytes",
       {"p-abcd\x80" + std::string(20, 'z'), "p-abcd\x7f" + std::string(20, 'z'), "p-abcd\xff" + std::string(9, 'y'),
        "p-abcd\x01" + std::string(30, 'x')}},
      {"repeated texts", {"x-2", "x-1", "x-2", "x-1"}},
  };
  for (const Case& c : cases) {
    std::vector<TextSortKey> keys;
    for (std::size_t i = 0; i < c.texts.size(); ++i) keys.push_back({0, 0, c.texts[i], static_cast<std::uint32_t>(i)});
    sort_text_keys(keys);
    std::vector<std::string> sorted;
    std::vector<bool> seen(c.texts.size(), false);
    for (const TextSortKey& key : keys) {
      EXPECT_EQ(key.text, c.texts[key.position]) << c.name;
      EXPECT_FALSE(seen[key.position]) << c.name;
      seen[key.position] = true;
      sorted.emplace_back(key.text);
    }
    std::vector<std::string> expected = c.texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected) << c.name;
  }
}

}  // namespace
}  // namespace telvo::core
