// What saved work points at stored copies: recipe selection drafts, job-store recipes and Kelm
// recipes. The removal preview lists the drafts and recipes that use a copy it would delete and
// whether they would lose their last present copy; the selection status counts the copies that
// serve each selection of a draft.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/records/draft_records.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
struct LibraryCopyRow;
}

namespace telvo::orchestrator {
struct ProductionRecipe;
struct RecipeMaterial;
}  // namespace telvo::orchestrator

namespace telvo::acquisition {

struct PlannedFile;

// A store of recipe documents ("<id>" -> StoredRecipeDocument) with its listing.
struct StoredRecipeListing {
  std::string id;
  std::string title;
};
class RecipeDocumentSource {
 public:
  virtual ~RecipeDocumentSource() = default;
  virtual Result<std::vector<StoredRecipeListing>, std::string> list() = 0;
  // None when no document is stored under the id.
  virtual Result<std::optional<orchestrator::StoredRecipeDocument>, std::string> read(std::string_view id) = 0;
};

// One recipe selection draft as the references are read from it: its document (the draft's
// JSON object) and its revision.
struct DraftReferenceDocument {
  std::string draft_id;
  json::Value document;
  json::Value revision;
};

// The recipe selection drafts (over the draft store: recipe_drafts/stored_recipe_sources.hpp).
class DraftDocumentSource {
 public:
  virtual ~DraftDocumentSource() = default;
  // Every draft, in the store's order; fails when any of them cannot be read.
  virtual Result<std::vector<DraftReferenceDocument>, std::string> read_all() = 0;
};

// Where the references are read: the drafts, and each recipe store that is configured. A
// Kelm recipe counts only when it passes the recipe header check. The sources are shared with
// whoever built them and live as long as the context that holds them.
struct RemovalReferenceSources {
  std::shared_ptr<DraftDocumentSource> drafts;              // none: no drafts
  std::shared_ptr<RecipeDocumentSource> job_store_recipes;  // optional
  std::shared_ptr<RecipeDocumentSource> kelm_recipes;       // optional
  bool covers_recipes() const { return job_store_recipes != nullptr && kelm_recipes != nullptr; }
};

// A draft selection: by mapped product ("cloud") or by digest (and warehouse item when given).
bool selection_identity_matches(const json::Value& selection, const bdl_store::LibraryCopyRow& copy);
// A recipe asset's sourceRef: by warehouse item, else by BOOTH product ("booth:" optional).
bool selection_source_matches(const json::Value& source_ref, const bdl_store::LibraryCopyRow& copy);

std::vector<const bdl_store::LibraryCopyRow*> collect_selection_identities(
    std::span<const bdl_store::LibraryCopyRow> copies, const json::Value& selection);
std::vector<const bdl_store::LibraryCopyRow*> collect_selection_sources(
    std::span<const bdl_store::LibraryCopyRow> copies, const json::Value& source_ref);

// The copies holding a recipe material: same digest; archives such a copy was expanded from;
// present ZIP originals holding an entry named as the material's package (at most 100,000
// entries read); else, with a BOOTH product, the originals mapped to it. Stored-copy order.
std::vector<const bdl_store::LibraryCopyRow*> check_draft_archive_contents(
    const std::filesystem::path& warehouse_root, std::span<const bdl_store::LibraryCopyRow> copies,
    const orchestrator::RecipeMaterial& material);

struct RemovalReferences {
  json::Array references;  // RemovalReference objects, by kind then id
  std::uint64_t unresolved_recipe_assets = 0;
};

// "reference_read_failed" when any source cannot be read; never a partial list.
Result<RemovalReferences, std::string> check_removal_references(
    const std::filesystem::path& warehouse_root, std::span<const bdl_store::LibraryCopyRow> copies,
    std::span<const PlannedFile> planned, const RemovalReferenceSources& sources);

}  // namespace telvo::acquisition
