#include "formats/page_text.hpp"

#include <vector>

#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace telvo::formats {

void append_inline_text(std::string& out, std::string_view text, bool& pending_space) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    if (core::is_unicode_white_space(core::next_code_point(text, i))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    out.append(text.substr(start, i - start));
  }
}

std::string normalize_inline_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  append_inline_text(out, text, pending_space);
  return out;
}

std::string normalize_description_text(std::string_view text) {
  std::string unified;
  unified.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      unified.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      unified.push_back(text[i]);
    }
  }
  std::vector<std::string> kept;
  std::size_t start = 0;
  while (start <= unified.size()) {
    std::size_t end = unified.find('\n', start);
    if (end == std::string::npos) end = unified.size();
    std::string line = normalize_inline_text(std::string_view(unified).substr(start, end - start));
    if (!line.empty() || (!kept.empty() && !kept.back().empty())) kept.push_back(std::move(line));
    start = end + 1;
  }
  if (!kept.empty() && kept.back().empty()) kept.pop_back();
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += kept[i];
  }
  return out;
}

bool all_ascii_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace telvo::formats
