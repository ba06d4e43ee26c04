// The version texts of a program file, as the editor checks read them: FileVersionSource is the
// interface. Windows keeps them in the program's version resource, which
// WindowsFileVersionSource reads (`GetFileVersionInfoW`, `VerQueryValueW`): the ProductVersion
// texts of every translation of the resource, then the FileVersion texts, without repeats. On
// Linux a Unity editor installed the way Unity Hub lays editors out there
// (<editors root>/<version>/Editor/Unity) carries none, so the stand-in InstallFolderVersionSource
// reads the version from the name of the install folder: the folder above "Editor", or the
// program's own folder.
//
// Sources hold no state; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::platform {

class FileVersionSource {
 public:
  virtual ~FileVersionSource() = default;
  // A non-empty list of distinct version texts in reading order, or an error message.
  virtual Result<std::vector<std::string>, std::string> read_file_version(const std::filesystem::path& path) const = 0;
};

class InstallFolderVersionSource final : public FileVersionSource {
 public:
  // [name of the install folder]; "no version resource on <path> ..." when the program has no
  // such folder (a bare name, or a folder named "Editor" at the root).
  Result<std::vector<std::string>, std::string> read_file_version(const std::filesystem::path& path) const override;
};

class WindowsFileVersionSource final : public FileVersionSource {
 public:
  // "no version resource on <path> ...", "GetFileVersionInfoW failed for <path>" or "version
  // resource present but no ProductVersion/FileVersion string on <path>" when there is none.
  Result<std::vector<std::string>, std::string> read_file_version(const std::filesystem::path& path) const override;
};

// The one shared instance of this system's source.
const FileVersionSource& system_file_version_source();

}  // namespace telvo::platform
