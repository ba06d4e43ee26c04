// Deflate64 decoding: hand-built streams for the parts that differ from deflate (length code
// 285 with 16 extra bits, distance codes 30 and 31 reaching past 32 KiB), stored blocks, and
// malformed streams.
#include "formats/deflate64.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace telvo::acquisition {
namespace {

// Writes deflate bit fields: values least significant bit first, Huffman codes most
// significant bit first.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) push((value >> i) & 1u);
  }
  void code(std::uint32_t code, unsigned length) {
    for (unsigned i = length; i > 0; --i) push((code >> (i - 1)) & 1u);
  }
  void align() {
    while (count_ % 8 != 0) push(0);
  }
  void byte(std::uint8_t b) { bits(b, 8); }
  // Fixed Huffman code of a literal/length symbol.
  void fixed(unsigned symbol) {
    if (symbol < 144) code(0x30 + symbol, 8);
    else if (symbol < 256) code(0x190 + symbol - 144, 9);
    else if (symbol < 280) code(symbol - 256, 7);
    else code(0xC0 + symbol - 280, 8);
  }
  std::vector<std::uint8_t> bytes() const { return out_; }

 private:
  void push(unsigned bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    out_.back() |= static_cast<std::uint8_t>(bit << (count_ % 8));
    ++count_;
  }
  std::vector<std::uint8_t> out_;
  std::size_t count_ = 0;
};

Result<std::string, formats::InflateError> inflate_all(const std::vector<std::uint8_t>& stream,
                                              std::size_t piece = 7) {
  std::size_t offset = 0;
  formats::Deflate64Inflater inflater([&](std::span<std::uint8_t> into) -> Result<std::size_t, std::string> {
    // Hand the input out in small pieces to cross every refill boundary.
    const std::size_t n = std::min({into.size(), stream.size() - offset, piece});
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
    offset += n;
    return n;
  });
  std::string out;
  std::vector<std::uint8_t> buffer(1000);
  while (true) {
    TELVO_TRY(const std::size_t got, inflater.read(buffer));
    if (got == 0) break;
    out.append(reinterpret_cast<const char*>(buffer.data()), got);
  }
  return out;
}

std::vector<std::uint8_t> stored_block(BitWriter& w, const std::string& data, bool final_block) {
  w.bits(final_block ? 1 : 0, 1);
  w.bits(0, 2);
  w.align();
  w.bits(static_cast<std::uint32_t>(data.size()), 16);
  w.bits(static_cast<std::uint32_t>(data.size()) ^ 0xFFFFu, 16);
  for (const char c : data) w.byte(static_cast<std::uint8_t>(c));
  return w.bytes();
}

TEST(Deflate64Test, LengthCode285TakesSixteenExtraBits) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);  // fixed Huffman
  w.fixed('a');
  w.fixed(285);
  w.bits(1000, 16);  // length 3 + 1000
  w.code(0, 5);      // distance 1
  w.fixed(256);
  const auto out = inflate_all(w.bytes());
  ASSERT_TRUE(out.has_value()) << out.error().message;
  EXPECT_EQ(*out, std::string(1004, 'a'));
}

TEST(Deflate64Test, DistanceCodes30And31ReachPast32KiB) {
  std::string history;
  for (int i = 0; i < 60000; ++i) history.push_back(static_cast<char>('A' + (i * 7 + i / 13) % 26));
  BitWriter w;
  stored_block(w, history.substr(0, 40000), false);
  stored_block(w, history.substr(40000), false);
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed(259);                   // length 5
  w.code(30, 5);
  w.bits(40000 - 32769, 14);      // distance 40000
  w.fixed(259);
  w.code(31, 5);
  w.bits(59000 - 49153, 14);      // distance 59000
  w.fixed(256);
  const auto out = inflate_all(w.bytes(), 4096);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  ASSERT_EQ(out->size(), 60010u);
  EXPECT_EQ(out->substr(60000, 5), history.substr(20000, 5));
  EXPECT_EQ(out->substr(60005, 5), history.substr(1005, 5));
}

TEST(Deflate64Test, MalformedStreamsAreBadData) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> stream;
  };
  BitWriter reserved;
  reserved.bits(1, 1);
  reserved.bits(3, 2);
  BitWriter far;
  far.bits(1, 1);
  far.bits(1, 2);
  far.fixed('a');
  far.fixed(257);
  far.code(1, 5);  // distance 2 with one byte of history
  far.fixed(256);
  BitWriter stored_check;
  stored_check.bits(1, 1);
  stored_check.bits(0, 2);
  stored_check.align();
  stored_check.bits(5, 16);
  stored_check.bits(5, 16);
  BitWriter truncated;
  stored_block(truncated, "hello", true);
  const auto whole = truncated.bytes();
  const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() - 2));
  BitWriter no_end;
  no_end.bits(1, 1);
  no_end.bits(1, 2);
  no_end.fixed('a');
  BitWriter bad_symbol;
  bad_symbol.bits(1, 1);
  bad_symbol.bits(1, 2);
  bad_symbol.fixed(286);
  const std::vector<Case> cases = {
      {"reserved block type", reserved.bytes()}, {"distance before start", far.bytes()},
      {"stored length check", stored_check.bytes()}, {"truncated stored block", cut},
      {"no end of block", no_end.bytes()},         {"length symbol 286", bad_symbol.bytes()},
      {"empty input", {}},
  };
  for (const Case& c : cases) {
    const auto out = inflate_all(c.stream);
    ASSERT_FALSE(out.has_value()) << c.name;
    EXPECT_EQ(out.error().kind, formats::InflateErrc::BadData) << c.name;
  }
}

TEST(Deflate64Test, SourceErrorsArePassedOn) {
  formats::Deflate64Inflater inflater([](std::span<std::uint8_t>) -> Result<std::size_t, std::string> {
    return unexpected(std::string("disk gone"));
  });
  std::vector<std::uint8_t> buffer(10);
  const auto out = inflater.read(buffer);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, formats::InflateErrc::SourceFailed);
  EXPECT_EQ(out.error().message, "disk gone");
}

}  // namespace
}  // namespace telvo::acquisition
