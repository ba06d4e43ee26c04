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
  const std::wstring key = win32::wide(key_path);
  const std::wstring name = win32::wide(value_name);
  std::wstring buffer(kValueBufferBytes / sizeof(wchar_t), L'\0');
  DWORD size = kValueBufferBytes;
  if (::RegGetValueW(root_of(hive), key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::size_t units = std::min<std::size_t>(size / sizeof(wchar_t), buffer.size());
  while (units > 0 && buffer[units - 1] == L'\0') --units;
  return win32::narrow(std::wstring_view(buffer.data(), units));
}

std::vector<std::string> WindowsRegistrySource::list_registry_subkeys(RegistryHive hive,
                                                                      std::string_view key_path) const {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root_of(hive), win32::wide(key_path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  for (DWORD index = 0; index < kMaxListedSubkeys; ++index) {
    wchar_t name[kSubkeyNameUnits] = {};
    DWORD length = kSubkeyNameUnits;
    if (::RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(win32::narrow(std::wstring_view(name, length)));
  }
  ::RegCloseKey(key);
  return names;
}

std::shared_ptr<const RegistrySource> system_registry_source() {
  static const auto source = std::make_shared<const WindowsRegistrySource>();
  return source;
}

}  // namespace telvo::platform
