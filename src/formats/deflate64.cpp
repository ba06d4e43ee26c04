#include "formats/deflate64.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace telvo::formats {

// Canonical Huffman code: counts and sorted symbols for the bit-by-bit path, plus a table of
// the codes up to kFastBits long indexed by the next input bits (least significant first).
struct Deflate64Inflater::Huffman {
  static constexpr unsigned kFastBits = 10;
  std::array<std::uint16_t, 16> counts{};
  std::array<std::uint16_t, 288> symbols{};
  // symbol << 4 | length; 0 where the code is longer than kFastBits or unused.
  std::array<std::uint16_t, 1u << kFastBits> fast{};
  bool empty = true;
};

namespace {

using Huffman = Deflate64Inflater::Huffman;

constexpr std::size_t kInputSize = 65536;
constexpr std::uint32_t kWindowSize = 65536;  // a power of two: positions wrap with a mask
constexpr unsigned kMaxBits = 15;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 3};
// Deflate64: code 285 carries 16 extra bits on top of 3 (deflate has 258 with none).
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1,
                                                       1, 1, 2, 2, 2, 2, 3, 3, 3, 3,
                                                       4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,
                                                         3,  3,  4,  4,  5,  5,  6,  6,
                                                         7,  7,  8,  8,  9,  9,  10, 10,
                                                         11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

InflateError bad(std::string message) { return InflateError{InflateErrc::BadData, std::move(message)}; }

std::uint32_t reverse_bits(std::uint32_t code, unsigned length) {
  std::uint32_t out = 0;
  for (unsigned i = 0; i < length; ++i) {
    out = (out << 1) | (code & 1u);
    code >>= 1;
  }
  return out;
}

// Builds the code of `lengths`. An over-subscribed set is refused; an incomplete one only when
// it is more than the single one-bit code that a block with one distance may use. All lengths
// zero give an empty code, which fails only when a symbol is decoded with it.
Result<void, InflateError> build(Huffman& h, std::span<const std::uint8_t> lengths,
                                 bool allow_single) {
  h = Huffman{};
  for (std::uint8_t len : lengths) ++h.counts[len];
  h.counts[0] = 0;
  int left = 1;
  unsigned max_len = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.counts[len];
    if (left < 0) return unexpected(bad("over-subscribed code lengths"));
    if (h.counts[len] != 0) max_len = len;
  }
  if (max_len == 0) return {};
  if (left > 0 && !(allow_single && max_len == 1)) {
    return unexpected(bad("incomplete code lengths"));
  }
  h.empty = false;
  std::array<std::uint16_t, 16> offsets{};
  for (unsigned len = 1; len < kMaxBits; ++len) {
    offsets[len + 1] = static_cast<std::uint16_t>(offsets[len] + h.counts[len]);
  }
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) h.symbols[offsets[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  // Canonical codes in order of (length, symbol), entered into the fast table bit-reversed.
  std::uint32_t code = 0;
  std::size_t index = 0;
  for (unsigned len = 1; len <= Huffman::kFastBits; ++len) {
    for (unsigned k = 0; k < h.counts[len]; ++k, ++index, ++code) {
      const std::uint32_t reversed = reverse_bits(code, len);
      const auto entry = static_cast<std::uint16_t>(h.symbols[index] << 4 | len);
      for (std::uint32_t slot = reversed; slot < h.fast.size(); slot += 1u << len) {
        h.fast[slot] = entry;
      }
    }
    code <<= 1;
  }
  return {};
}

const Huffman& fixed_literals() {
  static const Huffman table = [] {
    std::array<std::uint8_t, 288> lengths{};
    std::fill(lengths.begin(), lengths.begin() + 144, 8);
    std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
    std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
    std::fill(lengths.begin() + 280, lengths.end(), 8);
    Huffman h;
    (void)build(h, lengths, false);
    return h;
  }();
  return table;
}

const Huffman& fixed_distances() {
  static const Huffman table = [] {
    std::array<std::uint8_t, 32> lengths{};
    lengths.fill(5);
    Huffman h;
    (void)build(h, lengths, false);
    return h;
  }();
  return table;
}

}  // namespace

Deflate64Inflater::Deflate64Inflater(Source source)
    : source_(std::move(source)),
      input_(kInputSize),
      window_(kWindowSize),
      literals_(new Huffman),
      distances_(new Huffman) {}

Deflate64Inflater::~Deflate64Inflater() {
  delete literals_;
  delete distances_;
}

Result<void, InflateError> Deflate64Inflater::refill() {
  while (bit_count_ <= 56) {
    if (in_pos_ == in_end_) {
      if (source_ended_) return {};
      auto got = source_(std::span<std::uint8_t>(input_.data(), input_.size()));
      if (!got) return unexpected(InflateError{InflateErrc::SourceFailed, got.error()});
      in_pos_ = 0;
      in_end_ = std::min(*got, input_.size());
      if (in_end_ == 0) {
        source_ended_ = true;
        return {};
      }
    }
    bit_buffer_ |= static_cast<std::uint64_t>(input_[in_pos_++]) << bit_count_;
    bit_count_ += 8;
  }
  return {};
}

Result<std::uint32_t, InflateError> Deflate64Inflater::bits(unsigned count) {
  if (bit_count_ < count) {
    TELVO_TRY_VOID(refill());
    if (bit_count_ < count) return unexpected(bad("compressed data ends early"));
  }
  const auto value = static_cast<std::uint32_t>(bit_buffer_ & ((std::uint64_t{1} << count) - 1));
  bit_buffer_ >>= count;
  bit_count_ -= count;
  return value;
}

Result<int, InflateError> Deflate64Inflater::decode(const Huffman& h) {
  if (h.empty) return unexpected(bad("symbol of an empty code"));
  if (bit_count_ < kMaxBits) TELVO_TRY_VOID(refill());
  const std::uint16_t entry = h.fast[bit_buffer_ & ((1u << Huffman::kFastBits) - 1)];
  const unsigned length = entry & 15u;
  if (length != 0 && length <= bit_count_) {
    bit_buffer_ >>= length;
    bit_count_ -= length;
    return static_cast<int>(entry >> 4);
  }
  // Longer codes: one bit at a time, canonical order.
  int code = 0;
  int first = 0;
  int index = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    if (bit_count_ == 0) return unexpected(bad("compressed data ends early"));
    code |= static_cast<int>(bit_buffer_ & 1u);
    bit_buffer_ >>= 1;
    --bit_count_;
    const int count = h.counts[len];
    if (code - count < first) return static_cast<int>(h.symbols[index + (code - first)]);
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return unexpected(bad("invalid Huffman code"));
}

Result<void, InflateError> Deflate64Inflater::start_block() {
  TELVO_TRY(const std::uint32_t final_bit, bits(1));
  TELVO_TRY(const std::uint32_t type, bits(2));
  final_block_ = final_bit != 0;
  switch (type) {
    case 0: {
      const unsigned drop = bit_count_ % 8;
      bit_buffer_ >>= drop;
      bit_count_ -= drop;
      TELVO_TRY(const std::uint32_t length, bits(16));
      TELVO_TRY(const std::uint32_t complement, bits(16));
      if ((length ^ 0xFFFFu) != complement) return unexpected(bad("stored block length check"));
      stored_left_ = length;
      mode_ = Mode::Stored;
      return {};
    }
    case 1:
      *literals_ = fixed_literals();
      *distances_ = fixed_distances();
      mode_ = Mode::Codes;
      return {};
    case 2:
      TELVO_TRY_VOID(read_dynamic_tables());
      mode_ = Mode::Codes;
      return {};
    default:
      return unexpected(bad("invalid block type"));
  }
}

Result<void, InflateError> Deflate64Inflater::read_dynamic_tables() {
  TELVO_TRY(const std::uint32_t hlit, bits(5));
  TELVO_TRY(const std::uint32_t hdist, bits(5));
  TELVO_TRY(const std::uint32_t hclen, bits(4));
  const std::uint32_t literal_count = hlit + 257;
  const std::uint32_t distance_count = hdist + 1;
  if (literal_count > 286) return unexpected(bad("too many length or literal codes"));

  std::array<std::uint8_t, 19> code_lengths{};
  for (std::uint32_t i = 0; i < hclen + 4; ++i) {
    TELVO_TRY(const std::uint32_t len, bits(3));
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(len);
  }
  Huffman length_code;
  TELVO_TRY_VOID(build(length_code, code_lengths, false));

  std::array<std::uint8_t, 286 + 32> lengths{};
  std::uint32_t filled = 0;
  while (filled < literal_count + distance_count) {
    TELVO_TRY(const int symbol, decode(length_code));
    if (symbol < 16) {
      lengths[filled++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat = 0;
    if (symbol == 16) {
      if (filled == 0) return unexpected(bad("repeat without a previous length"));
      value = lengths[filled - 1];
      TELVO_TRY(const std::uint32_t extra, bits(2));
      repeat = 3 + extra;
    } else if (symbol == 17) {
      TELVO_TRY(const std::uint32_t extra, bits(3));
      repeat = 3 + extra;
    } else {
      TELVO_TRY(const std::uint32_t extra, bits(7));
      repeat = 11 + extra;
    }
    if (filled + repeat > literal_count + distance_count) {
      return unexpected(bad("code lengths repeat past the end"));
    }
    std::fill_n(lengths.begin() + filled, repeat, value);
    filled += repeat;
  }
  if (lengths[256] == 0) return unexpected(bad("no end-of-block code"));
  TELVO_TRY_VOID(build(*literals_, std::span(lengths.data(), literal_count), true));
  TELVO_TRY_VOID(build(*distances_, std::span(lengths.data() + literal_count, distance_count), true));
  return {};
}

void Deflate64Inflater::put(std::uint8_t byte, std::uint8_t* out) {
  *out = byte;
  window_[window_pos_] = byte;
  window_pos_ = (window_pos_ + 1) & (kWindowSize - 1);
  ++total_out_;
}

std::size_t Deflate64Inflater::copy_match(std::span<std::uint8_t> out) {
  const std::size_t n = std::min<std::size_t>(match_left_, out.size());
  std::uint32_t from = (window_pos_ - match_distance_) & (kWindowSize - 1);
  for (std::size_t i = 0; i < n; ++i) {
    put(window_[from], &out[i]);
    from = (from + 1) & (kWindowSize - 1);
  }
  match_left_ -= static_cast<std::uint32_t>(n);
  return n;
}

Result<std::size_t, InflateError> Deflate64Inflater::copy_stored(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  while (n < out.size() && stored_left_ > 0) {
    // Whole bytes already in the bit buffer precede the rest of the input buffer.
    if (bit_count_ >= 8) {
      put(static_cast<std::uint8_t>(bit_buffer_ & 0xFF), &out[n++]);
      bit_buffer_ >>= 8;
      bit_count_ -= 8;
      --stored_left_;
      continue;
    }
    if (in_pos_ == in_end_) {
      TELVO_TRY_VOID(refill());
      if (bit_count_ < 8) return unexpected(bad("compressed data ends early"));
      continue;
    }
    const std::size_t take = std::min({out.size() - n, static_cast<std::size_t>(stored_left_),
                                       in_end_ - in_pos_});
    for (std::size_t i = 0; i < take; ++i) put(input_[in_pos_ + i], &out[n + i]);
    in_pos_ += take;
    n += take;
    stored_left_ -= static_cast<std::uint32_t>(take);
  }
  if (stored_left_ == 0) mode_ = Mode::BlockHeader;
  return n;
}

Result<std::size_t, InflateError> Deflate64Inflater::run_codes(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  while (n < out.size()) {
    if (match_left_ > 0) {
      n += copy_match(out.subspan(n));
      continue;
    }
    TELVO_TRY(const int symbol, decode(*literals_));
    if (symbol < 256) {
      put(static_cast<std::uint8_t>(symbol), &out[n++]);
      continue;
    }
    if (symbol == 256) {
      mode_ = Mode::BlockHeader;
      return n;
    }
    const int length_index = symbol - 257;
    if (length_index >= static_cast<int>(kLengthBase.size())) {
      return unexpected(bad("invalid length code"));
    }
    TELVO_TRY(const std::uint32_t length_extra, bits(kLengthExtra[length_index]));
    TELVO_TRY(const int distance_symbol, decode(*distances_));
    if (distance_symbol >= static_cast<int>(kDistanceBase.size())) {
      return unexpected(bad("invalid distance code"));
    }
    TELVO_TRY(const std::uint32_t distance_extra, bits(kDistanceExtra[distance_symbol]));
    const std::uint32_t distance = kDistanceBase[distance_symbol] + distance_extra;
    if (distance > total_out_ || distance > kWindowSize) {
      return unexpected(bad("distance reaches before the start"));
    }
    match_left_ = kLengthBase[length_index] + length_extra;
    match_distance_ = distance;
  }
  return n;
}

Result<std::size_t, InflateError> Deflate64Inflater::read(std::span<std::uint8_t> out) {
  std::size_t n = 0;
  while (n < out.size()) {
    switch (mode_) {
      case Mode::Done:
        return n;
      case Mode::BlockHeader:
        if (final_block_ && match_left_ == 0) {
          mode_ = Mode::Done;
          break;
        }
        TELVO_TRY_VOID(start_block());
        break;
      case Mode::Stored: {
        TELVO_TRY(const std::size_t got, copy_stored(out.subspan(n)));
        n += got;
        break;
      }
      case Mode::Codes: {
        TELVO_TRY(const std::size_t got, run_codes(out.subspan(n)));
        n += got;
        break;
      }
    }
  }
  return n;
}

}  // namespace telvo::formats
