#include "formats/zip_read_ahead.hpp"

#include <system_error>
#include <utility>

namespace telvo::formats {
namespace {

// Eight pieces of 256 KiB: a piece stays in the cache between inflating, hashing and writing,
// and the helper stays a few pieces ahead.
constexpr std::size_t kSlots = 8;
constexpr std::size_t kPieceSize = std::size_t{256} << 10;

}  // namespace

ZipReadAhead::ZipReadAhead(ZipArchive& archive, std::span<const PlannedZipEntry> planned,
                           const ZipExtractionLimits& limits, std::uint64_t written)
    : archive_(archive), planned_(planned), limits_(limits), written_(written), slots_(kSlots) {
  for (Slot& slot : slots_) slot.buffer.resize(kPieceSize);
  try {
    helper_ = std::thread([this] { produce(); });
  } catch (const std::system_error&) {
    // No thread to be had: next() reads the pieces on the caller's thread.
  }
}

ZipReadAhead::~ZipReadAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  freed_.notify_one();
  if (helper_.joinable()) helper_.join();
}

bool ZipReadAhead::fill(Slot& slot) {
  slot.error.reset();
  while (entry_ < planned_.size() && planned_[entry_].is_directory) ++entry_;
  if (entry_ == planned_.size()) {
    slot.error = std::string("zip_invalid");  // asked for more than the planned entries hold
    return false;
  }
  if (!stream_) {
    auto opened = ZipEntryStream::open(archive_, planned_[entry_]);
    if (!opened) {
      slot.error = std::move(opened).error();
      return false;
    }
    stream_.emplace(std::move(opened).value());
  }
  auto got = stream_->next(slot.buffer, limits_, written_);
  if (!got) {
    slot.error = std::move(got).error();
    return false;
  }
  slot.piece = Piece{entry_, std::span<const std::uint8_t>(slot.buffer.data(), *got), written_};
  if (*got == 0) {
    stream_.reset();
    ++entry_;
  }
  return true;
}

void ZipReadAhead::produce() {
  while (true) {
    std::uint64_t index = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [this] { return stop_ || produced_ - released_ < slots_.size(); });
      if (stop_) return;
      index = produced_;
    }
    const bool more = fill(slots_[index % slots_.size()]);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++produced_;
      finished_ = !more;
    }
    filled_.notify_one();
    if (!more) return;
  }
}

Result<ZipReadAhead::Piece, std::string> ZipReadAhead::next() {
  std::uint64_t index = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool freed = released_ != taken_;
    released_ = taken_;
    if (freed && helper_.joinable()) freed_.notify_one();
    if (taken_ == produced_) {
      if (finished_) return unexpected(std::string("zip_invalid"));  // read past the end
      if (helper_.joinable()) {
        filled_.wait(lock, [this] { return taken_ < produced_; });
      } else {
        finished_ = !fill(slots_[produced_ % slots_.size()]);
        ++produced_;
      }
    }
    index = taken_++;
  }
  Slot& slot = slots_[index % slots_.size()];
  if (slot.error) return unexpected(*slot.error);
  return slot.piece;
}

}  // namespace telvo::formats
