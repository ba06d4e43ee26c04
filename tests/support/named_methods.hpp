// The method value a family binds each request method name to, for tests that call a service's
// operation with the names their cases are written in. A name the service does not serve is its
// `other`, as a family hands such names on.
#pragma once

#include <span>
#include <string_view>
#include <utility>

#include "acquisition/booth_pages/catalog_sync.hpp"
#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/library_views/removal_commands.hpp"
#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "provider_host/families/play.hpp"

namespace telvo::test {

template <typename Method>
Method method_named(std::string_view name, std::span<const std::pair<std::string_view, Method>> names) {
  for (const auto& [text, method] : names) {
    if (text == name) return method;
  }
  return Method::other;
}

inline acquisition::LibraryRemovalMethod removal_method(std::string_view name) {
  using M = acquisition::LibraryRemovalMethod;
  static constexpr std::pair<std::string_view, M> kNames[] = {
      {"library.removalPreview", M::preview}, {"library.removeFiles", M::remove_files},
      {"library.removalStatus", M::status},   {"library.pendingRemovals", M::pending},
      {"library.resolveRemoval", M::resolve},
  };
  return method_named<M>(name, kNames);
}

inline acquisition::LibraryDownloadMethod download_method(std::string_view name) {
  using M = acquisition::LibraryDownloadMethod;
  static constexpr std::pair<std::string_view, M> kNames[] = {
      {"library.beginDownload", M::begin},
      {"library.downloadStatus", M::status},
      {"library.observeDownload", M::observe},
  };
  return method_named<M>(name, kNames);
}

inline acquisition::LibrarySyncMethod sync_method(std::string_view name) {
  using M = acquisition::LibrarySyncMethod;
  static constexpr std::pair<std::string_view, M> kNames[] = {
      {"catalog.beginLibrarySync", M::begin},
      {"catalog.librarySyncStatus", M::status},
      {"catalog.ingestLibraryPage", M::ingest_page},
      {"catalog.finishLibrarySync", M::finish},
  };
  return method_named<M>(name, kNames);
}

inline acquisition::RecipeDraftMethod recipe_draft_method(std::string_view name) {
  using M = acquisition::RecipeDraftMethod;
  static constexpr std::pair<std::string_view, M> kNames[] = {
      {"recipeDraft.list", M::list},
      {"recipeDraft.get", M::get},
      {"recipeDraft.save", M::save},
      {"recipeDraft.addSelection", M::add_selection},
  };
  return method_named<M>(name, kNames);
}

inline provider_host::PlayMethod play_method(std::string_view name) {
  using M = provider_host::PlayMethod;
  static constexpr std::pair<std::string_view, M> kNames[] = {
      {"environment.observePlay", M::observe},
      {"environment.startPlay", M::start},
      {"environment.stopPlay", M::stop},
  };
  return method_named<M>(name, kNames);
}

}  // namespace telvo::test
