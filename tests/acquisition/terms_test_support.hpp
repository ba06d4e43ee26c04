// Synthetic VN3 terms documents for the terms tests: the text a generated terms document holds
// (built from the built-in vocabulary, with white space and full-width forms that the parser
// must normalise away) and a small PDF of ASCII lines in Helvetica.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "acquisition/terms/vn3_documents.hpp"

namespace telvo::acquisition::test {

struct TermsTextSpec {
  std::string language = "en";
  std::string generator = "1.11";
  std::string licence = "1.10";
  std::map<char, std::string> choices;  // letter -> choice text; others the plain permission
  std::set<char> omitted;               // letters written without heading and choice
  std::string special_note;
  bool full_width = true;  // parentheses of headings and wordings in full-width form
};

inline const Vn3Vocabulary& vocabulary() {
  auto loaded = builtin_vn3_vocabulary();
  return **loaded;
}

// The section title (0 to 7) of each letter A to W.
inline int group_of(char letter) {
  static const std::map<char, int> of = {
      {'A', 0}, {'B', 0}, {'C', 1}, {'D', 1}, {'E', 1}, {'F', 2}, {'G', 2}, {'H', 2},
      {'I', 3}, {'J', 3}, {'K', 3}, {'L', 3}, {'M', 4}, {'N', 4}, {'O', 5}, {'P', 5},
      {'Q', 5}, {'R', 5}, {'S', 6}, {'T', 6}, {'U', 6}, {'V', 7}, {'W', 7}};
  return of.at(letter);
}

// A space after the first character (ASCII) or a full-width parenthesis, as documents have.
inline std::string spaced(const std::string& text, bool full_width) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!full_width) {
      out += text[i];
    } else if (text[i] == '(') {
      out += "\xEF\xBC\x88";  // （
    } else if (text[i] == ')') {
      out += "\xEF\xBC\x89";  // ）
    } else {
      out += text[i];
    }
    if (i == 0 && static_cast<unsigned char>(text[0]) < 0x80) out += ' ';
  }
  return out;
}

inline std::vector<std::string> make_terms_lines(const TermsTextSpec& spec) {
  const Vn3Vocabulary& v = vocabulary();
  const bool en = spec.language == "en";
  std::vector<std::string> lines;
  lines.push_back(en ? "VN3 License Terms of Use" : "VN3ライセンス 利用規約");
  if (!spec.generator.empty()) {
    lines.push_back((en ? "Generator Version: " : "規約ジェネレーターバージョン: ") + spec.generator);
  }
  if (!spec.licence.empty()) {
    lines.push_back((en ? "VN3 License Version: " : "VN3ライセンスバージョン: ") + spec.licence);
  }
  const auto& groups = v.groups.at(spec.language);
  const auto& headings = v.headings.at(spec.language);
  int current = -1;
  for (char letter = 'A'; letter <= 'W'; ++letter) {
    if (group_of(letter) != current) {
      current = group_of(letter);
      lines.push_back(groups[static_cast<std::size_t>(current)]);
    }
    if (spec.omitted.count(letter)) continue;
    lines.push_back(spaced(headings.at(std::string(1, letter)), spec.full_width));
    auto chosen = spec.choices.find(letter);
    std::string choice = chosen != spec.choices.end() ? chosen->second
                                                      : (en ? "Permitted" : "許可します");
    lines.push_back(spaced(choice, spec.full_width));
  }
  lines.push_back(groups[8]);
  if (!spec.special_note.empty()) lines.push_back(spec.special_note);
  return lines;
}

inline std::string make_terms_text(const TermsTextSpec& spec) {
  std::string text;
  for (const auto& line : make_terms_lines(spec)) text += line + "\n";
  return text;
}

// A PDF of the lines (ASCII, “ and ” in WinAnsi), 50 lines a page.
inline std::string make_pdf(const std::vector<std::string>& lines) {
  std::vector<std::string> pages;
  for (std::size_t first = 0; first < lines.size() || pages.empty(); first += 50) {
    std::string content = "BT /F1 9 Tf 20 770 Td 14 TL\n";
    for (std::size_t i = first; i < lines.size() && i < first + 50; ++i) {
      std::string escaped;
      const std::string& line = lines[i];
      for (std::size_t j = 0; j < line.size(); ++j) {
        if (line.compare(j, 3, "\xE2\x80\x9C") == 0) {
          escaped += "\\223";
          j += 2;
        } else if (line.compare(j, 3, "\xE2\x80\x9D") == 0) {
          escaped += "\\224";
          j += 2;
        } else {
          if (line[j] == '(' || line[j] == ')' || line[j] == '\\') escaped += '\\';
          escaped += line[j];
        }
      }
      content += "(" + escaped + ") Tj T*\n";
    }
    content += "ET\n";
    pages.push_back(content);
  }
  const std::size_t n = pages.size();
  // Objects: 1 catalog, 2 pages, 3 font, then page i at 4+2i and its content at 5+2i.
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < n; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(5 + 2 * i) + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(pages[i].size()) + " >>\nstream\n" + pages[i] +
                      "endstream");
  }
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    std::string number = std::to_string(offset);
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace telvo::acquisition::test
