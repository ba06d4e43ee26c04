#include "platform/file_version.hpp"

#include "core/windows_api_win32.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/file_win32.hpp"
#include "core/unicode_text.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

using Translation = std::pair<WORD, WORD>;  // language, code page

// English (United States), Unicode: what a resource without a translation table is read as.
constexpr Translation kDefaultTranslation{0x0409, 0x04B0};

std::vector<Translation> translations_of(const std::vector<unsigned char>& block) {
  std::vector<Translation> pairs;
  void* value = nullptr;
  UINT bytes = 0;
  if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &bytes) && value != nullptr) {
    const auto* words = static_cast<const WORD*>(value);
    for (UINT i = 0; i + 1 < bytes / sizeof(WORD); i += 2) pairs.emplace_back(words[i], words[i + 1]);
  }
  if (pairs.empty()) pairs.push_back(kDefaultTranslation);
  return pairs;
}

// The text of one string of the resource, trimmed; empty when it is missing.
std::string string_of(const std::vector<unsigned char>& block, Translation translation, const wchar_t* key) {
  wchar_t sub_block[64];
  std::swprintf(sub_block, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translation.first, translation.second, key);
  void* value = nullptr;
  UINT units = 0;
  if (!::VerQueryValueW(block.data(), sub_block, &value, &units) || value == nullptr || units == 0) return {};
  std::string text = win32::utf16_to_utf8_lossy(std::wstring_view(static_cast<const wchar_t*>(value), units));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return std::string(core::trim_unicode_white_space(text));
}

}  // namespace

Result<std::vector<std::string>, std::string> WindowsFileVersionSource::read_file_version(
    const std::filesystem::path& path) const {
  const std::string shown = core::path_utf8_lossy(path);
  const std::wstring name = core::win32::system_path(path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(name.c_str(), &ignored);
  if (size == 0) return unexpected("no version resource on " + shown + " (GetLastError via size=0)");
  std::vector<unsigned char> block(size, 0);
  if (!::GetFileVersionInfoW(name.c_str(), 0, size, block.data())) {
    return unexpected("GetFileVersionInfoW failed for " + shown);
  }
  const std::vector<Translation> translations = translations_of(block);
  std::vector<std::string> versions;
  for (const wchar_t* key : {L"ProductVersion", L"FileVersion"}) {
    for (const Translation& translation : translations) {
      std::string text = string_of(block, translation, key);
      if (!text.empty() && std::find(versions.begin(), versions.end(), text) == versions.end()) {
        versions.push_back(std::move(text));
      }
    }
  }
  if (versions.empty()) return unexpected("version resource present but no ProductVersion/FileVersion string on " + shown);
  return versions;
}

const FileVersionSource& system_file_version_source() {
  static const WindowsFileVersionSource source;
  return source;
}

}  // namespace telvo::platform
