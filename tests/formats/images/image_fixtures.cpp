#include "formats/images/image_fixtures.hpp"

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace telvo::formats::testing {

std::string write_jpeg(const RgbaImage& image, int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr errors{};
  c.err = jpeg_std_error(&errors);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = image.width;
  c.image_height = image.height;
  c.input_components = 4;
  c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.at(0, c.next_scanline));
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

namespace {

void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The fixture's pictures are always writable; libpng cannot unwind a C++ exception.
[[noreturn]] void abort_on_png_error(png_structp, png_const_charp) { std::abort(); }

}  // namespace

std::string write_interlaced_png(const RgbaImage& image) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, abort_on_png_error, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, append_png_bytes, nullptr);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_bytep> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) rows[y] = const_cast<png_bytep>(image.at(0, y));
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string write_webp_lossless(const RgbaImage& image) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(image.pixels.data(), static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width * 4), &out);
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

std::string animated_webp_header(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "VP8X";
  auto put32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto put24 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 3; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put32(chunk, 10);
  chunk.push_back(0x02);  // animation
  chunk.append(3, '\0');
  put24(chunk, width - 1);
  put24(chunk, height - 1);
  // An ANIM chunk: background colour and loop count.
  chunk += "ANIM";
  put32(chunk, 6);
  chunk.append(6, '\0');
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(4 + chunk.size()));
  out += "WEBP";
  out += chunk;
  return out;
}

namespace {
int append_out(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}
}  // namespace

std::string write_gif(int screen_width, int screen_height, const std::vector<GifFrameSpec>& frames) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, append_out, &error);
  EGifSetGifVersion(gif, true);
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* global = GifMakeMapObject(4, colours);
  if (EGifPutScreenDesc(gif, screen_width, screen_height, 2, 0, global) == GIF_ERROR) throw std::runtime_error("gif");
  for (const GifFrameSpec& f : frames) {
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = f.disposal;
    gcb.TransparentColor = f.transparent;
    GifByteType control[4];
    const std::size_t n = EGifGCBToExtension(&gcb, control);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), control);
    if (EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, f.local_palette ? global : nullptr) ==
        GIF_ERROR) {
      throw std::runtime_error("gif frame");
    }
    std::vector<GifPixelType> pixels(f.indices.begin(), f.indices.end());
    if (f.interlace) {
      // The rows go out in interlace order.
      std::vector<GifPixelType> ordered;
      const int start[4] = {0, 4, 2, 1};
      const int step[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int row = start[pass]; row < f.height; row += step[pass]) {
          ordered.insert(ordered.end(), pixels.begin() + row * f.width, pixels.begin() + (row + 1) * f.width);
        }
      }
      pixels = ordered;
    }
    EGifPutLine(gif, pixels.data(), static_cast<int>(pixels.size()));
  }
  GifFreeMapObject(global);
  EGifCloseFile(gif, &error);
  return out;
}

RgbaImage pattern_image(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  RgbaImage image(width, height);
  std::uint32_t state = seed * 2654435761U + 1;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      state = state * 1664525U + 1013904223U;
      std::uint8_t* p = image.at(x, y);
      p[0] = static_cast<std::uint8_t>((x * 255) / std::max(width, 1U));
      p[1] = static_cast<std::uint8_t>((y * 255) / std::max(height, 1U));
      p[2] = static_cast<std::uint8_t>(state >> 24);
      p[3] = 255;
    }
  }
  return image;
}

}  // namespace telvo::formats::testing
