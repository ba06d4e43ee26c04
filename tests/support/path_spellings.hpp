// Other spellings of an existing file or folder, each naming that very entry on this system: the
// texts a user or another program may send for it. The checks that ask whether one path lies in
// another are tested with each (path_spellings.cpp, path_spellings_posix.cpp,
// path_spellings_win32.cpp).
// - Both systems: a "." component, a ".." detour through the parent, a trailing separator (a
//   folder's) and, where links can be made, a link to the entry.
// - Windows besides: the whole path in upper and in lower case, a lower-case drive letter, a
//   trailing dot and a trailing space, the "\\?\" prefix, "/" and "\" mixed, and the 8.3 short
//   name where the file system has made one (the entry's name needs more than 8 characters).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvo::testing {

struct PathSpelling {
  std::string label;
  std::filesystem::path path;
  // Whether the text still names the entry's contents with more names after it: Windows drops a
  // trailing dot or space of the last name only, so "C:\a.\b" is no path into "C:\a".
  bool as_parent = true;
};

struct PathSpellings {
  std::vector<PathSpelling> spellings;  // the first is the path as it stands
  std::string not_made;                 // what this system cannot make here, with why; empty if none
};

// The spellings of `path` (absolute, existing). A link to it is made in `scratch` (an existing
// folder) where links can be made.
PathSpellings spellings_of(const std::filesystem::path& path, const std::filesystem::path& scratch);

// Adds this system's own spellings of `path` (path_spellings_posix.cpp, path_spellings_win32.cpp).
void add_system_spellings(const std::filesystem::path& path, PathSpellings& out);

// The 8.3 short name the file system gives the last name of `path` (existing), when it gives one
// that differs from that name; none on Linux, and where the file system makes none.
std::optional<std::string> short_name_of(const std::filesystem::path& path);

}  // namespace telvo::testing

// Skips the current test at its end, after its other cases ran, when a spelling could not be made.
#define TELVO_SKIP_SPELLINGS_NOT_MADE(spelled) \
  if (!(spelled).not_made.empty()) GTEST_SKIP() << "not run here: " << (spelled).not_made
