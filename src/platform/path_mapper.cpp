#include "platform/path_mapper.hpp"

#include "core/ascii.hpp"
#include "core/utf16.hpp"

namespace telvo::platform {
namespace {

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool is_drive_path(std::string_view text) {
  return text.size() >= 3 && core::is_alpha(text[0]) && text[1] == ':' && is_windows_separator(text[2]);
}

std::optional<std::filesystem::path> PathMapper::to_native(std::string_view text) const {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path out;
  std::string_view rest;
  if (is_drive_path(text) && drive_root_) {
    char letter = text[0];
    letter = core::ascii_upper(letter);
    out = *drive_root_ / core::path_from_utf8(std::string(1, letter));
    rest = text.substr(3);
  } else if (const std::size_t root = native_root_length(text); root > 0) {
    std::string native_root(text.substr(0, root));
    native_root.back() = static_cast<char>(std::filesystem::path::preferred_separator);
    out = core::path_from_utf8(native_root);
    rest = text.substr(root);
  } else {
    return std::nullopt;
  }
  // A POSIX text separates with '/' alone; a drive text with either separator.
  const bool posix = text.front() == '/';
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !(posix ? rest[end] == '/' : is_windows_separator(rest[end]))) ++end;
    std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out /= core::path_from_utf8(std::string(part));
  }
  return out;
}

std::string join_path_text(std::string_view base, std::string_view name) {
  if (base.empty()) return std::string(name);
  std::string out(base);
  if (!is_windows_separator(out.back())) out += base.front() == '/' ? '/' : '\\';
  out += name;
  return out;
}

std::string path_text(const std::filesystem::path& path) { return core::path_utf8_lossy(path); }

}  // namespace telvo::platform
