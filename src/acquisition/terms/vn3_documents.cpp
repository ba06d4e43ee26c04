#include "acquisition/terms/vn3_documents.hpp"

#include <algorithm>

#include <utility>

#include "acquisition/terms/vn3_document_texts.hpp"
#include "core/json_codec.hpp"

namespace telvo::acquisition {

namespace {

constexpr char kPairExpectation[] = "an array of length 2";

Result<json::Value, json::WriteError> write_version_pair(const VersionPair& pair) {
  json::Array out;
  out.reserve(2);
  out.emplace_back(pair.generator);
  out.emplace_back(pair.licence);
  return json::WriteResult(std::move(out));
}

Result<void, json::ReadError> read_version_pair(json::Value& value, void* out) {
  auto& pair = *static_cast<VersionPair*>(out);
  if (!value.is_array()) return unexpected(json::invalid_type_error(value, kPairExpectation));
  json::Array& items = value.as_array();
  std::string* slots[2] = {&pair.generator, &pair.licence};
  for (std::size_t i = 0; i < 2; ++i) {
    if (i >= items.size()) {
      return unexpected(json::ReadError::plain(json::invalid_length_message(i, kPairExpectation)));
    }
    TELVO_TRY_VOID(json::Codec<std::string>::read(items[i], *slots[i]));
  }
  if (items.size() > 2) {
    return unexpected(
        json::ReadError::plain(json::invalid_length_message(items.size(), "fewer elements in array")));
  }
  return {};
}

// After the second string the array must close: a third element is "trailing characters".
Result<void, json::ReadError> read_version_pair_text(json::TextIn& in, void* out) {
  auto& pair = *static_cast<VersionPair*>(out);
  TELVO_TRY_VOID(in.begin_array(kPairExpectation));
  std::string* slots[2] = {&pair.generator, &pair.licence};
  bool first = true;
  for (std::size_t i = 0; i < 2; ++i) {
    TELVO_TRY(const bool more, in.next_element(first));
    if (!more) {
      TELVO_TRY_VOID(in.end_array());
      return unexpected(in.error(json::invalid_length_message(i, kPairExpectation)));
    }
    TELVO_TRY_VOID(json::Codec<std::string>::read_text(in, *slots[i]));
  }
  return in.close_fixed_array();
}

template <typename T>
Result<T, std::string> load(std::string_view text, std::string_view what,
                            Result<T, json::ReadError> (*parse)(std::string_view)) {
  auto record = parse(text);
  if (!record) return unexpected(std::string(what) + ": " + record.error().to_string());
  return std::move(record).value();
}

}  // namespace

const json::KindTable& kind_table(json::Tag<VersionPair>) {
  static const json::KindTable table(
      [](const void* v) { return write_version_pair(*static_cast<const VersionPair*>(v)); },
      &read_version_pair, &read_version_pair_text);
  return table;
}

TELVO_JSON_RECORD(Vn3Choice, "Choice", skip_unknown,
                  field<&R::text>("text"),
                  field<&R::value>("value"),
                  field<&R::condition>("condition"))

TELVO_JSON_RECORD(Vn3Vocabulary, "Vocabulary", skip_unknown,
                  field<&R::versions>("versions"),
                  field<&R::keys>("keys"),
                  field<&R::headings>("headings"),
                  field<&R::groups>("groups"),
                  field<&R::summary_labels>("summaryLabels"),
                  field<&R::values>("values"))

TELVO_JSON_RECORD(UsePreset, "Preset", skip_unknown,
                  field<&R::id>("id"),
                  field<&R::items>("items"),
                  field<&R::advisory_items>("advisoryItems").defaulted(),
                  field<&R::commercial>("commercial"),
                  field<&R::explicit_commercial>("explicitCommercial"))

TELVO_JSON_RECORD(UsePresets, "Presets", skip_unknown,
                  field<&R::presets>("presets"))

Result<Vn3Vocabulary, json::ReadError> parse_vn3_vocabulary_json(std::string_view text) {
  return json::from_slice<Vn3Vocabulary>(text);
}

Result<UsePresets, json::ReadError> parse_use_presets_json(std::string_view text) {
  return json::from_slice<UsePresets>(text);
}

Result<Vn3Vocabulary, std::string> load_vn3_vocabulary(std::string_view text) {
  return load<Vn3Vocabulary>(text, "versioned VN3 vocabulary", &parse_vn3_vocabulary_json);
}

Result<UsePresets, std::string> load_use_presets(std::string_view text) {
  return load<UsePresets>(text, "versioned presets", &parse_use_presets_json);
}

Result<const Vn3Vocabulary*, std::string> builtin_vn3_vocabulary() {
  static const Result<Vn3Vocabulary, std::string> held =
      load_vn3_vocabulary(builtin_vn3_vocabulary_text());
  if (!held) return unexpected(held.error());
  return &held.value();
}

Result<const UsePresets*, std::string> builtin_use_presets() {
  static const Result<UsePresets, std::string> held = load_use_presets(builtin_use_presets_text());
  if (!held) return unexpected(held.error());
  return &held.value();
}

const UsePreset* find_use_preset(std::string_view id) {
  auto presets = builtin_use_presets();
  if (!presets) return nullptr;
  for (const UsePreset& preset : (*presets)->presets) {
    if (preset.id == id) return &preset;
  }
  return nullptr;
}

std::vector<std::string_view> list_use_preset_ids() {
  std::vector<std::string_view> ids;
  auto presets = builtin_use_presets();
  if (!presets) return ids;
  ids.reserve((*presets)->presets.size());
  for (const UsePreset& preset : (*presets)->presets) ids.push_back(preset.id);
  return ids;
}

bool is_known_preset_id(std::string_view id) {
  const std::vector<std::string_view> ids = list_use_preset_ids();
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace telvo::acquisition
