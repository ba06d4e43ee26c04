// What a record's reader takes, member by member, as its own table and readers state it: the key,
// whether it may be left out, and what value it accepts. References written from the tables (the
// request methods' parameters) and their tests read it; nothing reads requests with it.
//
// A member's value is found by asking its reader: a boolean and a short text are offered, and
// what the reader says it expected is the answer ("a string", "u32", "struct Name", an
// enumeration's "one of `a`, `b`"); a sequence or a map is asked again about one element.
// Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_record.hpp"

namespace telvo::json {

struct MemberShape {
  std::string key;
  Presence presence = Presence::required;
  // What the value may be, in the readers' words: "a string", "a boolean", "u32", "i64", "f64",
  // "any value", "struct Name", "one of `a`, `b`", "`a` or `b`", "a sequence of a string",
  // "a map of u32", or a hand-written reader's own expected text.
  std::string accepts;
  bool nullable = false;  // null is read as none (a std::optional member)
  friend bool operator==(const MemberShape&, const MemberShape&) = default;
};

// The members of `table` in its order (flattened members in their place), read into `scratch`, a
// default record of the table's type that the probing overwrites.
std::vector<MemberShape> record_shape(const RecordTable& table, void* scratch);

template <JsonRecord T>
std::vector<MemberShape> record_shape() {
  T scratch{};
  return record_shape(record_table(Tag<T>{}), &scratch);
}

}  // namespace telvo::json
