// Digests of files, read through core's file handle.
#include <vector>

#include "core/file.hpp"
#include "core/sha256.hpp"

namespace telvo::core {

namespace {

// Reads `from` to its end, handing each piece to `copy` (when there is one) before hashing it.
Result<FileDigest, IoError> hash_through(File& from, File* copy, const HashControl& control) {
  std::vector<char> own;
  std::span<char> buffer = control.buffer;
  if (buffer.empty()) {
    own.resize(65536);
    buffer = own;
  }
  Sha256 h;
  FileDigest result;
  for (;;) {
    if (control.cancelled && control.cancelled()) {
      return unexpected(IoError::of(IoErrc::Cancelled, "hashing cancelled"));
    }
    TELVO_TRY(const std::size_t n, from.read_some(buffer));
    if (n == 0) break;
    const std::string_view piece(buffer.data(), n);
    if (copy != nullptr) TELVO_TRY_VOID(copy->write_all(piece));
    h.update(piece);
    result.bytes += n;
    if (control.progress) control.progress(result.bytes);
  }
  result.digest = h.finish();
  return result;
}

}  // namespace

Result<FileDigest, IoError> hash_file(File& file, const HashControl& control) {
  return hash_through(file, nullptr, control);
}

Result<FileDigest, IoError> copy_hashing(File& from, File& to, const HashControl& control) {
  return hash_through(from, &to, control);
}

Result<FileDigest, IoError> sha256_file(const std::filesystem::path& path) {
  return sha256_file(path, LinkPolicy::Follow);
}

Result<FileDigest, IoError> sha256_file(const std::filesystem::path& path, LinkPolicy links) {
  TELVO_TRY(File file, open_regular_file(path, links));
  return hash_file(file);
}

}  // namespace telvo::core
