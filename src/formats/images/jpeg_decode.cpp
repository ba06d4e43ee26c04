// JPEG decoding through libjpeg-turbo. The size comes from the header before any pixel buffer;
// the library's own memory is capped by max_memory_to_use (it has no backing store, so a larger
// need is an error); a truncated stream and more than kMaxScans scans are errors. libjpeg
// reports errors by longjmp: the functions that call setjmp hold only plain data.
// jpeglib.h uses FILE and size_t without including their headers.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <vector>

#include "formats/images/image_decode.hpp"

namespace telvo::formats {

namespace {

// A progressive JPEG may carry any number of scans; each costs a pass over the coefficients.
constexpr int kMaxScans = 1000;

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

[[noreturn]] void on_error(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1); }

// Warnings pass, except the one for data that ends early: libjpeg would fill the rest with grey.
void on_message(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) on_error(info);
}

void on_progress(j_common_ptr info) {
  if (info->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) on_error(info);
  }
}

struct JpegHeader {
  JDIMENSION width = 0;
  JDIMENSION height = 0;
};

bool read_header(jpeg_decompress_struct* d, JpegHeader* header) {
  if (setjmp(reinterpret_cast<ErrorManager*>(d->err)->jump)) return false;
  if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return false;
  d->out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(d);
  header->width = d->output_width;
  header->height = d->output_height;
  return true;
}

bool read_rows(jpeg_decompress_struct* d, std::uint8_t* pixels, JDIMENSION width, JDIMENSION height) {
  if (setjmp(reinterpret_cast<ErrorManager*>(d->err)->jump)) return false;
  if (!jpeg_start_decompress(d)) return false;
  if (d->output_width != width || d->output_height != height || d->output_components != 4) return false;
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = pixels + static_cast<std::size_t>(d->output_scanline) * width * 4;
    if (jpeg_read_scanlines(d, &row, 1) != 1) return false;
  }
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

Result<RgbaImage, DecodeError> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  jpeg_decompress_struct d{};
  ErrorManager errors{};
  d.err = jpeg_std_error(&errors.base);
  errors.base.error_exit = on_error;
  errors.base.emit_message = on_message;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = on_progress;
  jpeg_create_decompress(&d);
  d.progress = &progress;
  d.mem->max_memory_to_use = static_cast<long>(limits.max_memory / 2);
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));

  JpegHeader header;
  if (!read_header(&d, &header)) {
    jpeg_destroy_decompress(&d);
    return unexpected(DecodeError{DecodeErrc::Malformed, "the JPEG data is damaged"});
  }
  if (auto refused = check_decode_size(header.width, header.height, limits.max_memory / 2, limits)) {
    jpeg_destroy_decompress(&d);
    return unexpected(std::move(*refused));
  }
  RgbaImage image;
  image.width = header.width;
  image.height = header.height;
  image.pixels.resize(static_cast<std::size_t>(header.width) * header.height * 4);
  const bool ok = read_rows(&d, image.pixels.data(), header.width, header.height);
  jpeg_destroy_decompress(&d);
  if (!ok) return unexpected(DecodeError{DecodeErrc::Malformed, "the JPEG data is damaged"});
  return image;
}

}  // namespace telvo::formats
