#include "bdl_store/library_records.hpp"

#include <set>
#include <utility>

#include "bdl_store/booth_product_key.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"
#include "core/utf8.hpp"

namespace telvo::bdl_store {

TELVO_JSON_RECORD(LibraryCardTarget, "LibraryCardTarget", refuse_unknown,
                  field<&R::kind>("kind"), field<&R::id>("id"))
TELVO_JSON_RECORD(RemoveLibraryCards, "RemoveLibraryCards", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::targets>("targets"))
TELVO_JSON_RECORD(RemoveLocalEntries, "RemoveLocalEntries", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::entry_ids>("entryIds"))
TELVO_JSON_RECORD(RemovedLocalEntries, "RemovedLocalEntries", skip_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::entry_ids>("entryIds"))
TELVO_JSON_RECORD(LibraryEntryMetadata, "LibraryEntryMetadata", skip_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::entry_id>("entryId"),
                  field<&R::revision>("revision"), field<&R::display_name>("displayName"),
                  field<&R::product_id>("productId"), field<&R::thumbnail_ref>("thumbnailRef"))
TELVO_JSON_RECORD(LibraryEntryMetadataUpdate, "LibraryEntryMetadataUpdate", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::entry_id>("entryId"),
                  field<&R::expected_revision>("expectedRevision"),
                  field<&R::display_name>("displayName"), field<&R::product_id>("productId"),
                  field<&R::thumbnail_ref>("thumbnailRef"))

namespace {

constexpr std::size_t kMaxLibraryIdentifierBytes = 128;
constexpr std::size_t kMaxDisplayNameScalars = 500;
constexpr std::string_view kThumbnailReferencePrefix = "telvo-img://local/";

bool all_of(std::string_view text, bool (*pred)(char)) {
  for (char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

BdlResult<void> invalid_params() {
  return unexpected(BdlError::invalid_event(std::string(kInvalidParams)));
}

template <typename T>
BdlResult<std::string> serialize(const T& record) {
  auto value = json::to_value(record);
  if (!value) return unexpected(BdlError::json(value.error().message));
  std::string text;
  text.reserve(128);
  json::write_json_value(*value, text);
  return text;
}

template <typename T>
BdlResult<T> parse(std::string_view text) {
  auto record = json::from_text<T>(text);
  if (!record) return unexpected(BdlError::json(record.error().to_string()));
  return std::move(record).value();
}

bool all_library_identifiers(const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!is_library_identifier(id)) return false;
  }
  return true;
}

bool has_duplicates(const std::vector<std::string>& ids) {
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) return true;
  }
  return false;
}

bool valid_target(const LibraryCardTarget& target) {
  if (!is_library_identifier(target.id)) return false;
  if (target.kind == "product") return is_booth_product_key(target.id);
  return target.kind == "entry";
}

}  // namespace

bool is_library_identifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxLibraryIdentifierBytes) return false;
  return all_of(text, [](char c) { return core::is_alnum(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

bool is_thumbnail_reference(std::string_view text) {
  if (!text.starts_with(kThumbnailReferencePrefix)) return false;
  const std::string_view digits = text.substr(kThumbnailReferencePrefix.size());
  return digits.size() == 64 && all_of(digits, core::is_lower_hex_digit);
}

bool is_display_name(std::string_view text) {
  if (!core::is_valid_utf8(text)) return false;
  std::size_t offset = 0;
  std::size_t scalars = 0;
  bool visible = false;
  while (offset < text.size()) {
    const char32_t c = core::next_code_point(text, offset);
    if (is_control(c) || ++scalars > kMaxDisplayNameScalars) return false;
    if (!core::is_unicode_white_space(c)) visible = true;
  }
  return visible;
}

BdlResult<void> check_remove_library_cards(const RemoveLibraryCards& payload,
                                           std::string_view command_id) {
  if (payload.schema_version != "0.2" || !is_library_identifier(command_id)) {
    return invalid_params();
  }
  if (payload.targets.empty() || payload.targets.size() > kMaxCommandTargets) {
    return invalid_params();
  }
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const LibraryCardTarget& target : payload.targets) {
    if (!seen.emplace(target.kind, target.id).second || !valid_target(target)) {
      return invalid_params();
    }
  }
  return {};
}

BdlResult<void> check_remove_local_entries(const RemoveLocalEntries& payload,
                                           std::string_view command_id) {
  if (payload.schema_version != "0.1" || command_id.empty()) return invalid_params();
  if (payload.entry_ids.empty() || payload.entry_ids.size() > kMaxCommandTargets) {
    return invalid_params();
  }
  if (has_duplicates(payload.entry_ids) || !all_library_identifiers(payload.entry_ids)) {
    return invalid_params();
  }
  return {};
}

BdlResult<void> check_library_entry_metadata_update(const LibraryEntryMetadataUpdate& payload,
                                                    std::string_view command_id) {
  const bool valid = payload.schema_version == "0.1" && !command_id.empty() &&
                     is_library_identifier(payload.entry_id) && is_display_name(payload.display_name) &&
                     payload.expected_revision <= kMaxExpectedRevision &&
                     (!payload.product_id || is_booth_product_key(*payload.product_id)) &&
                     (!payload.thumbnail_ref || is_thumbnail_reference(*payload.thumbnail_ref));
  if (!valid) return invalid_params();
  return {};
}

BdlResult<std::string> serialize_remove_library_cards(const RemoveLibraryCards& record) {
  return serialize(record);
}

BdlResult<std::string> serialize_removed_local_entries(const RemoveLocalEntries& record) {
  return serialize(record);
}

BdlResult<std::string> serialize_removed_local_entries(const RemovedLocalEntries& record) {
  return serialize(record);
}

BdlResult<std::string> serialize_library_entry_metadata(const LibraryEntryMetadata& record) {
  return serialize(record);
}

BdlResult<std::string> serialize_library_entry_metadata_update(
    const LibraryEntryMetadataUpdate& record) {
  return serialize(record);
}

BdlResult<RemoveLibraryCards> parse_remove_library_cards(std::string_view text) {
  return parse<RemoveLibraryCards>(text);
}

BdlResult<RemovedLocalEntries> parse_removed_local_entries(std::string_view text) {
  return parse<RemovedLocalEntries>(text);
}

BdlResult<LibraryEntryMetadata> parse_library_entry_metadata(std::string_view text) {
  return parse<LibraryEntryMetadata>(text);
}

}  // namespace telvo::bdl_store
