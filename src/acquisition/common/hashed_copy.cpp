#include "acquisition/common/hashed_copy.hpp"

#include <cerrno>
#include <vector>

#include "core/sha256.hpp"

namespace telvo::acquisition {

namespace {

int errno_of(const core::IoError& error) { return error.os_code != 0 ? error.os_code : EIO; }

}  // namespace

Result<std::pair<std::string, std::uint64_t>, int> copy_hashing_and_close(core::File& in, core::File out) {
  std::vector<char> buffer(std::size_t{1} << 20);
  core::Sha256 digest;
  std::uint64_t count = 0;
  auto copied = [&]() -> Result<void, core::IoError> {
    for (;;) {
      TELVO_TRY(const std::size_t got, in.read_some(buffer));
      if (got == 0) break;
      const std::string_view piece(buffer.data(), got);
      TELVO_TRY_VOID(out.write_all(piece));
      digest.update(piece);
      count += got;
    }
    return out.sync();
  }();
  auto closed = out.close();
  if (!copied) return unexpected(errno_of(copied.error()));
  if (!closed) return unexpected(errno_of(closed.error()));
  return std::pair{std::string(core::kSha256Prefix) + digest.finish_hex(), count};
}

}  // namespace telvo::acquisition
