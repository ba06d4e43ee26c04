#include <windows.h>

#include <stdexcept>
#include <string>

#include "support/path_spellings.hpp"

namespace telvo::testing {

namespace fs = std::filesystem;

namespace {

std::wstring with_case(std::wstring text, bool upper) {
  if (!text.empty()) {
    (upper ? ::CharUpperBuffW : ::CharLowerBuffW)(text.data(), static_cast<DWORD>(text.size()));
  }
  return text;
}

// The 8.3 short form of `text`; empty when the file system gives none.
std::wstring short_form(const std::wstring& text) {
  std::wstring out(MAX_PATH, L'\0');
  DWORD length = ::GetShortPathNameW(text.c_str(), out.data(), static_cast<DWORD>(out.size()));
  if (length >= out.size()) {
    out.resize(length);
    length = ::GetShortPathNameW(text.c_str(), out.data(), static_cast<DWORD>(out.size()));
  }
  if (length == 0 || length >= out.size()) return {};
  out.resize(length);
  return out;
}

}  // namespace

void add_system_spellings(const fs::path& path, PathSpellings& out) {
  std::wstring text = path.native();
  for (wchar_t& c : text) {
    if (c == L'/') c = L'\\';
  }
  if (text.size() < 3 || text[1] != L':' || text[2] != L'\\') {
    throw std::runtime_error("spellings_of wants a drive path: " + path.string());
  }
  out.spellings.push_back({"upper case", with_case(text, true)});
  out.spellings.push_back({"lower case", with_case(text, false)});
  std::wstring drive = text;
  drive[0] = static_cast<wchar_t>(::towlower(drive[0]));
  out.spellings.push_back({"a lower-case drive letter", drive});
  out.spellings.push_back({"a trailing dot", text + L".", false});
  out.spellings.push_back({"a trailing space", text + L" ", false});
  out.spellings.push_back({"the \\\\?\\ prefix", L"\\\\?\\" + text});
  std::wstring mixed = text;
  std::size_t separators = 0;
  for (wchar_t& c : mixed) {
    if (c == L'\\' && separators++ % 2 == 1) c = L'/';
  }
  out.spellings.push_back({"mixed separators", mixed});
  const std::wstring shortened = short_form(text);
  if (!shortened.empty() && ::CompareStringOrdinal(shortened.c_str(), -1, text.c_str(), -1, TRUE) != CSTR_EQUAL) {
    out.spellings.push_back({"8.3 short names", shortened});
  } else {
    out.not_made += std::string(out.not_made.empty() ? "" : "; ") +
                    "8.3 short names (this file system gives " + path.string() + " none)";
  }
}

std::optional<std::string> short_name_of(const fs::path& path) {
  const std::wstring shortened = short_form(path.native());
  if (shortened.empty()) return std::nullopt;
  const fs::path name = fs::path(shortened).filename();
  if (::CompareStringOrdinal(name.c_str(), -1, path.filename().c_str(), -1, TRUE) == CSTR_EQUAL) return std::nullopt;
  return name.string();
}

}  // namespace telvo::testing
