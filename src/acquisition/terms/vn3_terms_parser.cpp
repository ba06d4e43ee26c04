#include "acquisition/terms/vn3_terms_parser.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "acquisition/terms/vn3_documents.hpp"
#include "core/ascii.hpp"
#include "core/unicode_text.hpp"

namespace telvo::acquisition {

namespace {

using bdl_store::TermItem;
using bdl_store::TermsDocument;
using bdl_store::TermWarning;

// Labels that precede the two version numbers in generated documents, in normalised form and
// ASCII lower case. They are data beside the vocabulary, which has no place for them.
constexpr std::array<std::string_view, 2> kGeneratorLabels = {"generatorversion",
                                                              "ジェネレーターバージョン"};
constexpr std::array<std::string_view, 3> kLicenceLabels = {"licenseversion", "licenceversion",
                                                            "ライセンスバージョン"};
constexpr std::array<std::string_view, 2> kLanguages = {"ja", "en"};

// The version after the first label found (and an optional ":"). In text without white space
// the number runs into what follows ("1.101.Mainpurpose"), so a version the vocabulary knows is
// taken first, the longest one that fits; otherwise the run of digits and dots.
std::optional<std::string> find_version(std::string_view lowered,
                                        std::span<const std::string_view> labels,
                                        std::vector<std::string> known) {
  std::sort(known.begin(), known.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (std::string_view label : labels) {
    std::size_t at = lowered.find(label);
    if (at == std::string_view::npos) continue;
    std::size_t i = at + label.size();
    if (i < lowered.size() && lowered[i] == ':') ++i;
    std::string_view rest = lowered.substr(i);
    for (const std::string& version : known) {
      if (!version.empty() && rest.starts_with(version)) return version;
    }
    std::size_t n = 0;
    while (n < rest.size() && (core::is_digit(rest[n]) || (rest[n] == '.' && n > 0))) {
      ++n;
    }
    while (n > 0 && rest[n - 1] == '.') --n;
    if (n > 0) return std::string(rest.substr(0, n));
  }
  return std::nullopt;
}

enum class MarkKind { Heading, Summary, Group, Choice };

struct Mark {
  std::size_t begin = 0;
  std::size_t end = 0;
  MarkKind kind = MarkKind::Heading;
  std::size_t index = 0;  // letter position, group position or choice position
};

void add_occurrences(std::string_view text, std::string_view needle, MarkKind kind,
                     std::size_t index, std::vector<Mark>& out) {
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    out.push_back(Mark{at, at + needle.size(), kind, index});
  }
}

// Keeps the longest of overlapping marks (the earlier one on equal length, headings before
// summary labels at the same place), so that "調整" inside "調整・改変の外部委託" or a heading
// word inside a permission wording marks nothing. The result is in text order.
std::vector<Mark> resolve_overlaps(std::vector<Mark> marks) {
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
    if (a.end - a.begin != b.end - b.begin) return a.end - a.begin > b.end - b.begin;
    if (a.begin != b.begin) return a.begin < b.begin;
    return a.kind < b.kind;
  });
  // Kept marks by begin; they never overlap, so only the neighbours need a look.
  std::map<std::size_t, Mark> kept;
  for (const Mark& mark : marks) {
    auto next = kept.lower_bound(mark.begin);
    if (next != kept.end() && next->second.begin < mark.end) continue;
    if (next != kept.begin() && std::prev(next)->second.end > mark.begin) continue;
    kept.emplace(mark.begin, mark);
  }
  std::vector<Mark> out;
  out.reserve(kept.size());
  for (auto& [begin, mark] : kept) out.push_back(mark);
  return out;
}

std::size_t count_groups(std::string_view text, const std::vector<std::string>& groups) {
  return static_cast<std::size_t>(std::count_if(groups.begin(), groups.end(), [&](const auto& g) {
    return !g.empty() && text.find(g) != std::string_view::npos;
  }));
}

template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, std::string_view key) {
  auto it = map.find(std::string(key));
  return it == map.end() ? nullptr : &it->second;
}

TermsDocument unrecognized(TermsDocument document, std::string_view code) {
  document.status = "unrecognized";
  document.warnings.push_back(TermWarning{std::string(code), std::nullopt});
  return document;
}

}  // namespace

std::string normalize_terms_text(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  icu::UnicodeString normalised = U_SUCCESS(status) ? nfkc->normalize(source, status) : source;
  if (U_FAILURE(status)) normalised = source;
  icu::UnicodeString kept;
  for (std::int32_t i = 0; i < normalised.length();) {
    UChar32 c = normalised.char32At(i);
    if (!core::is_unicode_white_space(static_cast<char32_t>(c))) kept.append(c);
    i += U16_LENGTH(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

TermsDocument parse_vn3_terms_text(std::string_view raw, std::string_view sha256,
                                   const Vn3Vocabulary& vocabulary) {
  TermsDocument document;
  document.sha256 = std::string(sha256);
  document.parser_version = std::string(kVn3ParserVersion);
  document.status = "parsed";

  const std::string text = normalize_terms_text(raw);
  const std::string lowered = core::ascii_lower(text);

  // Language: the one whose section titles the text holds most of ("ja" on a tie).
  std::string_view language;
  std::size_t best = 0;
  for (std::string_view candidate : kLanguages) {
    const auto* groups = find_in(vocabulary.groups, candidate);
    std::size_t found = groups ? count_groups(text, *groups) : 0;
    if (found > best) {
      best = found;
      language = candidate;
    }
  }

  std::vector<std::string> generators;
  std::vector<std::string> licences;
  for (const VersionPair& pair : vocabulary.versions) {
    generators.push_back(core::ascii_lower(pair.generator));
    licences.push_back(core::ascii_lower(pair.licence));
  }
  document.generator_version = find_version(lowered, kGeneratorLabels, std::move(generators));
  document.vn3_version = find_version(lowered, kLicenceLabels, std::move(licences));
  if (language.empty()) return unrecognized(std::move(document), "unknown_language");
  document.language = std::string(language);
  const bool known_pair =
      document.generator_version && document.vn3_version &&
      std::any_of(vocabulary.versions.begin(), vocabulary.versions.end(), [&](const auto& pair) {
        return pair.generator == *document.generator_version &&
               pair.licence == *document.vn3_version;
      });
  if (!known_pair) return unrecognized(std::move(document), "unrecognized_version");

  const auto* headings = find_in(vocabulary.headings, language);
  const auto* groups = find_in(vocabulary.groups, language);
  const auto* labels = find_in(vocabulary.summary_labels, language);

  constexpr std::size_t kLetters = 23;  // A to W
  std::vector<Mark> candidates;
  for (std::size_t letter = 0; letter < kLetters; ++letter) {
    const std::string key(1, static_cast<char>('A' + letter));
    if (headings) {
      if (const auto* heading = find_in(*headings, key)) {
        add_occurrences(text, *heading, MarkKind::Heading, letter, candidates);
      }
    }
    if (labels && letter < labels->size()) {
      add_occurrences(text, (*labels)[letter], MarkKind::Summary, letter, candidates);
    }
  }
  if (groups) {
    for (std::size_t g = 0; g < groups->size(); ++g) {
      add_occurrences(text, (*groups)[g], MarkKind::Group, g, candidates);
    }
  }
  for (std::size_t c = 0; c < vocabulary.values.size(); ++c) {
    add_occurrences(text, vocabulary.values[c].text, MarkKind::Choice, c, candidates);
  }
  const std::vector<Mark> marks = resolve_overlaps(std::move(candidates));

  // The segment after each mark that is not a wording: up to the next such mark.
  struct Segment {
    const Mark* mark;
    std::size_t end;
    const Vn3Choice* choice;
  };
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].kind == MarkKind::Choice) continue;
    std::size_t end = text.size();
    const Vn3Choice* choice = nullptr;
    for (std::size_t j = i + 1; j < marks.size(); ++j) {
      if (marks[j].kind != MarkKind::Choice) {
        end = marks[j].begin;
        break;
      }
      const Vn3Choice& found = vocabulary.values[marks[j].index];
      if (!choice || found.text.size() > choice->text.size()) choice = &found;
    }
    segments.push_back(Segment{&marks[i], end, choice});
  }
  auto segment_text = [&](const Segment& s) {
    return text.substr(s.mark->end, s.end - s.mark->end);
  };

  for (std::size_t letter = 0; letter < kLetters; ++letter) {
    const std::string key(1, static_cast<char>('A' + letter));
    const Segment* primary = nullptr;
    for (MarkKind kind : {MarkKind::Heading, MarkKind::Summary}) {
      for (const Segment& s : segments) {
        if (!primary && s.mark->kind == kind && s.mark->index == letter && s.choice) primary = &s;
      }
    }
    const auto* term_key = find_in(vocabulary.keys, key);
    if (!primary || !term_key) {
      document.warnings.push_back(TermWarning{"item_not_found", key});
      continue;
    }
    TermItem item;
    item.item = key;
    item.term_key = *term_key;
    item.value = primary->choice->value;
    item.condition = primary->choice->condition;
    item.raw_text = segment_text(*primary);
    for (const Segment& s : segments) {
      if (&s != primary && s.mark->kind == MarkKind::Summary && s.mark->index == letter) {
        item.summary_raw_text = segment_text(s);
        break;
      }
    }
    document.items.push_back(std::move(item));
  }

  // The special note: the text after the ninth section title, when there is any.
  constexpr std::size_t kSpecialNoteGroup = 8;
  for (const Segment& s : segments) {
    if (s.mark->kind == MarkKind::Group && s.mark->index == kSpecialNoteGroup) {
      std::string note = segment_text(s);
      if (!note.empty()) document.special_note = std::move(note);
      break;
    }
  }
  return document;
}

}  // namespace telvo::acquisition
