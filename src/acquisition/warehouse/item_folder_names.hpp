// The names an import gives inside a warehouse item folder, in one place for the copy that makes
// them (warehouse_import.cpp) and the start-up recovery that removes what a killed copy left
// (leftover_recovery.cpp).
//
// A file being copied lies beside its destination as ".telvo-import-{t}", t the time of its
// creation in nanoseconds since 1970 in lower-case hexadecimal without padding (0 before 1970),
// until its batch is renamed into place. The item's first-level "expanded" and "vpm" folders are
// the ZIP expansions' and the generated packages': an import writes nothing there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace telvo::acquisition {

std::string import_temporary_name(std::uint64_t nanoseconds);

// Whether `name` (one file name) is a name import_temporary_name gives.
bool is_import_temporary_name(std::string_view name);

// Whether the first component of an item-relative path is a folder an import leaves alone.
bool is_reserved_item_folder(std::string_view first_component);

}  // namespace telvo::acquisition
