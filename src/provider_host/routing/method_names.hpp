// A family's table of the method names it binds to one service's operations, each with the value
// its handler hands the service (the service never reads a name). The table is the one place the
// names are written: the family's bind() takes each method's name from it, and tests that call the
// service with the names their cases are written in find the value there.
//
// Pure data; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace telvo::provider_host {

template <typename Method>
struct NamedMethod {
  std::string_view name;
  Method method;
};

// The name `method` has in `table`. Taken into a constexpr variable, as the families do, a value
// the table does not name is a compile error.
template <typename Method, std::size_t N>
constexpr std::string_view method_name(const NamedMethod<Method> (&table)[N], Method method) {
  for (const NamedMethod<Method>& row : table) {
    if (row.method == method) return row.name;
  }
  throw "the table names no such method";
}

}  // namespace telvo::provider_host
