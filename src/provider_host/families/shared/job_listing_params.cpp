#include "provider_host/families/shared/job_listing_params.hpp"

#include <algorithm>

namespace telvo::provider_host {

bool only_keys(const json::Value& params, std::initializer_list<std::string_view> allowed) {
  if (!params.is_object()) return true;
  for (const auto& member : params.as_object()) {
    if (std::find(allowed.begin(), allowed.end(), std::string_view(member.key)) == allowed.end()) return false;
  }
  return true;
}

std::optional<std::string> optional_text(const json::Value& params, std::string_view key) {
  const json::Value* value = params.is_object() ? params.get(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

json::Value summarize_document(const json::Value& document, std::initializer_list<std::string_view> names) {
  json::Object summary;
  summary.reserve(names.size());
  for (std::string_view name : names) {
    const json::Value* value = document.is_object() ? document.get(name) : nullptr;
    summary.insert(std::string(name), value != nullptr ? *value : json::Value());
  }
  return json::Value(std::move(summary));
}

json::Object list_answer(std::vector<json::Value> summaries, const ListPage& page) {
  const std::uint64_t total = summaries.size();
  json::Array entries;
  if (page.offset < total) {
    const std::uint64_t end = std::min<std::uint64_t>(total, page.offset + page.limit);
    entries.reserve(end - page.offset);
    for (std::uint64_t i = page.offset; i < end; ++i) entries.push_back(std::move(summaries[i]));
  }
  json::Object answer;
  answer.insert("total", json::Value(total));
  answer.insert("entries", json::Value(std::move(entries)));
  return answer;
}

}  // namespace telvo::provider_host
