// Looking entries up from a folder held open, so that many entries below one folder are looked at
// without walking the whole path for each. Part of the file layer (core/file.hpp).
//
// The folder is opened without following a link at its end: a link or anything but a folder
// there is an error (ENOTDIR or ELOOP); none when nothing is there. Linux only: elsewhere these
// fail with IoErrc::InvalidInput and callers take whole paths. Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

// The folder a whole path names.
Result<std::optional<File>, IoError> open_lookup_folder_if_present(std::string_view utf8_path);
// link_status_if_present of `utf8_relative` (a name, or names joined by "/" whose folders are
// followed as the system finds them) below a folder opened by the above.
Result<std::optional<FileStatus>, IoError> link_status_in_if_present(const File& folder, std::string_view utf8_relative);
// Each entry of a folder opened by the above, but "." and "..": its name (valid during the call)
// and its type as the listing tells it (none: the file system does not say).
Result<void, IoError> for_each_entry_in(const File& folder,
                                        const std::function<void(std::string_view, std::optional<EntryType>)>& each);

}  // namespace telvo::core
