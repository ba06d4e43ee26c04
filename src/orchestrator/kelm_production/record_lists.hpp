// Two list routines of the production engine's helpers that code below the engine runs too: the
// newest release records (the release state of the Kelm production store) and the dependency
// look-up (the acquisition side's dependency queries, over the library's observations, a record
// the engine does not know). Both keep the order of their input and point into it.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/ascii.hpp"

namespace telvo::orchestrator {

// The last `limit` records, newest (last) first.
template <typename T>
std::vector<const T*> newest_release_records(std::span<const T> records, std::size_t limit) {
  std::vector<const T*> out;
  for (auto it = records.rbegin(); it != records.rend() && out.size() < limit; ++it) out.push_back(&*it);
  return out;
}

// The observations whose `dep_name`, in ASCII lower case, is the lower-case query, and whose
// `dep_kind` is the given kind's text when one is given. Any record with the text members
// `dep_name` and `dep_kind` serves; the caller sorts the result.
template <typename Observation>
std::vector<const Observation*> collect_dependency_query_refs(std::span<const Observation> observations,
                                                              std::string_view query,
                                                              std::optional<std::string_view> kind) {
  std::vector<const Observation*> out;
  for (const Observation& observation : observations) {
    if (core::ascii_lower(observation.dep_name) != query) continue;
    if (kind && observation.dep_kind != *kind) continue;
    out.push_back(&observation);
  }
  return out;
}

}  // namespace telvo::orchestrator
