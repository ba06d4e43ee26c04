// Picture scaling and compositing through pixman: a 3-lobe Lanczos scaler (separable
// convolution, edges padded), an area-averaging scaler for thumbnails (box kernels) and
// source-over compositing. Pictures with transparency are premultiplied for the filtering and
// compositing and turned back afterwards; opaque pictures pass unchanged, and a flat colour stays
// exactly flat through either scaler.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "formats/images/rgba_image.hpp"

namespace telvo::formats {

enum class ScaleFilter { lanczos3, area_average };

// `image` scaled to exactly width × height (the aspect ratio is not kept).
Result<RgbaImage, std::string> scale_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                           ScaleFilter filter);

// Draws `source` over `target` with its top-left corner at (x, y) (source over destination);
// the parts outside `target` are dropped. False when pixman cannot do it (no memory).
bool composite_over(RgbaImage& target, const RgbaImage& source, std::int32_t x, std::int32_t y);

}  // namespace telvo::formats
