#include "acquisition/common/hashed_copy.hpp"

#include <unistd.h>

#include <cerrno>
#include <span>
#include <vector>

#include "core/sha256.hpp"

namespace telvo::acquisition {

Result<std::pair<std::string, std::uint64_t>, int> copy_hashing_and_close(int in, int out) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  core::Sha256 digest;
  std::uint64_t count = 0;
  int failure = 0;
  while (failure == 0) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno != EINTR) failure = errno;
      continue;
    }
    if (got == 0) break;
    std::size_t written = 0;
    while (failure == 0 && written < static_cast<std::size_t>(got)) {
      const ssize_t put = ::write(out, buffer.data() + written, static_cast<std::size_t>(got) - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) failure = put < 0 ? errno : EIO;
      else written += static_cast<std::size_t>(put);
    }
    digest.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    count += static_cast<std::uint64_t>(got);
  }
  if (failure == 0 && ::fsync(out) != 0) failure = errno;
  if (::close(out) != 0 && failure == 0) failure = errno;
  if (failure != 0) return unexpected(failure);
  return std::pair{std::string(core::kSha256Prefix) + digest.finish_hex(), count};
}

}  // namespace telvo::acquisition
