#include "acquisition/common/hashed_copy.hpp"

#include <vector>

#include "core/sha256.hpp"

namespace telvo::acquisition {

Result<std::pair<std::string, std::uint64_t>, core::IoError> copy_hashing_and_close(core::File& in, core::File out) {
  std::vector<char> buffer(std::size_t{1} << 20);
  core::HashControl control;
  control.buffer = buffer;
  auto copied = [&]() -> Result<core::FileDigest, core::IoError> {
    TELVO_TRY(core::FileDigest digest, core::copy_hashing(in, out, control));
    TELVO_TRY_VOID(out.sync());
    return digest;
  }();
  auto closed = out.close();
  if (!copied) return unexpected(std::move(copied).error());
  if (!closed) return unexpected(std::move(closed).error());
  return std::pair{copied->content_hash(), copied->bytes};
}

}  // namespace telvo::acquisition
