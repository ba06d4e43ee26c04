#include "platform/registry_source.hpp"

#include <windows.h>

#include <algorithm>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

constexpr DWORD kValueBufferBytes = 32'768;
constexpr DWORD kSubkeyNameUnits = 256;
constexpr DWORD kMaxListedSubkeys = 4'096;

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

std::optional<std::string> WindowsRegistrySource::read_registry_string(RegistryHive hive, std::string_view key_path,
                                                                       std::string_view value_name) const {
  const std::optional<std::wstring> key = win32::utf8_to_utf16(key_path);
  const std::optional<std::wstring> name = win32::utf8_to_utf16(value_name);
  if (!key || !name) return std::nullopt;
  std::wstring buffer(kValueBufferBytes / sizeof(wchar_t), L'\0');
  DWORD size = kValueBufferBytes;
  if (::RegGetValueW(root_of(hive), key->c_str(), name->c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::size_t units = std::min<std::size_t>(size / sizeof(wchar_t), buffer.size());
  while (units > 0 && buffer[units - 1] == L'\0') --units;
  return win32::utf16_to_utf8_lossy(std::wstring_view(buffer.data(), units));
}

std::vector<std::string> WindowsRegistrySource::list_registry_subkeys(RegistryHive hive,
                                                                      std::string_view key_path) const {
  std::vector<std::string> names;
  const std::optional<std::wstring> path = win32::utf8_to_utf16(key_path);
  if (!path) return names;
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root_of(hive), path->c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return names;
  const win32::RegistryKey key(opened);
  for (DWORD index = 0; index < kMaxListedSubkeys; ++index) {
    wchar_t name[kSubkeyNameUnits] = {};
    DWORD length = kSubkeyNameUnits;
    if (::RegEnumKeyExW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    // Listed as shown: an unpaired surrogate as U+FFFD (asked for again, that name reaches no key).
    names.push_back(win32::utf16_to_utf8_lossy(std::wstring_view(name, length)));
  }
  return names;
}

std::shared_ptr<const RegistrySource> system_registry_source() {
  static const auto source = std::make_shared<const WindowsRegistrySource>();
  return source;
}

}  // namespace telvo::platform
