#include "acquisition/recipe_drafts/recipe_draft_legacy.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "bdl_store/local_artifacts.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace telvo::acquisition {

namespace {

constexpr std::uint64_t kMaxRecipeFileBytes = 16ull << 20;

bool is_schema_only(const json::Value& params) {
  if (!params.is_object() || params.as_object().size() != 1) return false;
  const json::Value* version = params.as_object().find("schemaVersion");
  return version && version->is_string() && version->as_string() == "0.1";
}

struct LegacyFile {
  std::string file_name;
  std::optional<Draft> draft;  // none: the file is no selection draft
  bool unparseable = false;
};

// Every "*.json" file of the folder in name order, read as a stored recipe document.
Result<std::vector<LegacyFile>, DraftFailure> read_legacy_folder(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) {
    if (ec) return unexpected(DraftFailure::Unavailable);
    return std::vector<LegacyFile>{};
  }
  std::filesystem::directory_iterator it(folder, ec), end;
  if (ec) return unexpected(DraftFailure::Unavailable);
  for (; it != end; it.increment(ec)) {
    if (it->path().extension() == ".json") names.push_back(core::path_utf8_lossy(it->path().filename()));
  }
  if (ec) return unexpected(DraftFailure::Unavailable);
  std::sort(names.begin(), names.end());

  std::vector<LegacyFile> files;
  for (std::string& name : names) {
    LegacyFile file{std::move(name), std::nullopt, false};
    auto bytes = core::read_file(folder / core::path_from_utf8(file.file_name), kMaxRecipeFileBytes, core::LinkPolicy::Refuse);
    auto document = bytes ? orchestrator::decode_stored_recipe_document(*bytes)
                          : Result<orchestrator::StoredRecipeDocument, json::ReadError>(
                                unexpected(json::ReadError::plain("unreadable")));
    if (!document) {
      file.unparseable = true;
    } else if (auto draft = deserialize_draft(std::move(document->recipe));
               draft && draft->kind == "selection_draft" && is_draft_id(draft->draft_id)) {
      file.draft = std::move(draft).value();
    }
    files.push_back(std::move(file));
  }
  return files;
}

json::Value problem(const std::string& file_name, std::string_view reason) {
  json::Object object;
  object.set("fileName", json::Value(file_name));
  object.set("reason", json::Value(reason));
  return json::Value(std::move(object));
}

}  // namespace

Result<json::Value, DraftFailure> handle_recipe_draft_legacy_census(
    RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipes_folder,
    const json::Value& params) {
  if (!is_schema_only(params)) return unexpected(DraftFailure::InvalidParams);
  if (!recipes_folder) return unexpected(DraftFailure::Unavailable);
  TELVO_TRY(auto files, read_legacy_folder(*recipes_folder));
  json::Array found;
  json::Array problems;
  for (const LegacyFile& file : files) {
    if (file.unparseable) problems.push_back(problem(file.file_name, "unparseable_document"));
    if (!file.draft) continue;
    auto present = drafts.load(file.draft->draft_id);
    json::Object entry;
    entry.set("fileName", json::Value(file.file_name));
    entry.set("draftId", json::Value(file.draft->draft_id));
    entry.set("title", json::Value(file.draft->title));
    // A draft store file that does not read counts as present: the census never hides it.
    entry.set("inDraftStore", json::Value(!present || present->has_value()));
    found.emplace_back(std::move(entry));
  }
  json::Object reply;
  reply.set("schemaVersion", json::Value("0.1"));
  reply.set("drafts", json::Value(std::move(found)));
  reply.set("problems", json::Value(std::move(problems)));
  return json::Value(std::move(reply));
}

Result<json::Value, DraftFailure> handle_recipe_draft_migrate_legacy(
    RecipeDraftStore& drafts, const std::optional<std::filesystem::path>& recipes_folder,
    const json::Value& params) {
  if (!is_schema_only(params)) return unexpected(DraftFailure::InvalidParams);
  if (!recipes_folder) return unexpected(DraftFailure::Unavailable);
  TELVO_TRY(auto files, read_legacy_folder(*recipes_folder));
  json::Array migrated;
  json::Array present;
  json::Array problems;
  for (const LegacyFile& file : files) {
    if (file.unparseable) problems.push_back(problem(file.file_name, "unparseable_document"));
    if (!file.draft) continue;
    auto inserted = drafts.insert_if_absent(*file.draft);
    if (!inserted) {
      problems.push_back(problem(file.file_name, to_string(inserted.error())));
    } else {
      (*inserted ? migrated : present).emplace_back(file.draft->draft_id);
    }
  }
  json::Object reply;
  reply.set("schemaVersion", json::Value("0.1"));
  reply.set("migrated", json::Value(std::move(migrated)));
  reply.set("alreadyPresent", json::Value(std::move(present)));
  reply.set("problems", json::Value(std::move(problems)));
  return json::Value(std::move(reply));
}

Result<json::Value, DraftFailure> handle_recipe_draft_materials_for_line(
    bdl_store::BdlStore& library, RecipeDraftStore& drafts, const json::Value& params) {
  auto request = deserialize_draft_get(params);
  if (!request || request->schema_version != "0.1") return unexpected(DraftFailure::InvalidParams);
  TELVO_TRY(auto stored, drafts.load(request->draft_id));
  if (!stored) return unexpected(DraftFailure::DraftNotFound);

  json::Array materials;
  const auto& selections = stored->draft.selections;
  for (std::size_t index = 0; index < selections.size(); ++index) {
    const DraftSelection& selection = selections[index];
    std::vector<std::string> items;
    if (selection.warehouse_item_id) {
      items.push_back(*selection.warehouse_item_id);
    } else if (selection.source == "cloud") {
      auto mapped = bdl_store::list_product_warehouse_items(library, selection.identity);
      if (!mapped) return unexpected(DraftFailure::StoreFailed);
      items = std::move(mapped).value();
    }
    json::Array copies;
    for (const std::string& item : items) {
      auto listed = bdl_store::list_warehouse_item_copies(library, item);
      if (!listed) return unexpected(DraftFailure::StoreFailed);
      for (const bdl_store::ArtifactCopy& copy : *listed) {
        if (selection.source == "local" && copy.artifact_sha256 != selection.identity) continue;
        json::Object entry;
        entry.set("copyId", json::Value(copy.copy_id));
        entry.set("warehouseItemId", json::Value(copy.warehouse_item_id));
        entry.set("artifactSha256", json::Value(copy.artifact_sha256));
        entry.set("relativePath", json::Value(copy.relative_path));
        entry.set("role", json::Value(bdl_store::copy_role_text(copy.role)));
        copies.emplace_back(std::move(entry));
      }
    }
    json::Object material;
    material.set("index", json::Value(static_cast<std::uint64_t>(index)));
    material.set("selection", serialize_draft_selection(selection));
    material.set("copies", json::Value(std::move(copies)));
    materials.emplace_back(std::move(material));
  }
  json::Object reply;
  reply.set("draftId", json::Value(stored->draft.draft_id));
  reply.set("revision", json::Value(stored->revision));
  reply.set("materials", json::Value(std::move(materials)));
  return json::Value(std::move(reply));
}

}  // namespace telvo::acquisition
