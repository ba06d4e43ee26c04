// Copying a file's bytes into a new file while hashing them, for the copies that must be proven
// against the digest of what was written.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/file.hpp"
#include "core/result.hpp"

namespace telvo::acquisition {

// Copies everything `in` gives into `out` in blocks of 1 MiB, hashing the bytes with SHA-256, then
// flushes and closes `out` (`in` stays open). Gives the digest text ("sha256:" + hex) and the byte
// count, or the first failure.
Result<std::pair<std::string, std::uint64_t>, core::IoError> copy_hashing_and_close(core::File& in, core::File out);

}  // namespace telvo::acquisition
