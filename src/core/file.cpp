// What core/file.hpp does the same way on every system.
#include "core/file.hpp"

#include <utility>

#include "core/file_layer_detail.hpp"
#include "core/file_publish.hpp"
#include "core/fs.hpp"

namespace telvo::core {

namespace fs = std::filesystem;

File::File(File&& other) noexcept : fd_(other.release()) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

File::~File() { (void)close(); }

int File::release() { return std::exchange(fd_, -1); }

IoError not_regular_file(const fs::path& path) {
  return IoError::of(IoErrc::NotRegular, detail::path_text(path) + " is not a regular file");
}

// The file layer reports the part below a second as 0 to 999,999,999 nanoseconds, also before 1970.
std::int64_t unix_milliseconds(FileStamp stamp) { return stamp.seconds * 1000 + stamp.nanoseconds / 1'000'000; }

Result<std::string, IoError> read_up_to(File& file, std::uint64_t limit) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < limit) {
    const std::uint64_t room = limit - bytes.size();
    const std::size_t want = room < sizeof buffer ? static_cast<std::size_t>(room) : sizeof buffer;
    TELVO_TRY(const std::size_t n, file.read_some(std::span<char>(buffer, want)));
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

Result<void, IoError> write_new_file_flushed(const fs::path& path, std::string_view contents,
                                             std::uint32_t permissions) {
  TELVO_TRY_VOID(write_durable_file(
      {path, contents, std::nullopt, TemporaryClaim::Exclusive, Publication::KeepTemporary, false, permissions}));
  return {};
}

Result<std::uint64_t, IoError> copy_file_contents(File& from, File& to) {
  TELVO_TRY(const std::optional<std::uint64_t> in_kernel,
            detail::observed(detail::descriptor_event(FileChange::Write, to.descriptor()),
                             [&] { return detail::copy_in_kernel(from, to); }));
  if (in_kernel) return *in_kernel;
  std::uint64_t total = 0;
  char buffer[65536];
  for (;;) {
    TELVO_TRY(const std::size_t n, from.read_some(buffer));
    if (n == 0) return total;
    TELVO_TRY_VOID(to.write_all(std::string_view(buffer, n)));
    total += n;
  }
}

}  // namespace telvo::core
