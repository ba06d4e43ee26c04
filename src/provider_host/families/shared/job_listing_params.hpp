// What the routes of the job document families ("plan.", "record.", "inspection.", "recipe.")
// share: the page a listing asks for, the four-member summaries of stored documents and the page
// of a sorted, filtered listing, and the key and text checks of params a handler reads itself.
// Their parameter records are in provider_host/families/shared/document_params.hpp.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_value.hpp"

namespace telvo::provider_host {

struct ListPage {
  std::uint64_t limit = 50;  // 0 counts as 1, above 200 as 200; another kind of value: 50
  std::uint64_t offset = 0;  // another kind of value: 0
};

// False when `params` has a key outside `allowed`.
bool only_keys(const json::Value& params, std::initializer_list<std::string_view> allowed);

// The member when it is a text; absent for any other value.
std::optional<std::string> optional_text(const json::Value& params, std::string_view key);

// A new object with exactly `names`, each a copy of the document's member or null.
json::Value summarize_document(const json::Value& document, std::initializer_list<std::string_view> names);

// {"total": summaries.size(), "entries": the page of `summaries`}.
json::Object list_answer(std::vector<json::Value> summaries, const ListPage& page);

}  // namespace telvo::provider_host
