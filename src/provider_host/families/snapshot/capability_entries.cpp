#include "provider_host/families/snapshot/capability_entries.hpp"

#include <array>
#include <string>

namespace telvo::provider_host {

json::Value build_capability_entry(std::string_view method, bool available) {
  json::Object entry;
  entry.insert("operationId", json::Value(std::string(method)));
  entry.insert("availability", json::Value(available ? "available" : "unavailable"));
  return json::Value(std::move(entry));
}

json::Array build_terms_capability_entries(bool terms_available) {
  static constexpr std::array<std::string_view, 4> kTermsMethods = {"terms.getProduct", "terms.checkUse",
                                                                    "terms.refreshProduct", "terms.refreshLibrary"};
  json::Array entries;
  entries.reserve(kTermsMethods.size());
  for (std::string_view method : kTermsMethods) entries.push_back(build_capability_entry(method, terms_available));
  return entries;
}

}  // namespace telvo::provider_host
