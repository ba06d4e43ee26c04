#include "core/json_whole_values.hpp"

#include <utility>

#include "core/json_codec_path.hpp"

namespace telvo::json {

namespace {

template <typename Set>
Value texts_to_array(const Set& texts) {
  Array out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(std::string(text));
  return Value(std::move(out));
}

}  // namespace

Value string_set_to_json_array(const std::set<std::string>& texts) { return texts_to_array(texts); }

Value string_set_to_json_array(const std::set<std::string_view>& texts) {
  return texts_to_array(texts);
}

Value text_count_map_to_json_object(const std::map<std::string, std::uint64_t>& counts) {
  Object out;
  out.reserve(counts.size());
  for (const auto& [key, count] : counts) out.insert(key, Value(count));
  return Value(std::move(out));
}

Result<Value, WriteError> path_list_to_json_array(std::span<const std::filesystem::path> paths) {
  Array out;
  out.reserve(paths.size());
  for (const std::filesystem::path& path : paths) {
    TELVO_TRY(Value text, write_path_text(path));
    out.push_back(std::move(text));
  }
  return WriteResult(std::move(out));
}

}  // namespace telvo::json
