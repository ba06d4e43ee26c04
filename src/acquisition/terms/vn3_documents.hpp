// The two JSON documents the program carries inside itself, and their records:
//   - the VN3 vocabulary: the accepted (generator, licence) version pairs, the term key of every
//     item letter A to X, the item headings, section titles and summary labels in "en" and "ja",
//     and the permission wordings with their value and condition; read by the VN3 terms parser;
//   - the use presets: seven typical uses of a VN3-licensed asset; read by the terms evaluation,
//     the terms use check and the library query's use filter.
// Every text of headings, groups, summary labels and choices is in normalised form: no white
// space at all, unchanged by NFKC.
//
// The records skip unknown keys (the documents' `parserVersion` and `version` among them).
// Items C, E, I, J, K, L, O, R, S, T and U carry their summary label as heading; the terms
// parser matches an item by heading or summary label.
//
// The holders read each built-in text once per process, on first use from any thread (later
// callers wait for that reading, then share the record read-only). A text that does not read is
// a broken build: the holder answers the internal error "versioned VN3 vocabulary: {error}" or
// "versioned presets: {error}" for the life of the process, never a partial record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_record.hpp"

namespace telvo::acquisition {

// A (terms-generator version, licence version) pair; a JSON array of exactly two strings.
struct VersionPair {
  std::string generator;
  std::string licence;
  friend bool operator==(const VersionPair&, const VersionPair&) = default;
};
TELVO_JSON_DECLARE_KIND(VersionPair);

// A permission wording (reading name "Choice").
struct Vn3Choice {
  std::string text;
  std::string value;  // "permitted", "prohibited" or "contact_licensor" in the built-in data
  std::optional<std::string> condition;
  friend bool operator==(const Vn3Choice&, const Vn3Choice&) = default;
};
TELVO_JSON_DECLARE_RECORD(Vn3Choice);

// Reading name "Vocabulary". A key repeated inside one of the maps keeps its later value.
struct Vn3Vocabulary {
  std::vector<VersionPair> versions;
  std::map<std::string, std::string> keys;                                // letter -> term key
  std::map<std::string, std::map<std::string, std::string>> headings;     // language -> letter -> heading
  std::map<std::string, std::vector<std::string>> groups;                 // language -> section titles
  std::map<std::string, std::vector<std::string>> summary_labels;         // language -> labels from A
  std::vector<Vn3Choice> values;
  friend bool operator==(const Vn3Vocabulary&, const Vn3Vocabulary&) = default;
};
TELVO_JSON_DECLARE_RECORD(Vn3Vocabulary);

// Reading name "Preset".
struct UsePreset {
  std::string id;
  std::vector<std::string> items;           // letters whose values decide the use
  std::vector<std::string> advisory_items;  // absent: empty
  bool commercial = false;
  std::vector<std::string> explicit_commercial;
  friend bool operator==(const UsePreset&, const UsePreset&) = default;
};
TELVO_JSON_DECLARE_RECORD(UsePreset);

// Reading name "Presets".
struct UsePresets {
  std::vector<UsePreset> presets;
  friend bool operator==(const UsePresets&, const UsePresets&) = default;
};
TELVO_JSON_DECLARE_RECORD(UsePresets);

// Whole texts, nesting allowance 128, only whitespace after the value; errors carry their
// position.
Result<Vn3Vocabulary, json::ReadError> parse_vn3_vocabulary_json(std::string_view text);
Result<UsePresets, json::ReadError> parse_use_presets_json(std::string_view text);

// The holders' reading with their internal error texts (exposed for the holders' tests).
Result<Vn3Vocabulary, std::string> load_vn3_vocabulary(std::string_view text);
Result<UsePresets, std::string> load_use_presets(std::string_view text);

// The process-wide built-in records.
Result<const Vn3Vocabulary*, std::string> builtin_vn3_vocabulary();
Result<const UsePresets*, std::string> builtin_use_presets();

// The ids of the built-in presets in document order (empty if the presets cannot be read).
std::vector<std::string_view> list_use_preset_ids();
// Whether `id` equals one of list_use_preset_ids, byte for byte.
bool is_known_preset_id(std::string_view id);
// The built-in preset with this id, or nullptr.
const UsePreset* find_use_preset(std::string_view id);

}  // namespace telvo::acquisition
