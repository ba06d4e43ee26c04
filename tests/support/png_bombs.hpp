// PNG files that no encoder writes, for the decoder's bounds: image data that runs far past the
// rows its header declares (a small file that inflates to gigabytes).
#pragma once

#include <cstdint>
#include <string>

namespace telvo::testing {

// An 8-bit greyscale PNG of width × height whose image data is zeros: one zlib stream holding
// the rows and then `excess` more bytes (about 1 KB of file per MiB). The file ends inside
// that stream, with no end code, checksum, CRC or IEND, so a reader that goes past the rows and
// a little more meets the end of the data.
std::string png_with_excess_image_data(std::uint32_t width, std::uint32_t height, std::uint64_t excess);

}  // namespace telvo::testing
