#include "orchestrator/kelm_recipe/recipe_digests.hpp"

#include <algorithm>
#include <vector>

#include "core/json_write.hpp"
#include "core/sha256.hpp"

namespace telvo::orchestrator {

namespace {

std::string digest_of_text(std::string_view text) { return core::sha256_content_hash(text); }

}  // namespace

core::AppErrorV1 build_recipe_serialize_failed(std::string reason) {
  core::AppErrorV1 error = core::new_app_error("telvo.recipe.serialize_failed", core::ErrorCategory::internal,
                                               "errors.recipe.serializeFailed", "corr-recipe-digest");
  return core::app_error_with_param(std::move(error), "reason", std::move(reason));
}

void write_canonical_json(const json::Value& value, std::string& sink) {
  if (value.is_array()) {
    sink.push_back('[');
    bool first = true;
    for (const json::Value& element : value.as_array()) {
      if (!first) sink.push_back(',');
      first = false;
      write_canonical_json(element, sink);
    }
    sink.push_back(']');
    return;
  }
  if (value.is_object()) {
    const json::Object& object = value.as_object();
    std::vector<const json::Member*> members;
    members.reserve(object.size());
    for (const json::Member& member : object) members.push_back(&member);
    // std::string compares through char_traits<char>, which orders bytes as unsigned char.
    std::sort(members.begin(), members.end(),
              [](const json::Member* a, const json::Member* b) { return a->key < b->key; });
    sink.push_back('{');
    bool first = true;
    for (const json::Member* member : members) {
      if (!first) sink.push_back(',');
      first = false;
      json::write_json_string(member->key, sink);
      sink.push_back(':');
      write_canonical_json(member->value, sink);
    }
    sink.push_back('}');
    return;
  }
  json::write_json_value(value, sink);
}

std::string write_canonical_json(const json::Value& value) {
  std::string text;
  text.reserve(json::compact_size_hint(value));
  write_canonical_json(value, text);
  return text;
}

Result<std::string, core::AppErrorV1> canonical_shared_recipe_text(const SharedRecipe& shared) {
  auto value = json::to_value(shared);
  if (!value) return unexpected(build_recipe_serialize_failed(value.error().message));
  return write_canonical_json(*value);
}

Result<std::string, core::AppErrorV1> compute_recipe_digest(const ProductionRecipe& recipe) {
  auto value = json::to_value(recipe);
  if (!value) return unexpected(build_recipe_serialize_failed(value.error().message));
  return digest_of_text(write_canonical_json(*value));
}

Result<std::string, core::AppErrorV1> compute_shared_recipe_digest(const SharedRecipe& shared) {
  auto text = canonical_shared_recipe_text(shared);
  if (!text) return unexpected(std::move(text).error());
  return digest_of_text(*text);
}

std::string digest_json_value(const json::Value& value) { return digest_of_text(write_canonical_json(value)); }

std::string_view bare_recipe_digest(std::string_view digest_text) {
  if (digest_text.starts_with(core::kSha256Prefix)) digest_text.remove_prefix(core::kSha256Prefix.size());
  return digest_text;
}

}  // namespace telvo::orchestrator
