// Per-product views of the library: "library.productFiles" (a product's downloadables with the
// stored original copies holding each, and their presence) and the product copy set (the copy
// ids the library attributes to one product), which removal planning selects by.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "acquisition/library_views/library_maintenance.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// The answer {schemaVersion, productId, items}, or "invalid_params", "product_not_found",
// "store_failed".
Result<json::Value, std::string> handle_library_product_request(
    bdl_store::BdlStore& library, const std::filesystem::path& warehouse_root, json::Value params);

// Takes the library checks lock (after any copy-writes lock the caller holds). "store_failed"
// for a database failure; a poisoned lock ends the process ("library checks poisoned").
Result<std::unordered_set<std::string>, std::string> product_copy_ids(
    bdl_store::BdlStore& library, const std::filesystem::path& warehouse_root,
    LibraryChecks& checks, std::string_view product_id);

// A product key, by the one rule of bdl_store::is_booth_product_key.
bool is_booth_product_id(std::string_view id);

}  // namespace telvo::acquisition
