// The whole contents of a folder as one text, for tests that show nothing was written or removed
// there: equal texts before and after an operation.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace telvo::testing {

// One line per entry below `root` (links not followed), sorted: the relative path, then "/" for
// a folder, " -> " and the target for a link, or "=" and the bytes of a file.
inline std::string folder_tree_text(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> lines;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    std::string line = it->path().lexically_relative(root).string();
    if (it->is_symlink()) {
      line += " -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      line += "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      line += "=" + std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    lines.push_back(std::move(line));
  }
  if (error) lines.push_back("<unreadable: " + error.message() + ">");
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace telvo::testing
