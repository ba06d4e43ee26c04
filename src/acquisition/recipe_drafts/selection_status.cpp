#include "acquisition/recipe_drafts/selection_status.hpp"

#include "acquisition/library_views/copy_presence.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "acquisition/library_views/removal_references.hpp"
#include "bdl_store/library_evidence.hpp"

namespace telvo::acquisition {

json::Array collect_selection_presence(std::span<const json::Value> selections,
                                       std::span<const bdl_store::LibraryCopyRow> copies,
                                       const std::filesystem::path& warehouse_root,
                                       std::uint64_t first_index) {
  json::Array items;
  PresenceContext presence(warehouse_root);
  std::uint64_t index = first_index;
  for (const auto& selection : selections) {
    const auto matching = collect_selection_identities(copies, selection);
    std::uint64_t present = 0;
    for (const auto* copy : matching) {
      if (presence.check(*copy) == CopyPresence::present) ++present;
    }
    json::Object item;
    item.set("index", index++);
    item.set("storedCopies", static_cast<std::uint64_t>(matching.size()));
    item.set("presentCopies", present);
    item.set("state", present > 0 ? "present" : matching.empty() ? "not_stored" : "missing");
    items.emplace_back(std::move(item));
  }
  return items;
}

Result<json::Value, std::string> handle_recipe_draft_selection_status(
    bdl_store::BdlStore& library, const std::filesystem::path& warehouse_root,
    RecipeDraftStore& drafts, const json::Value& params) {
  auto got = run_recipe_draft_request(drafts, RecipeDraftMethod::get, params);
  if (!got) return unexpected(std::string(to_string(got.error())));
  json::Value answer = std::move(got).value();
  auto copies = bdl_store::list_library_copies(library);
  if (!copies) return unexpected(std::string("store_failed"));
  json::Value* document = answer.is_object() ? answer.as_object().find("document") : nullptr;
  json::Value* selections = document != nullptr && document->is_object()
                                ? document->as_object().find("selections")
                                : nullptr;
  if (selections == nullptr || !selections->is_array()) return unexpected(std::string("store_failed"));
  auto member = [](const json::Value* object, std::string_view key) -> json::Value {
    if (object == nullptr || !object->is_object()) return nullptr;
    const json::Value* found = object->as_object().find(key);
    return found == nullptr ? json::Value(nullptr) : *found;
  };
  json::Object out;
  out.set("schemaVersion", "0.1");
  out.set("draftId", member(document, "draftId"));
  out.set("revision", member(&answer, "revision"));
  out.set("items", json::Value(collect_selection_presence(selections->as_array(), *copies,
                                                          warehouse_root, 0)));
  return json::Value(std::move(out));
}

}  // namespace telvo::acquisition
