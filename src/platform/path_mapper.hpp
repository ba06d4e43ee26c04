// Windows path texts and this machine's files.
//
// The detectors keep their candidate locations as the texts the Windows product uses
// ("C:\Program Files\Unity Hub\Unity Hub.exe") and report them as such; only the existence
// checks go through `PathMapper`. Drive paths map below a drive root when one is given
// ("X:\a\b" -> <root>/X/a/b, used by test machines and a Wine-style tree). Otherwise native
// absolute paths map to themselves: on Linux those that begin with '/' ("/opt/unityhub/unityhub"),
// so a drive path is simply not found there; on Windows drive paths ("C:\a", "c:/a"). Relative
// texts, UNC paths, texts with a NUL or a ".." component map to nothing: a candidate is never
// resolved against the working directory or a network share.
//
// Immutable; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace telvo::platform {

class PathMapper {
 public:
  PathMapper() = default;
  explicit PathMapper(std::filesystem::path drive_root) : drive_root_(std::move(drive_root)) {}

  std::optional<std::filesystem::path> to_native(std::string_view text) const;
  const std::optional<std::filesystem::path>& drive_root() const { return drive_root_; }

 private:
  std::optional<std::filesystem::path> drive_root_;
};

// Whether the text begins with a drive letter, a colon and a separator ("C:\", "d:/").
bool is_drive_path(std::string_view text);

// The length of the native root that begins the text: 1 for "/" on Linux, 3 for a drive path on
// Windows; 0 when it begins with none.
std::size_t native_root_length(std::string_view text);

// Path joining on texts: a separator between base and name unless the base already ends with
// one ('\' or '/'), and the name alone for an empty base. The separator is '/' for a base that
// begins with '/', '\' for any other.
std::string join_path_text(std::string_view base, std::string_view name);

// A native path as text: its bytes as UTF-8, ill-formed sequences as U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace telvo::platform
