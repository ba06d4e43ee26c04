// Fuzz target for the Deflate64 decoder: any input must end in content or an error without
// crashing, and the content must not depend on how the input and output are cut into pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "formats/deflate64.hpp"

namespace {

constexpr std::size_t kMaxOutput = std::size_t{4} << 20;  // a bomb stops here, not at the end

// The content (up to kMaxOutput) and whether the stream was accepted.
std::pair<std::string, bool> inflate(const std::uint8_t* data, std::size_t size,
                                     std::size_t in_piece, std::size_t out_piece) {
  std::size_t offset = 0;
  telvo::formats::Deflate64Inflater inflater(
      [&](std::span<std::uint8_t> into) -> telvo::Result<std::size_t, std::string> {
        const std::size_t n = std::min({into.size(), size - offset, in_piece});
        std::copy_n(data + offset, n, into.data());
        offset += n;
        return n;
      });
  std::string out;
  std::vector<std::uint8_t> buffer(out_piece);
  while (out.size() < kMaxOutput) {
    auto got = inflater.read(buffer);
    if (!got) return {out, false};
    if (*got == 0) return {out, true};
    out.append(reinterpret_cast<const char*>(buffer.data()), *got);
  }
  return {out.substr(0, kMaxOutput), true};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto whole = inflate(data, size, 65536, 65536);
  const auto pieces = inflate(data, size, 3, 1000);
  const std::size_t common = std::min(whole.first.size(), pieces.first.size());
  if (whole.first.substr(0, common) != pieces.first.substr(0, common)) std::abort();
  if (whole.first.size() < kMaxOutput && pieces.first.size() < kMaxOutput) {
    if (whole.second != pieces.second) std::abort();
    if (whole.second && whole.first != pieces.first) std::abort();
  }
  return 0;
}
