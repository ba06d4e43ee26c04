// Data Matrix detection in the Linux build: zxing-cpp's reader, restricted to Data Matrix.
#include "formats/barcodes/data_matrix.hpp"

// zxing-cpp 1.4 gives Result::text() as UTF-8 only with this set; the bytes are read directly.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

namespace telvo::formats {

std::optional<std::string> detect_data_matrix(const GreyView& view) {
  if (view.pixels == nullptr || view.width == 0 || view.height == 0) return std::nullopt;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::DataMatrix);
  hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
  hints.setTryRotate(false);
  hints.setTryDownscale(false);
  const ZXing::ImageView image(view.pixels, static_cast<int>(view.width), static_cast<int>(view.height),
                               ZXing::ImageFormat::Lum, static_cast<int>(view.stride));
  const ZXing::Result result = ZXing::ReadBarcode(image, hints);
  if (!result.isValid()) return std::nullopt;
  const ZXing::ByteArray& bytes = result.bytes();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace telvo::formats
