#include "core/line_text.hpp"

namespace telvo::core {

std::string fill_line(std::string_view text, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size() + 64);
  const std::string_view* value = values.begin();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos || value == values.end()) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    out.append(*value++);
    at = close + 1;
  }
  return out;
}

}  // namespace telvo::core
