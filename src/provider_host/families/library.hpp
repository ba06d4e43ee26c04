// The "library." route family: checks each request's kind and the few parameters the family owns
// and hands it on: the product view and the removal commands to the library services, the three
// record commands to the library database, the imports to the warehouse import routes, and the
// download requests to the library download handler; every other name it refuses as that handler
// does. Each method is bound to its own handler, which hands the service the method's value (the
// service never reads the name). Answers the handler's value itself (no envelope).
// Frame loop thread.
#pragma once

#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/library_views/removal_commands.hpp"
#include "provider_host/routing/method_names.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

inline constexpr NamedMethod<acquisition::LibraryRemovalMethod> kLibraryRemovalMethods[] = {
    {"library.removalPreview", acquisition::LibraryRemovalMethod::preview},
    {"library.removalStatus", acquisition::LibraryRemovalMethod::status},
    {"library.pendingRemovals", acquisition::LibraryRemovalMethod::pending},
    {"library.removeFiles", acquisition::LibraryRemovalMethod::remove_files},
    {"library.resolveRemoval", acquisition::LibraryRemovalMethod::resolve},
};

inline constexpr NamedMethod<acquisition::LibraryDownloadMethod> kLibraryDownloadMethods[] = {
    {"library.downloadStatus", acquisition::LibraryDownloadMethod::status},
    {"library.beginDownload", acquisition::LibraryDownloadMethod::begin},
    {"library.observeDownload", acquisition::LibraryDownloadMethod::observe},
};

RouteModulePtr make_library_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
