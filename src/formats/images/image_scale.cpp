#include "formats/images/image_scale.hpp"

#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace telvo::formats {

namespace {

constexpr int kSubsampleBits = 4;

struct ImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, ImageDeleter>;

// a8b8g8r8 is R, G, B, A in memory on a little-endian machine: our byte order. pixman only reads
// the pixels of a source image, so a const picture may be wrapped as one.
PixmanImage wrap(const RgbaImage& image) {
  return PixmanImage(pixman_image_create_bits(
      PIXMAN_a8b8g8r8, static_cast<int>(image.width), static_cast<int>(image.height),
      reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(image.pixels.data())),
      static_cast<int>(image.width * 4)));
}

bool is_opaque(const RgbaImage& image) {
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255) return false;
  }
  return true;
}

void premultiply(RgbaImage& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const unsigned a = image.pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) image.pixels[i + c] = static_cast<std::uint8_t>((image.pixels[i + c] * a + 127) / 255);
  }
}

void unpremultiply(RgbaImage& image) {
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    const unsigned a = image.pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) {
      const unsigned v = a == 0 ? 0 : (image.pixels[i + c] * 255U + a / 2) / a;
      image.pixels[i + c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
  }
}

// Per axis: shrinking samples with the kernel at the destination's scale; enlarging
// reconstructs with it between source pixels; an axis left alone gets a one-tap filter.
void kernels_for(double scale, bool active, pixman_kernel_t kernel, pixman_kernel_t* reconstruct,
                 pixman_kernel_t* sample) {
  if (!active) {
    *reconstruct = PIXMAN_KERNEL_BOX;
    *sample = PIXMAN_KERNEL_IMPULSE;
  } else if (kernel == PIXMAN_KERNEL_BOX) {
    *reconstruct = PIXMAN_KERNEL_BOX;
    *sample = PIXMAN_KERNEL_BOX;
  } else if (scale > 1.0) {
    *reconstruct = PIXMAN_KERNEL_IMPULSE;
    *sample = kernel;
  } else {
    *reconstruct = kernel;
    *sample = PIXMAN_KERNEL_IMPULSE;
  }
}

// Scales along one axis. pixman applies a separable filter as one two-dimensional kernel per
// pixel; two one-axis passes cost the sum of the taps instead of their product.
Result<RgbaImage, std::string> scale_axis(const RgbaImage& source, std::uint32_t width, std::uint32_t height,
                                          pixman_kernel_t kernel) {
  RgbaImage target(width, height);  // every pixel is written by the pass
  PixmanImage src = wrap(source);
  PixmanImage dst = wrap(target);
  if (!src || !dst) return unexpected(std::string("no memory for scaling"));
  const double sx = static_cast<double>(source.width) / width;
  const double sy = static_cast<double>(source.height) / height;
  pixman_transform_t transform;
  pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
  pixman_image_set_transform(src.get(), &transform);
  pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
  pixman_kernel_t rx, ry, kx, ky;
  kernels_for(sx, source.width != width, kernel, &rx, &kx);
  kernels_for(sy, source.height != height, kernel, &ry, &ky);
  int n_values = 0;
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n_values, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy), rx, ry, kx, ky, kSubsampleBits,
      kSubsampleBits);
  if (params == nullptr) return unexpected(std::string("no memory for the scaling filter"));
  const bool set = pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n_values);
  std::free(params);
  if (!set) return unexpected(std::string("no memory for the scaling filter"));
  pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst.get(), 0, 0, 0, 0, 0, 0,
                           static_cast<std::int32_t>(width), static_cast<std::int32_t>(height));
  return target;
}

}  // namespace

Result<RgbaImage, std::string> scale_image(const RgbaImage& image, std::uint32_t width, std::uint32_t height,
                                           ScaleFilter filter) {
  if (image.width == 0 || image.height == 0 || width == 0 || height == 0) {
    return unexpected(std::string("a picture without pixels cannot be scaled"));
  }
  // An opaque picture is filtered in place of its premultiplied form, without a copy.
  const bool opaque = is_opaque(image);
  RgbaImage premultiplied;
  if (!opaque) {
    premultiplied = image;
    premultiply(premultiplied);
  }
  const RgbaImage* current = opaque ? &image : &premultiplied;
  RgbaImage picture;
  const pixman_kernel_t kernel = filter == ScaleFilter::lanczos3 ? PIXMAN_KERNEL_LANCZOS3 : PIXMAN_KERNEL_BOX;
  // The pass that leaves the smaller intermediate picture goes first.
  const bool width_first = static_cast<std::uint64_t>(width) * image.height <=
                           static_cast<std::uint64_t>(image.width) * height;
  for (int pass = 0; pass < 2; ++pass) {
    const bool horizontal = (pass == 0) == width_first;
    const std::uint32_t w = horizontal ? width : current->width;
    const std::uint32_t h = horizontal ? current->height : height;
    if (w == current->width && h == current->height) continue;
    TELVO_TRY(RgbaImage scaled, scale_axis(*current, w, h, kernel));
    picture = std::move(scaled);
    current = &picture;
  }
  if (current != &picture) picture = *current;  // nothing to scale
  if (!opaque) unpremultiply(picture);
  return picture;
}

bool composite_over(RgbaImage& target, const RgbaImage& source, std::int32_t x, std::int32_t y) {
  // Only the covered part of the target goes through premultiplied form.
  const std::int64_t x0 = std::max<std::int64_t>(x, 0);
  const std::int64_t y0 = std::max<std::int64_t>(y, 0);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + source.width, target.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + source.height, target.height);
  if (x0 >= x1 || y0 >= y1) return true;
  RgbaImage part(static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0));
  const std::size_t row = static_cast<std::size_t>(part.width) * 4;
  for (std::uint32_t r = 0; r < part.height; ++r) {
    std::copy_n(target.at(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0) + r), row, part.at(0, r));
  }
  RgbaImage over = source;
  premultiply(over);
  premultiply(part);
  {
    PixmanImage src = wrap(over);
    PixmanImage dst = wrap(part);
    if (!src || !dst) return false;
    pixman_image_composite32(PIXMAN_OP_OVER, src.get(), nullptr, dst.get(), static_cast<std::int32_t>(x0 - x),
                             static_cast<std::int32_t>(y0 - y), 0, 0, 0, 0, static_cast<std::int32_t>(part.width),
                             static_cast<std::int32_t>(part.height));
  }
  unpremultiply(part);
  for (std::uint32_t r = 0; r < part.height; ++r) {
    std::copy_n(part.at(0, r), row, target.at(static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0) + r));
  }
  return true;
}

}  // namespace telvo::formats
