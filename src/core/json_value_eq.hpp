// Equality of two parsed JSON values in which the order of an object's members does not count
// (Value's operator== compares members in order). Numbers are equal only in the same kind with
// the same value (1 and 1.0 differ; 0.0 and -0.0 are equal); texts byte for byte.
//
// Pure function; any thread.
#pragma once

#include "core/json_value.hpp"

namespace telvo::json {

// Stops at the first difference; members of the second object are found through its key index,
// so comparing two objects of n members takes time proportional to n.
bool json_value_eq(const Value& a, const Value& b);

}  // namespace telvo::json
