#include "support/path_spellings.hpp"

#include "support/system_limits.hpp"

namespace telvo::testing {

namespace fs = std::filesystem;

PathSpellings spellings_of(const fs::path& path, const fs::path& scratch) {
  PathSpellings out;
  const bool folder = fs::is_directory(path);
  const fs::path parent = path.parent_path();
  out.spellings.push_back({"as it stands", path});
  if (folder) {
    fs::path::string_type trailing = path.native();
    trailing.push_back(fs::path::preferred_separator);
    out.spellings.push_back({"a trailing separator", fs::path(trailing)});
  }
  out.spellings.push_back({"a '.' component", parent / "." / path.filename()});
  out.spellings.push_back({"a '..' detour", parent / ".." / parent.filename() / path.filename()});
  if (can_make_symlinks()) {
    const fs::path link = scratch / (path.filename().native() + fs::path("-link").native());
    if (folder) {
      fs::create_directory_symlink(path, link);
    } else {
      fs::create_symlink(path, link);
    }
    out.spellings.push_back({"a link to it", link});
  } else {
    out.not_made = std::string("a link to it (") + kNoSymlinksReason + ")";
  }
  add_system_spellings(path, out);
  return out;
}

}  // namespace telvo::testing
