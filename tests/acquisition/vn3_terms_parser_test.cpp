// The VN3 terms parser on synthetic texts (each version pair, each permission wording, missing
// headings, languages, the special note) and the PDF text path on generated PDFs.
#include "acquisition/terms/vn3_terms_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "formats/pdf_text.hpp"
#include "terms_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

const std::string kSha(64, 'a');

bdl_store::TermsDocument parse(const TermsTextSpec& spec) {
  return parse_vn3_terms_text(make_terms_text(spec), kSha, vocabulary());
}

const bdl_store::TermItem* item(const bdl_store::TermsDocument& d, char letter) {
  auto it = std::find_if(d.items.begin(), d.items.end(),
                         [&](const auto& i) { return i.item == std::string(1, letter); });
  return it == d.items.end() ? nullptr : &*it;
}

bool has_warning(const bdl_store::TermsDocument& d, const std::string& code,
                 std::optional<std::string> on = std::nullopt) {
  return std::find(d.warnings.begin(), d.warnings.end(), bdl_store::TermWarning{code, on}) !=
         d.warnings.end();
}

TEST(Vn3TermsParser, NormalisesWhiteSpaceAndCompatibilityForms) {
  EXPECT_EQ(normalize_terms_text("Personal\tUse \n"), "PersonalUse");
  EXPECT_EQ(normalize_terms_text("許可します\xE3\x80\x80（ただし）"), "許可します(ただし)");
  EXPECT_EQ(normalize_terms_text("\xEF\xBC\xA1\xEF\xBC\x91"), "A1");  // full-width A1
}

TEST(Vn3TermsParser, VersionPairsDecideRecognition) {
  struct Case {
    std::string generator, licence, status;
  };
  const Case cases[] = {
      {"1.10", "1.10", "parsed"},
      {"1.11", "1.10", "parsed"},
      {"1.12", "1.10", "unrecognized"},
      {"1.11", "1.11", "unrecognized"},
      {"1.1", "1.10", "unrecognized"},
      {"", "1.10", "unrecognized"},
      {"1.11", "", "unrecognized"},
  };
  for (const std::string language : {"en", "ja"}) {
    for (const auto& c : cases) {
      TermsTextSpec spec;
      spec.language = language;
      spec.generator = c.generator;
      spec.licence = c.licence;
      auto d = parse(spec);
      SCOPED_TRACE(language + " " + c.generator + "/" + c.licence);
      EXPECT_EQ(d.status, c.status);
      EXPECT_EQ(d.language, language);
      EXPECT_EQ(d.parser_version, "vn3-parser/1");
      EXPECT_EQ(d.sha256, kSha);
      if (c.status == "parsed") {
        EXPECT_EQ(d.generator_version, c.generator);
        EXPECT_EQ(d.vn3_version, c.licence);
        EXPECT_EQ(d.items.size(), 23u);
        EXPECT_TRUE(d.warnings.empty());
      } else {
        EXPECT_TRUE(d.items.empty());
        EXPECT_TRUE(has_warning(d, "unrecognized_version"));
      }
    }
  }
}

TEST(Vn3TermsParser, EveryChoiceGivesItsValueAndCondition) {
  for (const Vn3Choice& choice : vocabulary().values) {
    const bool ascii = std::all_of(choice.text.begin(), choice.text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    TermsTextSpec spec;
    spec.language = ascii ? "en" : "ja";
    // One item in the middle of a section and one at the end of the last section.
    spec.choices = {{'J', choice.text}, {'W', choice.text}};
    auto d = parse(spec);
    SCOPED_TRACE(choice.text);
    ASSERT_EQ(d.status, "parsed");
    for (char letter : {'J', 'W'}) {
      const auto* found = item(d, letter);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->value, choice.value);
      EXPECT_EQ(found->condition, choice.condition);
      EXPECT_EQ(found->term_key, vocabulary().keys.at(std::string(1, letter)));
    }
    // The neighbours keep the plain permission.
    ASSERT_NE(item(d, 'I'), nullptr);
    EXPECT_EQ(item(d, 'I')->value, "permitted");
    EXPECT_EQ(item(d, 'I')->condition, std::nullopt);
  }
}

TEST(Vn3TermsParser, MissingHeadingsAndChoicesLeaveTheItemOut) {
  TermsTextSpec spec;
  spec.language = "ja";
  spec.omitted = {'C', 'L'};
  spec.choices = {{'D', "よくわからない"}};  // no wording of the vocabulary
  auto d = parse(spec);
  ASSERT_EQ(d.status, "parsed");
  EXPECT_EQ(d.items.size(), 20u);
  for (char letter : {'C', 'D', 'L'}) {
    EXPECT_EQ(item(d, letter), nullptr) << letter;
    EXPECT_TRUE(has_warning(d, "item_not_found", std::string(1, letter))) << letter;
  }
  // "調整" (I) sits inside the heading of L; I keeps its own wording only.
  ASSERT_NE(item(d, 'I'), nullptr);
  EXPECT_EQ(item(d, 'I')->raw_text, "許可します");
}

TEST(Vn3TermsParser, LanguageComesFromTheSectionTitles) {
  auto none = parse_vn3_terms_text("Generator Version: 1.11 VN3 License Version: 1.10 Permitted",
                                   kSha, vocabulary());
  EXPECT_EQ(none.status, "unrecognized");
  EXPECT_EQ(none.language, std::nullopt);
  EXPECT_TRUE(has_warning(none, "unknown_language"));
  EXPECT_TRUE(none.items.empty());

  TermsTextSpec en;
  EXPECT_EQ(parse(en).language, "en");
}

TEST(Vn3TermsParser, SpecialNoteFollowsTheNinthSection) {
  TermsTextSpec spec;
  spec.language = "ja";
  spec.special_note = "商用利用の際はご連絡 ください";
  auto with_note = parse(spec);
  EXPECT_EQ(with_note.special_note, "商用利用の際はご連絡ください");

  spec.special_note.clear();
  EXPECT_EQ(parse(spec).special_note, std::nullopt);
}

TEST(PdfText, GeneratedTermsPdfParsesLikeItsText) {
  TermsTextSpec spec;
  spec.choices = {{'B', "Prohibited"}, {'N', "PleasecontacttheLicensor(s)"}};
  spec.special_note = "Ask before selling edits.";
  spec.full_width = false;
  // Two pages: the text must run on across the page break.
  auto text = formats::extract_pdf_text(make_pdf(make_terms_lines(spec)));
  ASSERT_TRUE(text.has_value());
  auto d = parse_vn3_terms_text(*text, kSha, vocabulary());
  ASSERT_EQ(d.status, "parsed");
  EXPECT_EQ(d.items.size(), 23u);
  EXPECT_EQ(item(d, 'B')->value, "prohibited");
  EXPECT_EQ(item(d, 'N')->value, "contact_licensor");
  EXPECT_EQ(item(d, 'U')->value, "permitted");
  EXPECT_EQ(d.special_note, "Askbeforesellingedits.");
}

TEST(PdfText, RefusesWhatIsNoReadablePdf) {
  struct Case {
    std::string name;
    std::string bytes;
    formats::PdfTextError error;
  };
  std::vector<std::string> many(200 * 50 + 1, "line");
  const Case cases[] = {
      {"empty", "", formats::PdfTextError::Unreadable},
      {"html", "<html><body>Sign in</body></html>", formats::PdfTextError::Unreadable},
      {"truncated", make_pdf({"a", "b"}).substr(0, 60), formats::PdfTextError::Unreadable},
      {"201 pages", make_pdf(many), formats::PdfTextError::TooManyPages},
  };
  for (const auto& c : cases) {
    auto text = formats::extract_pdf_text(c.bytes);
    ASSERT_FALSE(text.has_value()) << c.name;
    EXPECT_EQ(text.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace telvo::acquisition::test
