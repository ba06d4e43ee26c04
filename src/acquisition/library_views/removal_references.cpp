#include "acquisition/library_views/removal_references.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/records/removal_records.hpp"
#include "bdl_store/library_evidence.hpp"
#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "formats/zip_archive.hpp"
#include "formats/zip_entry_names.hpp"
#include "orchestrator/kelm_production/recipe_records.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"

namespace fs = std::filesystem;

namespace telvo::acquisition {
namespace {

using bdl_store::LibraryCopyRow;
using CopyList = std::vector<const LibraryCopyRow*>;

constexpr std::uint64_t kMaxArchiveEntries = 100'000;
const std::string kReadFailed = "reference_read_failed";

const std::string* member_text(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const json::Value* member = value.as_object().find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

bool has_product(const LibraryCopyRow& copy, std::string_view product) {
  return std::ranges::find(copy.product_ids, product) != copy.product_ids.end();
}

bool is_zip_name(std::string_view path) {
  const std::string ext = core::path_utf8_lossy(core::path_from_utf8(path).extension());
  return core::ascii_iequals(ext, ".zip");
}

// Whether the archive holds an entry whose last name component is `package_name`.
bool archive_holds(std::string_view path, std::string_view package_name) {
  if (package_name.empty()) return false;
  auto file = core::open_regular_file(core::path_from_utf8(path), core::LinkPolicy::Refuse);
  if (!file) return false;
  auto archive = formats::ZipArchive::open(std::move(file).value());
  if (!archive) return false;
  const std::uint64_t count = std::min(archive->entry_count(), kMaxArchiveEntries);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive->entry(i);
    if (!entry) continue;
    const std::string name = formats::decode_zip_entry_name(entry->raw_name);
    const std::size_t slash = name.find_last_of('/');
    const std::string_view leaf =
        slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (leaf == package_name) return true;
  }
  return false;
}

// One draft or recipe while its items are judged.
class ReferenceBuilder {
 public:
  ReferenceBuilder(const fs::path& root, const std::unordered_set<std::string_view>& removal)
      : root_(root), removal_(removal) {}

  void judge(const CopyList& matching) {
    bool touches = false;
    for (const auto* copy : matching) {
      if (removal_.contains(copy->copy.copy_id())) {
        touches = true;
        copy_ids_.emplace(copy->copy.copy_id());
      }
    }
    if (!touches) return;
    for (const auto* copy : matching) {
      if (removal_.contains(copy->copy.copy_id())) continue;
      if (check_copy_presence_in_root(root_, *copy) == CopyPresence::present) return;
    }
    missing_ = true;
  }

  // The reference when the draft or recipe uses a copy of the removal set.
  std::optional<json::Value> finish(std::string_view kind, std::string id, json::Value title,
                                    json::Value revision) {
    if (copy_ids_.empty()) return std::nullopt;
    json::Object object;
    object.set("kind", kind);
    object.set("id", std::move(id));
    object.set("title", std::move(title));
    object.set("revision", std::move(revision));
    json::Array ids;
    for (const auto& copy_id : copy_ids_) ids.emplace_back(copy_id);
    object.set("copyIds", json::Value(std::move(ids)));
    object.set("missingAfterRemoval", missing_);
    return json::Value(std::move(object));
  }

 private:
  const fs::path& root_;
  const std::unordered_set<std::string_view>& removal_;
  std::set<std::string> copy_ids_;
  bool missing_ = false;
};

json::Value member_or_null(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Value* member = object.as_object().find(key);
  return member == nullptr ? json::Value(nullptr) : *member;
}

}  // namespace

bool selection_identity_matches(const json::Value& selection, const LibraryCopyRow& copy) {
  const std::string* identity = member_text(selection, "identity");
  if (identity == nullptr) return false;
  const std::string* source = member_text(selection, "source");
  if (source != nullptr && *source == "cloud") return has_product(copy, *identity);
  if (*identity != copy.copy.artifact_sha256()) return false;
  const std::string* item = member_text(selection, "warehouseItemId");
  return item == nullptr || *item == copy.copy.warehouse_item_id();
}

bool selection_source_matches(const json::Value& source_ref, const LibraryCopyRow& copy) {
  if (const std::string* item = member_text(source_ref, "warehouseItemId")) {
    return *item == copy.copy.warehouse_item_id();
  }
  const std::string* provider = member_text(source_ref, "provider");
  const std::string* product = member_text(source_ref, "productId");
  if (provider == nullptr || *provider != "booth" || product == nullptr) return false;
  return has_product(copy, *product) || has_product(copy, "booth:" + *product);
}

CopyList collect_selection_identities(std::span<const LibraryCopyRow> copies,
                                      const json::Value& selection) {
  CopyList out;
  for (const auto& copy : copies) {
    if (selection_identity_matches(selection, copy)) out.push_back(&copy);
  }
  return out;
}

CopyList collect_selection_sources(std::span<const LibraryCopyRow> copies,
                                   const json::Value& source_ref) {
  CopyList out;
  for (const auto& copy : copies) {
    if (selection_source_matches(source_ref, copy)) out.push_back(&copy);
  }
  return out;
}

CopyList check_draft_archive_contents(const fs::path& warehouse_root,
                                      std::span<const LibraryCopyRow> copies,
                                      const orchestrator::RecipeMaterial& material) {
  const std::string digest = "sha256:" + material.sha256;
  std::unordered_set<const LibraryCopyRow*> chosen;
  for (const auto& copy : copies) {
    if (copy.copy.artifact_sha256() != digest) continue;
    chosen.insert(&copy);
    // The archive it was expanded from: "expanded/<archive copy id>/..." in the same item.
    for (const auto& archive : copies) {
      if (archive.copy.warehouse_item_id() == copy.copy.warehouse_item_id() &&
          copy.copy.relative_path().starts_with("expanded/" + std::string(archive.copy.copy_id()) + "/")) {
        chosen.insert(&archive);
      }
    }
  }
  PresenceContext presence(warehouse_root);
  for (const auto& copy : copies) {
    if (chosen.contains(&copy) || copy.copy.role() != bdl_store::CopyRole::Original ||
        !is_zip_name(copy.copy.relative_path().empty() ? copy.copy.stored_path() : copy.copy.relative_path())) {
      continue;
    }
    if (presence.check(copy) == CopyPresence::present &&
        archive_holds(copy.copy.stored_path(), material.package_name)) {
      chosen.insert(&copy);
    }
  }
  if (chosen.empty() && material.booth_product_id) {
    const std::string& id = *material.booth_product_id;
    const std::string bare = id.starts_with("booth:") ? id.substr(6) : id;
    for (const auto& copy : copies) {
      if (copy.copy.role() == bdl_store::CopyRole::Original &&
          (has_product(copy, bare) || has_product(copy, "booth:" + bare))) {
        chosen.insert(&copy);
      }
    }
  }
  CopyList out;
  for (const auto& copy : copies) {
    if (chosen.contains(&copy)) out.push_back(&copy);
  }
  return out;
}

Result<RemovalReferences, std::string> check_removal_references(
    const fs::path& warehouse_root, std::span<const LibraryCopyRow> copies,
    std::span<const PlannedFile> planned, const RemovalReferenceSources& sources) {
  std::unordered_set<std::string_view> removal;
  for (const auto& file : planned) {
    removal.insert(file.copy_id);
    for (const auto& id : file.affected_copy_ids) removal.insert(id);
  }
  RemovalReferences out;
  std::vector<json::Value> drafts;
  std::vector<json::Value> recipes;

  // Drafts.
  if (sources.drafts != nullptr) {
    auto listed = sources.drafts->read_all();
    if (!listed) return unexpected(kReadFailed);
    for (const DraftReferenceDocument& draft : *listed) {
      ReferenceBuilder builder(warehouse_root, removal);
      const json::Value selections = member_or_null(draft.document, "selections");
      if (selections.is_array()) {
        for (const auto& selection : selections.as_array()) {
          builder.judge(collect_selection_identities(copies, selection));
        }
      }
      if (auto reference =
              builder.finish("draft", draft.draft_id, member_or_null(draft.document, "title"), draft.revision)) {
        drafts.push_back(std::move(*reference));
      }
    }
  }

  // Job-store recipes.
  if (sources.job_store_recipes != nullptr) {
    auto recipes_listed = sources.job_store_recipes->list();
    if (!recipes_listed) return unexpected(kReadFailed);
    for (const auto& listing : *recipes_listed) {
      auto document = sources.job_store_recipes->read(listing.id);
      if (!document || !*document) return unexpected(kReadFailed);
      const json::Value& recipe = (*document)->recipe;
      const std::string* format = member_text(recipe, "formatVersion");
      if (format == nullptr || *format != "0.3") return unexpected(kReadFailed);
      ReferenceBuilder builder(warehouse_root, removal);
      const json::Value assets = member_or_null(recipe, "assets");
      if (assets.is_array()) {
        for (const auto& asset : assets.as_array()) {
          const json::Value source_ref = member_or_null(asset, "sourceRef");
          const std::string* provider = member_text(source_ref, "provider");
          if (member_text(source_ref, "warehouseItemId") == nullptr &&
              (provider == nullptr || *provider != "booth")) {
            ++out.unresolved_recipe_assets;
          }
          builder.judge(collect_selection_sources(copies, source_ref));
        }
      }
      if (auto reference = builder.finish("recipe", listing.id, json::Value(listing.title),
                                          json::Value((*document)->revision))) {
        recipes.push_back(std::move(*reference));
      }
    }
  }

  // Kelm recipes.
  if (sources.kelm_recipes != nullptr) {
    auto recipes_listed = sources.kelm_recipes->list();
    if (!recipes_listed) return unexpected(kReadFailed);
    for (const auto& listing : *recipes_listed) {
      auto document = sources.kelm_recipes->read(listing.id);
      if (!document || !*document) return unexpected(kReadFailed);
      auto recipe = json::from_value<orchestrator::ProductionRecipe>((*document)->recipe);
      if (!recipe || recipe->recipe_id != listing.id || !orchestrator::check_recipe_header(*recipe)) {
        return unexpected(kReadFailed);
      }
      ReferenceBuilder builder(warehouse_root, removal);
      for (const auto& material : recipe->materials) {
        builder.judge(check_draft_archive_contents(warehouse_root, copies, material));
      }
      if (auto reference = builder.finish("recipe", recipe->recipe_id, json::Value(recipe->title),
                                          json::Value((*document)->revision))) {
        recipes.push_back(std::move(*reference));
      }
    }
  }

  // By kind, then id; "draft" sorts before "recipe", and the sort is stable.
  auto by_id = [](const json::Value& a, const json::Value& b) {
    return a.as_object().find("id")->as_string() < b.as_object().find("id")->as_string();
  };
  std::ranges::stable_sort(drafts, by_id);
  std::ranges::stable_sort(recipes, by_id);
  for (auto& reference : drafts) out.references.push_back(std::move(reference));
  for (auto& reference : recipes) out.references.push_back(std::move(reference));
  return out;
}

}  // namespace telvo::acquisition
