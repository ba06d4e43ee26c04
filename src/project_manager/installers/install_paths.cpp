#include "project_manager/installers/install_paths.hpp"

#include <string>

#include "core/ascii.hpp"
#include "core/file.hpp"

namespace telvo::project_manager {

bool check_install_location(const std::filesystem::path& path) {
  if (!path.is_absolute()) return false;
  std::filesystem::path item = path;
  for (;;) {
    auto status = core::link_status(item);
    if (status.has_value()) {
      if (status->type != core::EntryType::Directory) return false;
    } else if (!status.error().is_not_found()) {
      return false;
    }
    std::filesystem::path parent = item.parent_path();
    if (parent == item || parent.empty()) return true;
    item = std::move(parent);
  }
}

namespace {

std::string_view without_trailing(std::string_view text, char separator) {
  while (!text.empty() && text.back() == separator) text.remove_suffix(1);
  return text;
}

std::string windows_form(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  out.resize(without_trailing(out, '\\').size());
  return out;
}

}  // namespace

bool windows_paths_equal(std::string_view a, std::string_view b) {
  if (a.starts_with('/') || b.starts_with('/')) return without_trailing(a, '/') == without_trailing(b, '/');
  const std::string left = windows_form(a);
  const std::string right = windows_form(b);
  if (left.size() != right.size()) return false;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (core::ascii_lower(left[i]) != core::ascii_lower(right[i])) return false;
  }
  return true;
}

}  // namespace telvo::project_manager
