#include "acquisition/recipe_draft_reading.hpp"

#include "acquisition/recipe_drafts.hpp"

namespace telvo::acquisition {

// The library's checks read through the draft store itself, so both agree on what a readable
// draft is.
Result<json::Value, std::string> run_recipe_draft_request(const std::filesystem::path& drafts_dir,
                                                          std::string_view method,
                                                          json::Value params) {
  if (method != "recipeDraft.list" && method != "recipeDraft.get") return unexpected(std::string("invalid_params"));
  auto store = new_recipe_draft_store(drafts_dir);
  auto answer = run_recipe_draft_request(*store, method, params);
  if (!answer.has_value()) return unexpected(std::string(to_string(answer.error())));
  return std::move(answer).value();
}

}  // namespace telvo::acquisition
