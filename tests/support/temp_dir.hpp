// A fresh directory under the system temporary area, removed with its contents when the object
// goes out of scope (links in it removed as links, read-only content too). Tests use it for real
// SQLite files and file trees.
#pragma once

#include <filesystem>
#include <string>

namespace telvo::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace telvo::testing
