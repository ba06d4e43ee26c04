// Every code the program can answer is on docs/methods.md: each "telvo." code written in src/ as a
// string literal (outside comments), each word of the Kelm production table under its prefix, and,
// for each family that relays the failure words of a lower step under its prefix, a sentence that
// names the prefix and what the word is.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/common/library_error_codes.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"
#include "orchestrator/kelm_production/kelm_error_codes.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "support/methods_page.hpp"

namespace telvo::provider_host {
namespace {
namespace docs_codes {

// The "telvo." literals of src/ that are no code a front end receives.
constexpr std::string_view kNotCodes[] = {
    // Family prefixes: each code of theirs is the prefix and a word.
    "telvo.catalog.", "telvo.kelm_production.", "telvo.library.",
    "telvo.project.", "telvo.recipe_draft.",    "telvo.terms.",
};

// The families whose codes join a word of a lower step to the prefix, at run time: the page names
// the prefix in code quotes in a sentence that says what the word is.
constexpr std::string_view kRelayedPrefixes[] = {
    acquisition::kLibraryCodePrefix,
    codes::catalog::kPrefix,
    codes::project::kPrefix,
    "telvo.recipe_draft.",
};

struct Literal {
  std::string code;
  std::string where;  // file:line below src/
};

bool is_code_text(std::string_view text) {
  if (!text.starts_with("telvo.") || text.size() == 6) return false;
  for (char c : text) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) return false;
  }
  return true;
}

// The string literals of a C++ source, comments left out (a raw string is read to its delimiter).
void add_literals(std::string_view text, const std::string& file, std::vector<Literal>& out) {
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
    } else if (text.substr(i, 2) == "//") {
      i = text.find('\n', i);
      if (i == std::string_view::npos) return;
      ++line;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return;
      for (std::size_t k = i; k < end; ++k) line += text[k] == '\n';
      i = end + 1;
    } else if (c == '\'') {
      // A character literal, or a digit separator (1'000), which ends at the next non-digit.
      if (i > 0 && std::isxdigit(static_cast<unsigned char>(text[i - 1]))) continue;
      for (++i; i < text.size() && text[i] != '\''; ++i) i += text[i] == '\\';
    } else if (c == 'R' && text.substr(i + 1, 1) == "\"" &&
               (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_'))) {
      const std::size_t open = text.find('(', i);
      const std::string close = ")" + std::string(text.substr(i + 2, open - i - 2)) + "\"";
      const std::size_t end = text.find(close, open);
      if (end == std::string_view::npos) return;
      for (std::size_t k = i; k < end; ++k) line += text[k] == '\n';
      i = end + close.size() - 1;
    } else if (c == '"') {
      std::string value;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
        value += text[i];
      }
      if (is_code_text(value)) out.push_back({value, file + ":" + std::to_string(line)});
    }
  }
}

std::vector<Literal> source_literals() {
  std::vector<Literal> out;
  const std::filesystem::path src = std::filesystem::path(TELVO_SOURCE_DIR) / "src";
  for (const auto& item : std::filesystem::recursive_directory_iterator(src)) {
    const std::string ext = item.path().extension().string();
    if (!item.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    std::ifstream in(item.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    add_literals(text, std::filesystem::relative(item.path(), src).generic_string(), out);
  }
  return out;
}

std::set<std::string, std::less<>> quoted_on(const std::string& page) {
  const std::vector<std::string> quoted = testing::code_quoted(page);
  return {quoted.begin(), quoted.end()};
}

TEST(MethodsDocsCodes, TheLiteralReaderSkipsCommentsAndFindsCodes) {
  std::vector<Literal> found;
  add_literals(
      "// \"telvo.a.comment\"\n/* \"telvo.b.block\"\n */ auto x = \"telvo.c.code\"; char q = '\"';\n"
      "auto r = R\"(\"telvo.d.raw\")\"; int n = 1'000; auto y = \"telvo.e.after\"; auto z = \"telvo.f.\" \"x y\";",
      "f.cpp", found);
  std::vector<std::string> codes;
  for (const Literal& literal : found) codes.push_back(literal.code + "@" + literal.where);
  EXPECT_EQ(codes, (std::vector<std::string>{"telvo.c.code@f.cpp:3", "telvo.e.after@f.cpp:4", "telvo.f.@f.cpp:4"}));
}

TEST(MethodsDocsCodes, EveryCodeWrittenInTheSourcesIsOnThePage) {
  const std::string page = testing::read_methods_page(TELVO_SOURCE_DIR);
  ASSERT_FALSE(page.empty()) << "no " << TELVO_SOURCE_DIR << "/docs/methods.md";
  const auto on_page = quoted_on(page);
  const std::set<std::string_view> not_codes(std::begin(kNotCodes), std::end(kNotCodes));
  const std::vector<Literal> literals = source_literals();
  ASSERT_FALSE(literals.empty()) << "no code literal found below " << TELVO_SOURCE_DIR << "/src";
  std::map<std::string, std::string> missing;  // each code once, where it is first written
  for (const Literal& literal : literals) {
    if (not_codes.count(literal.code) || on_page.count(literal.code)) continue;
    missing.emplace(literal.code, literal.where);
  }
  for (const auto& [code, where] : missing) {
    ADD_FAILURE() << code << " (src/" << where << ") is on no line of docs/methods.md";
  }
  for (std::string_view text : kNotCodes) {
    EXPECT_TRUE(text.ends_with('.')) << text << " is listed as no code and reads as one";
  }
}

TEST(MethodsDocsCodes, EveryKelmProductionCodeIsOnThePage) {
  const auto on_page = quoted_on(testing::read_methods_page(TELVO_SOURCE_DIR));
  for (const orchestrator::KelmCode& code : orchestrator::kelm_codes::kAll) {
    const std::string text = std::string(orchestrator::kKelmProductionCodePrefix) + std::string(code.word);
    EXPECT_EQ(on_page.count(text), 1u) << text << " (orchestrator/kelm_production/kelm_error_codes.hpp) is on no line "
                                       << "of docs/methods.md";
  }
}

// A relayed word is the lower step's own; the page says which family prefixes it and what it is.
TEST(MethodsDocsCodes, EachRelayingFamilyNamesItsPrefixAndItsWords) {
  const std::string page = testing::read_methods_page(TELVO_SOURCE_DIR);
  for (std::string_view prefix : kRelayedPrefixes) {
    const std::string sentence = "`" + std::string(prefix) + "` and the word";
    EXPECT_NE(page.find(sentence), std::string::npos)
        << "docs/methods.md has no sentence \"..." << sentence << " ...\" saying which words the family relays";
  }
}

}  // namespace docs_codes
}  // namespace
}  // namespace telvo::provider_host
