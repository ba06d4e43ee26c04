// PNG decoding through libpng's full interface, for its limits (png_set_user_limits and the
// chunk limits). libpng reports errors by longjmp: the functions that call setjmp hold only
// plain data, and every C++ object lives in their callers.
//
// Reading stops with the rows the header declares. After its last row libpng goes on inflating
// the image data to the end of the zlib stream, and a small file may carry gigabytes of it, so
// the input gives it only a little more (enough for the stream's end and its checksums) and
// then ends the read; the rows already read are the picture. Chunks after the image data are
// not read.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/images/image_decode.hpp"

namespace telvo::formats {

namespace {

constexpr png_alloc_size_t kMaxChunkBytes = 8 * 1024 * 1024;  // one ancillary chunk, decompressed
constexpr png_uint_32 kMaxCachedChunks = 256;                 // ancillary chunks kept
// Bytes read after the last row: the end of the zlib stream, its checksum and the chunk's CRC
// fit many times over. libpng reads image data 8 KiB at a time, so at most this plus one such
// read is inflated past the rows (zlib inflates at most 1032:1: about 25 MB).
constexpr std::size_t kReadAfterRowsBudget = 16 * 1024;

struct PngInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
  png_uint_32 height = 0;          // set once the header is read
  std::size_t read_after_rows = 0;
  bool stopped_after_rows = false;  // the read was ended on purpose, every row read
};

// Whether libpng has taken every row: the row counter passes the height (or, interlaced, the
// pass counter passes the last pass) only once the last row is done.
bool rows_complete(png_structp png, const PngInput& in) {
  return in.height != 0 &&
         (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= in.height);
}

void read_from_memory(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (rows_complete(png, *in)) {
    in->read_after_rows += length;
    if (in->read_after_rows > kReadAfterRowsBudget) {
      in->stopped_after_rows = true;
      png_error(png, "image data past the rows");
    }
  }
  if (length > in->size - in->pos) png_error(png, "the PNG data ends early");
  std::memcpy(out, in->data + in->pos, length);
  in->pos += length;
}

[[noreturn]] void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
};

// Reads the header and sets the transforms to 8-bit RGBA; false on any libpng error.
bool read_header(png_structp png, png_infop info, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  const png_byte color = png_get_color_type(png, info);
  const png_byte depth = png_get_bit_depth(png, info);
  if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  if (color == PNG_COLOR_TYPE_GRAY || color == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (!(color & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(png_get_image_width(png, info)) * 4) return false;
  header->width = png_get_image_width(png, info);
  header->height = png_get_image_height(png, info);
  return true;
}

bool read_rows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  return true;
}

DecodeError malformed() { return DecodeError{DecodeErrc::Malformed, "the PNG data is damaged"}; }

}  // namespace

Result<RgbaImage, DecodeError> decode_png(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  PngInput input{bytes.data(), bytes.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (png == nullptr) return unexpected(DecodeError{DecodeErrc::Limit, "no memory for the PNG reader"});
  png_infop info = png_create_info_struct(png);
  auto destroy = [&] { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); };
  if (info == nullptr) {
    destroy();
    return unexpected(DecodeError{DecodeErrc::Limit, "no memory for the PNG reader"});
  }
  png_set_read_fn(png, &input, read_from_memory);
  png_set_user_limits(png, limits.max_side, limits.max_side);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_chunk_cache_max(png, kMaxCachedChunks);

  // libpng's header read runs before the side limits can be told from other faults, so the
  // side is checked again here, where a breach is named as such.
  PngHeader header;
  if (!read_header(png, info, &header)) {
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    destroy();
    if (width > limits.max_side || height > limits.max_side) {
      return unexpected(DecodeError{DecodeErrc::Limit, "the picture is larger than the side limit"});
    }
    return unexpected(malformed());
  }
  if (auto refused = check_decode_size(header.width, header.height, kMaxChunkBytes, limits)) {
    destroy();
    return unexpected(std::move(*refused));
  }
  RgbaImage image;
  image.width = header.width;
  image.height = header.height;
  image.pixels.resize(static_cast<std::size_t>(header.width) * header.height * 4);
  std::vector<png_bytep> rows(header.height);
  for (png_uint_32 y = 0; y < header.height; ++y) rows[y] = image.at(0, y);
  input.height = header.height;
  const bool ok = read_rows(png, rows.data()) || input.stopped_after_rows;
  destroy();
  if (!ok) return unexpected(malformed());
  return image;
}

}  // namespace telvo::formats
