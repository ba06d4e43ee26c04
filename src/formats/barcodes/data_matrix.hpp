// Data Matrix (ECC 200) symbols: encoding into a module matrix at a requested size (libdmtx,
// the only library here that lets the caller force a size), decoding a module matrix back to its
// data with error correction (libdmtx), and finding and decoding a symbol in an 8-bit grey
// picture (the Linux build through zxing-cpp restricted to Data Matrix, the Windows build through
// libdmtx's own region finder: data_matrix_detect_posix.cpp and _win32.cpp).
//
// Matrix decoding takes symbols of a single data region (every square size up to 26 × 26 and
// the rectangular 8 × 18 and 12 × 26). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::formats {

// One flag per module, row-major from the top-left, finder and timing modules included and no
// quiet zone.
struct ModuleMatrix {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::vector<bool> dark;

  bool at(std::uint32_t row, std::uint32_t column) const {
    return dark[static_cast<std::size_t>(row) * columns + column];
  }
  friend bool operator==(const ModuleMatrix&, const ModuleMatrix&) = default;
};

// Encodes `data` with libdmtx's default encodation planning into a symbol of exactly
// `rows` × `columns` modules; fails when that is no ECC 200 size or the data does not fit.
Result<ModuleMatrix, std::string> encode_data_matrix(std::string_view data, std::uint32_t rows,
                                                     std::uint32_t columns);

// The data bytes of a module matrix, with its errors corrected; nothing when it cannot be read.
std::optional<std::string> decode_data_matrix_modules(const ModuleMatrix& matrix);

// A grey picture in memory: one byte a pixel, `stride` bytes a row.
struct GreyView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// The bytes of the first Data Matrix symbol found in `view`, binarized at a fixed threshold (grey
// 127 and darker is dark). zxing's detector (Linux) starts from the view's centre lines, so a
// caller chooses views whose middle row crosses the symbol; libdmtx's (Windows) scans the whole
// view and gives up after a bounded number of candidate shapes that do not decode.
std::optional<std::string> detect_data_matrix(const GreyView& view);

}  // namespace telvo::formats
