// PNG encoding of an RGBA picture (8 bits per channel, not interlaced) through libpng, at
// zlib level 6 with libpng's adaptive filter choice.
//
// Pure function; any thread.
#pragma once

#include <string>

#include "core/result.hpp"
#include "formats/images/rgba_image.hpp"

namespace telvo::formats {

// The PNG bytes, or libpng's message.
Result<std::string, std::string> encode_png(const RgbaImage& image);

}  // namespace telvo::formats
