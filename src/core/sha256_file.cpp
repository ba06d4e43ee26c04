// Digests of files, read through core's file handle.
#include <vector>

#include "core/file.hpp"
#include "core/sha256.hpp"

namespace telvo::core {

Result<FileDigest, IoError> hash_file(File& file, const HashControl& control) {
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
    TELVO_TRY(const std::size_t n, file.read_some(buffer));
    if (n == 0) break;
    h.update(std::string_view(buffer.data(), n));
    result.bytes += n;
    if (control.progress) control.progress(result.bytes);
  }
  result.digest = h.finish();
  return result;
}

Result<FileDigest, IoError> sha256_file(const std::filesystem::path& path) {
  TELVO_TRY(File file, open_regular_file(path));
  return hash_file(file);
}

}  // namespace telvo::core
