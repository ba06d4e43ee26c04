#include "core/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace telvo::core {
namespace {

TEST(Sha256, KnownAnswers) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string("\0", 1), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex);
    EXPECT_EQ(sha256_content_hash(c.input), std::string("sha256:") + c.hex);
  }
}

// One million "a" characters, fed in uneven pieces and as one string (sha256_file_test: through a
// file).
TEST(Sha256, MillionCharactersInPieces) {
  const char* expected = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
  const std::string million(1'000'000, 'a');
  Sha256 h;
  std::size_t offset = 0;
  for (std::size_t piece = 1; offset < million.size(); piece = piece * 3 + 1) {
    const std::size_t n = std::min(piece, million.size() - offset);
    h.update(std::string_view(million).substr(offset, n));
    offset += n;
  }
  EXPECT_EQ(h.finish_hex(), expected);
  EXPECT_EQ(sha256_hex(million), expected);
}

TEST(Sha256, FinishStartsOverAndBytesMatchText) {
  Sha256 h;
  h.update("ab");
  (void)h.finish();
  const std::vector<std::uint8_t> abc{'a', 'b', 'c'};
  h.update(std::span<const std::uint8_t>(abc));
  EXPECT_EQ(h.finish(), sha256("abc"));
}

}  // namespace
}  // namespace telvo::core
