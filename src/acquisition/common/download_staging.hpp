// Where library downloads are staged: "downloads-staging" beside the warehouse root. The
// download service stages there; warehouse adoption takes files only from there.
//
// A pure function of its argument; any thread.
#pragma once

#include <filesystem>

namespace telvo::acquisition {

std::filesystem::path download_staging_root(const std::filesystem::path& warehouse_root);

}  // namespace telvo::acquisition
