// Data Matrix detection in the Windows build: libdmtx's own region finder and sampler (the Windows
// libraries carry no zxing-cpp). The picture is binarized first at the Linux detector's fixed
// threshold, so that both builds see the same dark modules.
#include <dmtx.h>

#include <climits>
#include <vector>

#include "formats/barcodes/data_matrix.hpp"
#include "formats/barcodes/dmtx_handles.hpp"

namespace telvo::formats {

namespace {

constexpr std::uint8_t kDarkThreshold = 127;  // this and darker is dark
// Every L-shaped edge the finder meets is a candidate; noise can make many of them, so the
// search ends after this many failed candidates rather than at the end of the picture.
constexpr int kMaxCandidates = 64;

// The view's pixels, row after row without padding, dark 0 and light 255.
std::vector<unsigned char> binarized(const GreyView& view) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(view.width) * view.height);
  for (std::uint32_t y = 0; y < view.height; ++y) {
    const std::uint8_t* row = view.pixels + static_cast<std::size_t>(y) * view.stride;
    unsigned char* out = pixels.data() + static_cast<std::size_t>(y) * view.width;
    for (std::uint32_t x = 0; x < view.width; ++x) out[x] = row[x] <= kDarkThreshold ? 0 : 255;
  }
  return pixels;
}

}  // namespace

std::optional<std::string> detect_data_matrix(const GreyView& view) {
  if (view.pixels == nullptr || view.width == 0 || view.height == 0) return std::nullopt;
  if (view.width > INT_MAX / view.height || view.stride < view.width) return std::nullopt;
  std::vector<unsigned char> pixels = binarized(view);
  // Rows top to bottom (libdmtx's default, DmtxFlipNone).
  const DmtxOwner<DmtxImage> image(dmtxImageCreate(pixels.data(), static_cast<int>(view.width),
                                                   static_cast<int>(view.height), DmtxPack8bppK));
  if (!image) return std::nullopt;
  const DmtxOwner<DmtxDecode> decoder(dmtxDecodeCreate(image.get(), 1));
  if (!decoder) return std::nullopt;
  for (int candidate = 0; candidate < kMaxCandidates; ++candidate) {
    const DmtxOwner<DmtxRegion> region(dmtxRegionFindNext(decoder.get(), nullptr));
    if (!region) break;
    const DmtxOwner<DmtxMessage> message(dmtxDecodeMatrixRegion(decoder.get(), region.get(), DmtxUndefined));
    if (message && message->outputIdx >= 0) {
      return std::string(reinterpret_cast<const char*>(message->output), static_cast<std::size_t>(message->outputIdx));
    }
  }
  return std::nullopt;
}

}  // namespace telvo::formats
