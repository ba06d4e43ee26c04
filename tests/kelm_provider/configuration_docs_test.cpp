// The reference's configuration pages against the program's own tables: the variable tables of
// docs/configuration.md name every environment variable the program reads
// (platform/environment_variables.hpp, the only names platform::EnvLookup takes) and no other,
// each with the systems that read it; the table of docs/startup-lines.md names every line of
// kelm_provider::startup_lines() and no other. The README's "Reference" section has a line for
// every page of docs/ and names no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kelm_provider/startup_lines.hpp"
#include "platform/environment_variables.hpp"
#include "support/methods_page.hpp"

namespace telvo::platform {
namespace {

// The text of a page of docs/; empty when it cannot be read.
std::string page_text(std::string_view page) {
  std::ifstream in(std::filesystem::path(TELVO_SOURCE_DIR) / "docs" / page, std::ios::binary);
  if (!in) return {};
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text from the heading `heading` (a whole line) to the next heading of its level or above.
std::string section(const std::string& text, const std::string& heading) {
  const auto start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return {};
  const std::string level = heading.substr(0, heading.find(' ') + 1);
  std::size_t end = start + 1;
  for (;;) {
    end = text.find("\n#", end + 1);
    if (end == std::string::npos) break;
    const std::size_t hashes = text.find_first_not_of('#', end + 1) - (end + 1);
    if (hashes <= level.size() - 1) break;
  }
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string variables_section() { return section(page_text("configuration.md"), "## Environment variables"); }

// The rows of the markdown tables in `text` whose header's first cell is `first_header`, as cells.
std::vector<std::vector<std::string>> table_rows(const std::string& text, const std::string& first_header) {
  std::vector<std::vector<std::string>> rows;
  bool in_table = false;
  int line_in_table = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with("|")) {
      in_table = false;
      continue;
    }
    std::vector<std::string> cells;
    for (std::size_t from = 1; from < line.size();) {
      const std::size_t bar = line.find(" | ", from);
      const std::size_t stop = bar == std::string::npos ? line.rfind('|') : bar + 1;
      if (stop == std::string::npos || stop < from) break;
      std::string cell = line.substr(from, stop - from);
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      cells.push_back(cell);
      from = stop + 1;
      if (bar == std::string::npos) break;
    }
    if (!in_table) {
      in_table = !cells.empty() && cells[0] == first_header;
      line_in_table = 0;
      continue;
    }
    if (++line_in_table == 1) continue;  // the rule under the header
    rows.push_back(std::move(cells));
  }
  return rows;
}

// The texts in code quotes in `cell`.
std::vector<std::string> quoted(const std::string& cell) { return testing::code_quoted(cell); }

TEST(ConfigurationDocs, NamesEveryVariableTheProgramReads) {
  const std::string section = variables_section();
  ASSERT_FALSE(section.empty()) << "no \"## Environment variables\" section in " << TELVO_SOURCE_DIR
                                << "/docs/configuration.md";
  std::set<std::string_view> names;
  for (const EnvironmentVariable& variable : kEnvironmentVariables) {
    EXPECT_TRUE(names.insert(variable.name).second) << variable.name << " is listed twice";
    EXPECT_FALSE(variable.use.empty()) << variable.name << " says not what it is for";
    // In code quotes, so that TMP is not found inside TMPDIR.
    EXPECT_NE(section.find("`" + std::string(variable.name) + "`"), std::string::npos)
        << variable.name << " is read by the program, and docs/configuration.md does not name it";
  }
}

// Each row of the variable tables names variables the program reads, and says "not read" for
// exactly the system that does not read them.
TEST(ConfigurationDocs, TheVariableTablesNameNoOtherVariableAndTheSystemsThatReadEach) {
  const auto rows = table_rows(variables_section(), "variable");
  ASSERT_FALSE(rows.empty()) << "no variable tables in docs/configuration.md";
  std::set<std::string> named;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u) << (row.empty() ? "" : row[0]);
    const std::vector<std::string> variables = quoted(row[0]);
    EXPECT_FALSE(variables.empty()) << "a row that names no variable: " << row[0];
    for (const std::string& name : variables) {
      named.insert(name);
      const EnvironmentVariable* found = nullptr;
      for (const EnvironmentVariable& variable : kEnvironmentVariables) {
        if (variable.name == name) found = &variable;
      }
      if (found == nullptr) {
        ADD_FAILURE() << "docs/configuration.md names " << name << ", which the program does not read";
        continue;
      }
      const bool linux_reads = found->systems != VariableSystems::windows_only;
      const bool windows_reads = found->systems != VariableSystems::linux_only;
      EXPECT_EQ(!row[2].starts_with("not read"), linux_reads) << name << ", on Linux: " << row[2];
      EXPECT_EQ(!row[3].starts_with("not read"), windows_reads) << name << ", on Windows: " << row[3];
    }
  }
  for (const EnvironmentVariable& variable : kEnvironmentVariables) {
    EXPECT_TRUE(named.count(std::string(variable.name))) << variable.name << " has no row of its own";
  }
}

TEST(ConfigurationDocs, ListsEveryStartupLineAndNoOther) {
  const std::string lines_section = section(page_text("startup-lines.md"), "## Start-up lines");
  ASSERT_FALSE(lines_section.empty()) << "no \"## Start-up lines\" section in docs/startup-lines.md";
  std::set<std::string> listed;
  for (const auto& row : table_rows(lines_section, "line")) {
    ASSERT_EQ(row.size(), 2u) << (row.empty() ? "" : row[0]);
    const std::vector<std::string> texts = quoted(row[0]);
    EXPECT_EQ(texts.size(), 1u) << "one line a row: " << row[0];
    if (texts.empty()) continue;
    EXPECT_TRUE(listed.insert(texts[0]).second) << "listed twice: " << texts[0];
    EXPECT_FALSE(row[1].empty()) << "says not what it means: " << texts[0];
  }
  const std::vector<std::string> program = kelm_provider::startup_lines();
  for (const std::string& line : program) {
    EXPECT_TRUE(listed.count(line)) << "the program writes this start-up line, and docs/startup-lines.md does not list it:\n"
                                    << line;
  }
  for (const std::string& line : listed) {
    EXPECT_NE(std::find(program.begin(), program.end(), line), program.end())
        << "docs/startup-lines.md lists a start-up line the program does not write:\n"
        << line;
  }
}

TEST(ConfigurationDocs, TheReadmeListsEveryReferencePageAndNoOther) {
  std::ifstream in(std::filesystem::path(TELVO_SOURCE_DIR) / "README.md", std::ios::binary);
  ASSERT_TRUE(in.is_open()) << TELVO_SOURCE_DIR << "/README.md";
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string reference = section(readme, "## Reference");
  ASSERT_FALSE(reference.empty()) << "no \"## Reference\" section in README.md";
  std::set<std::string> linked;
  for (std::size_t at = reference.find("](docs/"); at != std::string::npos; at = reference.find("](docs/", at + 1)) {
    const std::size_t close = reference.find(')', at);
    ASSERT_NE(close, std::string::npos);
    linked.insert(reference.substr(at + 7, close - at - 7));
  }
  std::set<std::string> pages;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(TELVO_SOURCE_DIR) / "docs")) {
    if (entry.path().extension() == ".md") pages.insert(entry.path().filename().string());
  }
  EXPECT_EQ(linked, pages);
}

}  // namespace
}  // namespace telvo::platform
