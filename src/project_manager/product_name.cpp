#include "project_manager/product_name.hpp"

#include <string>
#include <vector>

#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "project_manager/project_files.hpp"

namespace telvo::project_manager {

namespace {

bool is_line_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

Result<void, std::string> write_project_product_name(const std::filesystem::path& asset, std::string_view name) {
  auto text = core::read_file(asset, kRecordFileLimit);
  if (!text || !core::is_valid_utf8(*text)) return {};

  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string& all = *text;
  while (start <= all.size()) {
    std::size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const bool last = end == all.size();
    // A final line feed ends the last line; it does not start an empty one.
    if (!(last && line.empty() && start == all.size() && start != 0)) lines.push_back(line);
    if (last) break;
    start = end + 1;
  }

  bool replaced = false;
  for (std::string& line : lines) {
    std::size_t indent = 0;
    while (indent < line.size() && is_line_space(line[indent])) ++indent;
    if (std::string_view(line).substr(indent).starts_with("productName:")) {
      std::string rewritten = line.substr(0, indent) + "productName: ";
      json::write_json_string(name, rewritten);
      line = std::move(rewritten);
      replaced = true;
    }
  }
  if (!replaced) return {};

  std::string out;
  out.reserve(all.size() + name.size() + 16);
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  auto written = write_whole_file(asset, out);
  if (!written) return unexpected(written.error().to_string());
  return {};
}

}  // namespace telvo::project_manager
