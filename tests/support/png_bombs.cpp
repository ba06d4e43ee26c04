#include "support/png_bombs.hpp"

#include <zlib.h>

#include <stdexcept>
#include <vector>

namespace telvo::testing {

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;  // zeros per repeated deflate block

void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

std::uint32_t crc_of(const std::string& bytes, std::size_t from) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + from), static_cast<uInt>(bytes.size() - from)));
}

void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out += type;
  out += data;
  put_u32(out, crc_of(out, start));
}

// Deflates one block of zeros with a sync flush and returns what it wrote.
std::string sync_block(z_stream& z, std::vector<Bytef>& zeros) {
  std::string out(kBlockBytes, '\0');
  z.next_in = zeros.data();
  z.avail_in = static_cast<uInt>(zeros.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_SYNC_FLUSH) != Z_OK || z.avail_in != 0) throw std::runtime_error("deflate failed");
  out.resize(out.size() - z.avail_out);
  return out;
}

// The zlib header and non-final blocks for at least `total` zeros. The second block only refers
// back into zeros, so repeating it adds a MiB of zeros each time.
std::string zero_stream(std::uint64_t total) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::vector<Bytef> zeros(kBlockBytes, 0);
  std::string stream = sync_block(z, zeros);  // zlib header and the first block
  const std::string repeated = sync_block(z, zeros);
  deflateEnd(&z);
  for (std::uint64_t made = kBlockBytes; made < total; made += kBlockBytes) stream += repeated;
  return stream;
}

}  // namespace

std::string png_with_excess_image_data(std::uint32_t width, std::uint32_t height, std::uint64_t excess) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, no filter method, not interlaced
  put_chunk(png, "IHDR", header);
  const std::uint64_t rows = static_cast<std::uint64_t>(height) * (width + 1);  // a filter byte a row
  const std::string stream = zero_stream(rows + excess);
  // The chunk claims one byte more than the file holds, and no CRC follows.
  put_u32(png, static_cast<std::uint32_t>(stream.size() + 1));
  png += "IDAT";
  png += stream;
  return png;
}

}  // namespace telvo::testing
