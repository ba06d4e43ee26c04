#include "platform/registry_source.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace telvo::platform {
namespace {

// A key of its own under HKCU\Software, removed with everything in it at the end.
class RegistryKeyFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\TelvoTest" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_ != nullptr) ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    ASSERT_EQ(::RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), bytes), ERROR_SUCCESS);
  }
  void add_subkey(const std::wstring& name) {
    HKEY sub = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(key_, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_SUCCESS);
    ::RegCloseKey(sub);
  }
  std::string key_text() const { return std::string(path_.begin(), path_.end()); }

  std::wstring path_;
  HKEY key_ = nullptr;
  WindowsRegistrySource registry;
};

TEST_F(RegistryKeyFixture, ReadsStringValuesOnlyAndDropsTrailingNuls) {
  const wchar_t text[] = L"C:\\Steam\u00e9";
  set(L"InstallPath", REG_SZ, text, sizeof(text));
  const wchar_t padded[] = L"v\0in\0\0";  // an inner NUL stays, trailing ones go
  set(L"Padded", REG_SZ, padded, sizeof(padded));
  const DWORD number = 7;
  set(L"Number", REG_DWORD, &number, sizeof(number));
  // Expandable strings come expanded, as plain strings.
  const wchar_t expandable[] = L"%TELVO_REGISTRY_PROBE%\\bin";
  set(L"Expandable", REG_EXPAND_SZ, expandable, sizeof(expandable));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TELVO_REGISTRY_PROBE", L"C:\\tool"));

  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "InstallPath"), "C:\\Steam\xC3\xA9");
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "installpath"), "C:\\Steam\xC3\xA9");
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Padded"), std::string("v\0in", 4));
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Number"), std::nullopt);
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Expandable"), "C:\\tool\\bin");
  ::SetEnvironmentVariableW(L"TELVO_REGISTRY_PROBE", nullptr);
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Missing"), std::nullopt);
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text() + "\\Nope", "InstallPath"), std::nullopt);
  EXPECT_EQ(registry.read_registry_string(RegistryHive::LocalMachine, key_text(), "InstallPath"), std::nullopt);
  EXPECT_EQ(registry.debug_text(), "WindowsRegistrySource");
}

// Values longer than 32 KiB are read whole: their size is asked for first. So is an expandable one
// whose expansion is longer than its data.
TEST_F(RegistryKeyFixture, ValuesOfAnyLengthAreReadWhole) {
  for (const std::size_t units : {std::size_t{16'383}, std::size_t{16'384}, std::size_t{100'000}}) {
    std::wstring text(units, L'a');
    text.back() = L'z';
    set(L"Long", REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    auto read = registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Long");
    ASSERT_TRUE(read.has_value()) << units;
    EXPECT_EQ(read->size(), units);
    EXPECT_EQ(read->back(), 'z');
  }
  const std::wstring grows = L"%TELVO_REGISTRY_LONG%";
  set(L"Grows", REG_EXPAND_SZ, grows.c_str(), static_cast<DWORD>((grows.size() + 1) * sizeof(wchar_t)));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"TELVO_REGISTRY_LONG", std::wstring(20'000, L'b').c_str()));
  const auto expanded = registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Grows");
  ::SetEnvironmentVariableW(L"TELVO_REGISTRY_LONG", nullptr);
  EXPECT_EQ(expanded, std::string(20'000, 'b'));
}

TEST_F(RegistryKeyFixture, ListsSubkeysInTheirOrder) {
  add_subkey(L"Apps");
  add_subkey(L"B\u00fccher");
  EXPECT_EQ(registry.list_registry_subkeys(RegistryHive::CurrentUser, key_text()),
            (std::vector<std::string>{"Apps", "B\xC3\xBC" "cher"}));
  EXPECT_TRUE(registry.list_registry_subkeys(RegistryHive::CurrentUser, key_text() + "\\Apps").empty());
  EXPECT_TRUE(registry.list_registry_subkeys(RegistryHive::CurrentUser, key_text() + "\\Missing").empty());
}

// Values and subkey names are shown as text: an unpaired surrogate becomes U+FFFD, and the value or
// name is still there.
TEST_F(RegistryKeyFixture, AnUnpairedSurrogateIsShownAsTheReplacementCharacter) {
  const wchar_t lone[] = {L'C', L':', 0xD800, L'x', 0};
  set(L"Lone", REG_SZ, lone, sizeof(lone));
  EXPECT_EQ(registry.read_registry_string(RegistryHive::CurrentUser, key_text(), "Lone"), "C:\xEF\xBF\xBDx");

  add_subkey(L"Apps");
  HKEY sub = nullptr;
  const std::wstring surrogate_name{L'k', static_cast<wchar_t>(0xDC00)};
  if (::RegCreateKeyExW(key_, surrogate_name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr) !=
      ERROR_SUCCESS) {
    GTEST_SKIP() << "this registry takes no key name with an unpaired surrogate";
  }
  ::RegCloseKey(sub);
  add_subkey(L"Zed");
  EXPECT_EQ(registry.list_registry_subkeys(RegistryHive::CurrentUser, key_text()),
            (std::vector<std::string>{"Apps", "k\xEF\xBF\xBD", "Zed"}));
}

}  // namespace
}  // namespace telvo::platform
