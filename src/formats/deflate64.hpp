// A streaming decoder of Deflate64 ("enhanced deflate", ZIP method 9): deflate with a 64 KiB
// window, length code 285 standing for 3 plus 16 extra bits, and the distance codes 30 and 31.
// libzip hands out the raw compressed bytes of such entries; this decoder turns them into content.
//
// The decoder pulls compressed bytes from a source callable and hands out content in pieces of
// the caller's size, keeping only its window (64 KiB) and one input buffer, so memory does not
// grow with the entry. Any malformation (bad block type, bad code lengths, a distance reaching
// before the start, a stream that ends early) is an InflateErrc::BadData error. One object per
// stream, used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace telvo::formats {

enum class InflateErrc { BadData, SourceFailed };

struct InflateError {
  InflateErrc kind = InflateErrc::BadData;
  std::string message;
};

class Deflate64Inflater {
 public:
  // Fills the span with compressed bytes and gives how many it wrote; 0 means the end of the
  // compressed data. An error is passed on as SourceFailed.
  using Source = std::function<Result<std::size_t, std::string>(std::span<std::uint8_t>)>;

  explicit Deflate64Inflater(Source source);
  ~Deflate64Inflater();
  Deflate64Inflater(const Deflate64Inflater&) = delete;
  Deflate64Inflater& operator=(const Deflate64Inflater&) = delete;

  // Writes up to out.size() bytes of content; 0 once the final block has ended.
  Result<std::size_t, InflateError> read(std::span<std::uint8_t> out);

  // Content bytes handed out so far.
  std::uint64_t total_out() const { return total_out_; }

  struct Huffman;  // decoding table of one code (deflate64.cpp)

 private:
  enum class Mode { BlockHeader, Stored, Codes, Done };

  Result<void, InflateError> refill();
  Result<std::uint32_t, InflateError> bits(unsigned count);
  Result<int, InflateError> decode(const Huffman& code);
  Result<void, InflateError> start_block();
  Result<void, InflateError> read_dynamic_tables();
  Result<std::size_t, InflateError> copy_stored(std::span<std::uint8_t> out);
  Result<std::size_t, InflateError> run_codes(std::span<std::uint8_t> out);
  std::size_t copy_match(std::span<std::uint8_t> out);
  void put(std::uint8_t byte, std::uint8_t* out);

  Source source_;
  std::vector<std::uint8_t> input_;
  std::size_t in_pos_ = 0;
  std::size_t in_end_ = 0;
  bool source_ended_ = false;
  std::uint64_t bit_buffer_ = 0;
  unsigned bit_count_ = 0;

  std::vector<std::uint8_t> window_;
  std::uint32_t window_pos_ = 0;
  std::uint64_t total_out_ = 0;

  Mode mode_ = Mode::BlockHeader;
  bool final_block_ = false;
  std::uint32_t stored_left_ = 0;
  std::uint32_t match_left_ = 0;
  std::uint32_t match_distance_ = 0;
  Huffman* literals_ = nullptr;
  Huffman* distances_ = nullptr;
};

}  // namespace telvo::formats
