// The entries of an open folder listing, for the file layer's Linux code: every entry but "." and
// "..", in the order the system lists them, each with the type the listing tells (none when it
// tells none, and the caller asks the entry itself). Included by core's *_posix.cpp files only.
#pragma once

#include <dirent.h>

#include <functional>
#include <optional>
#include <string_view>

#include "core/file.hpp"
#include "core/file_descriptor_posix.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core {

// Reads `listing` to its end, handing each entry to `each`, and closes it; the error is the one
// reading reported, after the entries read before it were handed on.
Result<void, IoError> read_listing(posix::UniqueDirectory listing,
                                   const std::function<void(std::string_view, std::optional<EntryType>)>& each);

}  // namespace telvo::core
