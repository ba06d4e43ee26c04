#include "core/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace telvo::core {

namespace {

constexpr std::uint64_t kHighs = 0x8080808080808080ull;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* e = p + bytes.size();
  while (p < e) {
    if (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if ((w & kHighs) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    auto cont = [&](std::ptrdiff_t k) { return is_continuation(p[k]); };
    if (c < 0xC2) return false;
    if (c < 0xE0) {
      if (e - p < 2 || !cont(1)) return false;
      p += 2;
    } else if (c < 0xF0) {
      if (e - p < 3 || !cont(1) || !cont(2)) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;   // overlong
      if (c == 0xED && p[1] >= 0xA0) return false;  // surrogate
      p += 3;
    } else if (c < 0xF5) {
      if (e - p < 4 || !cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;   // overlong
      if (c == 0xF4 && p[1] >= 0x90) return false;  // above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

char32_t next_code_point(std::string_view text, std::size_t& i) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t left = text.size() - i;
  const unsigned c = p[0];
  if (c < 0x80) {
    ++i;
    return c;
  }
  // Expected length and the allowed range of the second byte, which excludes overlongs,
  // surrogates and values above U+10FFFF.
  std::size_t need = 0;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (c >= 0xC2 && c < 0xE0) {
    need = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c < 0xF0) {
    need = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c < 0xF5) {
    need = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (need == 0) {
    ++i;
    return kReplacementCharacter;
  }
  std::size_t got = 1;
  while (got < need && got < left) {
    const unsigned b = p[got];
    const bool ok = got == 1 ? (b >= lo && b <= hi) : is_continuation(static_cast<unsigned char>(b));
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
    ++got;
  }
  i += got;
  return got == need ? cp : kReplacementCharacter;
}

char32_t previous_code_point(std::string_view text, std::size_t& end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  // The nearest byte before `end` that is not a continuation byte, at most four bytes back.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(bytes[start])) --start;
  std::size_t next = start;
  const char32_t c = next_code_point(text.substr(0, end), next);
  if (next == end) {
    end = start;
    return c;
  }
  end -= 1;  // a byte that no sequence ending here accounts for
  return kReplacementCharacter;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 2);
  } else if (c < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(b, 4);
  }
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++count;
  }
  return count;
}

}  // namespace telvo::core
