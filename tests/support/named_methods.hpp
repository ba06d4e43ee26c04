// The method value a family binds each request method name to, for tests that call a service's
// operation with the names their cases are written in: found in the family's own table of names
// (provider_host/routing/method_names.hpp), so a name the family does not bind fails the test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

#include "provider_host/families/catalog/catalog.hpp"
#include "provider_host/families/library.hpp"
#include "provider_host/families/play.hpp"
#include "provider_host/families/recipe_draft.hpp"

namespace telvo::test {

template <typename Method, std::size_t N>
Method method_named(const provider_host::NamedMethod<Method> (&table)[N], std::string_view name) {
  for (const provider_host::NamedMethod<Method>& row : table) {
    if (row.name == name) return row.method;
  }
  ADD_FAILURE() << name << " is not a method the family binds here";
  return table[0].method;
}

inline acquisition::LibraryRemovalMethod removal_method(std::string_view name) {
  return method_named(provider_host::kLibraryRemovalMethods, name);
}

inline acquisition::LibraryDownloadMethod download_method(std::string_view name) {
  return method_named(provider_host::kLibraryDownloadMethods, name);
}

inline acquisition::LibrarySyncMethod sync_method(std::string_view name) {
  return method_named(provider_host::kLibrarySyncMethods, name);
}

inline acquisition::RecipeDraftMethod recipe_draft_method(std::string_view name) {
  return method_named(provider_host::kRecipeDraftMethods, name);
}

inline provider_host::PlayMethod play_method(std::string_view name) {
  return method_named(provider_host::kPlayMethods, name);
}

}  // namespace telvo::test
