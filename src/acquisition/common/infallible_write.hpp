// Writing records that cannot fail to write: records that hold no time and no path. Their
// writers return the JSON value itself; a failure would be a broken invariant of the table.
// Internal to the acquisition codec; any thread.
#pragma once

#include <cstdlib>
#include <utility>

#include "core/json_record.hpp"

namespace telvo::acquisition {

template <typename T>
json::Value write_infallible(const T& record) {
  auto value = json::to_value(record);
  if (!value) std::abort();
  return std::move(value).value();
}

}  // namespace telvo::acquisition
