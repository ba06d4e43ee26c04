// Fuzz target for picture decoding and share code reading: any input must end in a picture, a
// code or a failure code, never a crash, a leak or an unbounded loop. The still decoder, the GIF
// frame reader and both searches of the reader all run on the same bytes. Seeds are in
// corpus/share_images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kelm/share_image/share_code.hpp"
#include "kelm/share_image/share_picture.hpp"
#include "kelm/share_image/share_reading.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace telvo::kelm;
  const std::span<const std::uint8_t> bytes(data, size);
  auto picture = decode_share_picture(bytes);
  if (picture && picture->pixels.size() != static_cast<std::size_t>(picture->width) * picture->height * 4) std::abort();
  auto found = read_share_code(bytes);
  if (found && !is_normal_share_code(found->code)) std::abort();
  return 0;
}
