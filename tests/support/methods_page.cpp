#include "support/methods_page.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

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

bool has_word(std::string_view sentence, std::string_view word) {
  for (std::size_t at = sentence.find(word); at != std::string_view::npos; at = sentence.find(word, at + 1)) {
    const bool starts = at == 0 || !std::isalpha(static_cast<unsigned char>(sentence[at - 1]));
    const std::size_t end = at + word.size();
    const bool ends = end == sentence.size() || !std::isalpha(static_cast<unsigned char>(sentence[end]));
    if (starts && ends) return true;
  }
  return false;
}

// The methods of `known` that a sentence of `prose` names as examples to send first.
std::vector<std::string> examples_named_before(std::string_view prose, const std::set<std::string>& known) {
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < prose.size()) {
    std::size_t end = prose.find(". ", at);
    if (end == std::string_view::npos) end = prose.size();
    const std::string_view sentence = prose.substr(at, end - at);
    at = end + 2;
    const bool before = has_word(sentence, "after") || has_word(sentence, "first") || has_word(sentence, "First");
    if (!before || !has_word(sentence, "example")) continue;
    for (const std::string& name : code_quoted(sentence)) {
      if (known.contains(name) && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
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
  std::vector<std::string> prose;  // each entry's other text, its lines joined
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
        prose.emplace_back();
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
      if (!codes.empty()) {
        entry->errors.push_back(codes[0]);
        // "- `code` (`key` or `key`): ...": the keys in the parentheses right after the code.
        std::vector<std::string> keys;
        const std::string_view rest = line.substr(std::min(line.size(), 3 + codes[0].size() + 1));
        if (rest.starts_with(" (")) {
          const std::size_t close = rest.find("):");
          for (const std::string& key : code_quoted(rest.substr(0, close))) keys.push_back(key);
        }
        entry->error_keys.push_back(std::move(keys));
      }
    } else if (line.starts_with("Example (")) {
      read_example_line(line, *entry);
      example_next = true;
    } else if (example_next && line.starts_with("    ")) {
      entry->example = std::string(line.substr(4));
      example_next = false;
    } else if (!line.empty() && !line.starts_with("- ") && !line.starts_with("  ")) {
      prose.back() += std::string(line) + " ";
    }
  }
  std::set<std::string> known;
  for (const MethodEntry& each : entries) known.insert(each.name);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].example_after = examples_named_before(prose[i], known);
  return entries;
}

}  // namespace telvo::testing
