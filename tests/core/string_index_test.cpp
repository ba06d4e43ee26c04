// The flat string index: every added key is found with its first value and no other key is, over
// keys built to strain the hash (one long shared prefix, a single differing byte at every place,
// every length around the eight-byte words, empty and embedded zero bytes) and through growth.
#include "core/string_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telvo::core {
namespace {

std::vector<std::string> strained_keys() {
  using namespace std::string_literals;
  std::vector<std::string> keys = {""s, "\0"s, "\0\0"s, "a\0b"s, "a\0c"s};
  const std::string prefix = "sha256:" + std::string(48, '0');
  for (int i = 0; i < 5000; ++i) {
    std::string key = prefix + std::to_string(i);
    keys.push_back(key);
  }
  const std::string base(40, 'x');
  for (std::size_t at = 0; at < base.size(); ++at) {
    std::string key = base;
    key[at] = 'y';
    keys.push_back(key);
  }
  for (std::size_t length = 1; length <= 17; ++length) keys.push_back(std::string(length, 'z'));
  return keys;
}

TEST(StringIndex, FindsEachKeyWithItsFirstValueAndNoOther) {
  const std::vector<std::string> keys = strained_keys();
  StringIndex<std::uint32_t> index;  // grows from its smallest table
  for (std::uint32_t i = 0; i < keys.size(); ++i) EXPECT_TRUE(index.try_emplace(keys[i], i).second) << i;
  for (std::uint32_t i = 0; i < keys.size(); ++i) EXPECT_FALSE(index.try_emplace(keys[i], 0xffffffffU).second) << i;
  ASSERT_EQ(index.size(), keys.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    const auto found = index.find(keys[i]);
    ASSERT_NE(found, index.end()) << i;
    EXPECT_EQ(found->second, i);
  }
  for (const std::string& absent : {std::string("sha256:") + std::string(48, '0') + "5000", std::string(18, 'z'),
                                    std::string(40, 'y'), std::string("a")}) {
    EXPECT_FALSE(index.contains(absent)) << absent;
  }
}

}  // namespace
}  // namespace telvo::core
