#include "platform/registry_source.hpp"

#include "core/windows_api_win32.hpp"

#include <algorithm>

#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

constexpr DWORD kSubkeyNameUnits = 256;
// Reads a value again this often when it needs more room than its size asked for first.
constexpr int kValueReadTries = 4;
constexpr DWORD kMaxListedSubkeys = 4'096;

HKEY root_of(RegistryHive hive) { return hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

}  // namespace

std::optional<std::string> WindowsRegistrySource::read_registry_string(RegistryHive hive, std::string_view key_path,
                                                                       std::string_view value_name) const {
  const std::optional<std::wstring> key = win32::utf8_to_utf16(key_path);
  const std::optional<std::wstring> name = win32::utf8_to_utf16(value_name);
  if (!key || !name) return std::nullopt;
  // Its size first, then the value into a buffer of that size, whatever its length.
  DWORD size = 0;
  if (::RegGetValueW(root_of(hive), key->c_str(), name->c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  for (int attempt = 0; attempt < kValueReadTries; ++attempt) {
    // A unit more than asked for, so that an odd byte count still has room for its terminator.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD room = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    const LSTATUS read =
        ::RegGetValueW(root_of(hive), key->c_str(), name->c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &room);
    if (read == ERROR_MORE_DATA) {
      // It grew meanwhile, or expands to more than its data: the size it needs now.
      size = std::max<DWORD>(room, size * 2);
      continue;
    }
    if (read != ERROR_SUCCESS) return std::nullopt;
    std::size_t units = std::min<std::size_t>(room / sizeof(wchar_t), buffer.size());
    while (units > 0 && buffer[units - 1] == L'\0') --units;
    return win32::utf16_to_utf8_lossy(std::wstring_view(buffer.data(), units));
  }
  return std::nullopt;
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
