#include "platform/registry_source.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "support/temp_dir.hpp"

namespace telvo::platform {
namespace {

using json::Value;

JsonRegistrySource source_of(std::string_view text) {
  auto value = json::parse_json_value_text(text);
  EXPECT_TRUE(value.has_value());
  return JsonRegistrySource(*value);
}

std::string quoted_units(std::size_t n) { return std::string(n, 'a'); }

TEST(RegistrySourceTest, ReadsStringValuesWithoutCaseAndOnlyStrings) {
  auto source = source_of(R"({
    "HKLM": {"SOFTWARE\\Valve\\Steam": {"values": {
        "InstallPath": "C:\\Program Files (x86)\\Steam", "Empty": "", "Count": 3, "Nuls": "abc\u0000\u0000",
        "Inner": "a\u0000b"}}},
    "HKCU": {"Software\\Only": {"values": {"V": "user"}}}})");
  struct Case {
    RegistryHive hive;
    std::string key, name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "InstallPath", "C:\\Program Files (x86)\\Steam"},
      {RegistryHive::LocalMachine, "software\\valve\\STEAM", "installpath", "C:\\Program Files (x86)\\Steam"},
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "Empty", ""},
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "Missing", std::nullopt},
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "Count", std::nullopt},  // not REG_SZ
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "Nuls", "abc"},          // all trailing NULs go
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve\\Steam", "Inner", std::string("a\0b", 3)},
      {RegistryHive::LocalMachine, "SOFTWARE\\Valve", "InstallPath", std::nullopt},  // no such key
      {RegistryHive::CurrentUser, "SOFTWARE\\Valve\\Steam", "InstallPath", std::nullopt},  // other hive
      {RegistryHive::CurrentUser, "Software\\Only", "V", "user"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(source.read_registry_string(c.hive, c.key, c.name), c.expected) << c.key << " " << c.name;
}

// Values of any length read whole, as the system's registry reads them (their size asked for first).
TEST(RegistrySourceTest, ValuesOfAnyLengthAreReadWhole) {
  json::Object values;
  values.insert("fits", Value(quoted_units(16'383)));
  values.insert("too_long", Value(quoted_units(16'384)));
  values.insert("long", Value(quoted_units(20'000)));
  values.insert("astral", Value(quoted_units(16'382) + "\xF0\x9F\x98\x80"));
  values.insert("terminated", Value(quoted_units(16'383) + std::string(1, '\0')));
  json::Object key;
  key.insert("values", Value(std::move(values)));
  json::Object hive;
  hive.insert("K", Value(std::move(key)));
  json::Object doc;
  doc.insert("HKLM", Value(std::move(hive)));
  JsonRegistrySource source{Value(std::move(doc))};
  EXPECT_EQ(source.read_registry_string(RegistryHive::LocalMachine, "K", "fits")->size(), 16'383u);
  EXPECT_EQ(source.read_registry_string(RegistryHive::LocalMachine, "K", "too_long")->size(), 16'384u);
  EXPECT_EQ(source.read_registry_string(RegistryHive::LocalMachine, "K", "long")->size(), 20'000u);
  EXPECT_EQ(source.read_registry_string(RegistryHive::LocalMachine, "K", "astral")->size(), 16'382u + 4);
  EXPECT_EQ(source.read_registry_string(RegistryHive::LocalMachine, "K", "terminated")->size(), 16'383u);
}

TEST(RegistrySourceTest, ListsSubkeysInOrderUpTo4096AndStopsAtAnOverlongName) {
  json::Array many;
  for (int i = 0; i < 5'000; ++i) many.emplace_back(Value("k" + std::to_string(i)));
  json::Array with_long{Value("a"), Value(quoted_units(255)), Value("b"), Value(quoted_units(256)), Value("c")};
  json::Array with_duplicates{Value("b"), Value("a"), Value("b"), Value(3)};
  auto key_with = [](json::Array subkeys) {
    json::Object key;
    key.insert("subkeys", Value(std::move(subkeys)));
    return Value(std::move(key));
  };
  json::Object hive;
  hive.insert("Many", key_with(std::move(many)));
  hive.insert("Long", key_with(std::move(with_long)));
  hive.insert("Dup", key_with(std::move(with_duplicates)));
  json::Object doc;
  doc.insert("HKCU", Value(std::move(hive)));
  JsonRegistrySource source{Value(std::move(doc))};

  auto listed = source.list_registry_subkeys(RegistryHive::CurrentUser, "many");
  ASSERT_EQ(listed.size(), 4'096u);
  EXPECT_EQ(listed.front(), "k0");
  EXPECT_EQ(listed.back(), "k4095");
  auto long_names = source.list_registry_subkeys(RegistryHive::CurrentUser, "Long");
  EXPECT_EQ(long_names, (std::vector<std::string>{"a", quoted_units(255), "b"}));
  EXPECT_EQ(source.list_registry_subkeys(RegistryHive::CurrentUser, "Dup"),
            (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(source.list_registry_subkeys(RegistryHive::CurrentUser, "Nope").empty());
  EXPECT_TRUE(source.list_registry_subkeys(RegistryHive::LocalMachine, "Many").empty());
}

TEST(RegistrySourceTest, EmptySourceAnswersNothing) {
  auto source = empty_registry_source();
  EXPECT_EQ(source->debug_text(), "EmptyRegistrySource");
  EXPECT_FALSE(source->read_registry_string(RegistryHive::LocalMachine, "SOFTWARE", "X"));
  EXPECT_TRUE(source->list_registry_subkeys(RegistryHive::CurrentUser, "SOFTWARE").empty());
  EXPECT_EQ(registry_hive_short_name(RegistryHive::LocalMachine), "HKLM");
  EXPECT_EQ(registry_hive_short_name(RegistryHive::CurrentUser), "HKCU");
}

TEST(RegistrySourceTest, ReadsTheRegistryFileAndRefusesBadOnes) {
  testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  auto good = read_registry_file(write("good.json", R"({"HKLM":{"A":{"values":{"v":"x"}}}})"));
  ASSERT_TRUE(good.has_value()) << good.error();
  EXPECT_EQ((*good)->read_registry_string(RegistryHive::LocalMachine, "a", "V"), "x");
  EXPECT_FALSE(read_registry_file(write("bad.json", "{")).has_value());
  EXPECT_FALSE(read_registry_file(write("array.json", "[]")).has_value());
  EXPECT_FALSE(read_registry_file(dir / "missing.json").has_value());
  EXPECT_FALSE(read_registry_file(dir.path()).has_value());  // a folder
}

}  // namespace
}  // namespace telvo::platform
