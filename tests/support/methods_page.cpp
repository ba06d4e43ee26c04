#include "support/methods_page.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace telvo::testing {

namespace {

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// The cells of a table line "| a | b |".
std::vector<std::string> cells_of(std::string_view line) {
  std::vector<std::string> cells;
  std::size_t at = 1;
  while (at < line.size()) {
    // A bar inside code quotes belongs to the cell.
    std::size_t end = at;
    bool quoted = false;
    while (end < line.size() && (quoted || line[end] != '|')) {
      if (line[end] == '`') quoted = !quoted;
      ++end;
    }
    if (end >= line.size()) break;
    cells.push_back(trimmed(line.substr(at, end - at)));
    at = end + 1;
  }
  return cells;
}

// "Example (<configuration>), answers <...>:" read into the entry.
void read_example_line(std::string_view line, MethodEntry& entry) {
  const std::size_t open = line.find('(');
  const std::size_t close = line.find("), answers ");
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
  entry.example_configuration = std::string(line.substr(open + 1, close - open - 1));
  std::string_view answers = line.substr(close + 11);
  if (answers.ends_with(':')) answers.remove_suffix(1);
  entry.example_answers_ok = answers.starts_with("ok");
  entry.example_answers = code_quoted(answers);
}

}  // namespace

std::string read_methods_page(const std::string& source_dir) {
  std::ifstream in(std::filesystem::path(source_dir) / "docs" / "methods.md", std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> code_quoted(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t open = text.find('`'); open != std::string_view::npos;) {
    const std::size_t close = text.find('`', open + 1);
    if (close == std::string_view::npos) break;
    out.emplace_back(text.substr(open + 1, close - open - 1));
    open = text.find('`', close + 1);
  }
  return out;
}

std::vector<MethodEntry> method_entries(std::string_view page) {
  std::vector<MethodEntry> entries;
  std::string section;
  MethodEntry* entry = nullptr;
  bool in_params = false;
  int table_line = 0;
  bool example_next = false;
  int number = 0;
  std::size_t at = 0;
  while (at < page.size()) {
    const std::size_t end = std::min(page.find('\n', at), page.size());
    const std::string_view line = page.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.starts_with("## ")) {
      section = std::string(line.substr(3));
      entry = nullptr;
      continue;
    }
    if (line.starts_with("### ")) {
      entry = nullptr;
      const std::vector<std::string> names = code_quoted(line.substr(4));
      if (line.substr(4).starts_with("`") && names.size() == 1) {
        entries.push_back(MethodEntry{});
        entry = &entries.back();
        entry->name = names[0];
        entry->section = section;
        entry->line = number;
      }
      in_params = false;
      example_next = false;
      continue;
    }
    if (entry == nullptr) continue;
    if (line.starts_with("|")) {
      const std::vector<std::string> cells = cells_of(line);
      if (!in_params && table_line == 0) {
        in_params = !cells.empty() && cells[0] == "param";
        table_line = 1;
        continue;
      }
      if (in_params && ++table_line > 2) entry->params.push_back(cells);
      continue;
    }
    in_params = false;
    table_line = 0;
    if (line.starts_with("- Call: ")) {
      entry->call = std::string(line.substr(8));
    } else if (line.starts_with("- Served: ")) {
      entry->served = std::string(line.substr(10));
    } else if (line.starts_with("- `")) {
      const std::vector<std::string> codes = code_quoted(line.substr(2));
      if (!codes.empty()) entry->errors.push_back(codes[0]);
    } else if (line.starts_with("Example (")) {
      read_example_line(line, *entry);
      example_next = true;
    } else if (example_next && line.starts_with("    ")) {
      entry->example = std::string(line.substr(4));
      example_next = false;
    }
  }
  return entries;
}

}  // namespace telvo::testing
