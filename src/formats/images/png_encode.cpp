#include "formats/images/png_encode.hpp"

#include <png.h>

#include <csetjmp>
#include <vector>

namespace telvo::formats {

namespace {

constexpr int kCompressionLevel = 6;

void write_to_string(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void flush_nothing(png_structp) {}
[[noreturn]] void png_encode_on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_encode_on_warning(png_structp, png_const_charp) {}

// Holds only plain data: libpng may longjmp out of it.
bool write_all(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kCompressionLevel);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return true;
}

}  // namespace

Result<std::string, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.offset(0, image.height)) {
    return unexpected(std::string("the picture has no pixels"));
  }
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_encode_on_error, png_encode_on_warning);
  if (png == nullptr) return unexpected(std::string("no memory for the PNG writer"));
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return unexpected(std::string("no memory for the PNG writer"));
  }
  png_set_write_fn(png, &out, write_to_string, flush_nothing);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.at(0, y));
  const bool ok = write_all(png, info, image.width, image.height, rows.data());
  png_destroy_write_struct(&png, &info);
  if (!ok) return unexpected(std::string("the PNG encoder failed"));
  return out;
}

}  // namespace telvo::formats
