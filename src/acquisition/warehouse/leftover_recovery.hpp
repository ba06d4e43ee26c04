// Start-up recovery of what a killed process left beside the warehouse items: the staging files of
// a library delivery (".telvo-new-{batch}-{downloadable}", ".telvo-old-{batch}-{downloadable}" in
// an item folder), the directories of a ZIP expansion (".telvo-expand-{n}",
// ".telvo-expand-old-{n}" in an item's "expanded" folder) and the files an import was copying
// (".telvo-import-{t}" at any depth of an item folder, item_folder_names.hpp).
//
// Where a replacement was cut between its renames and the target is missing, the old one is put
// back; a leftover that is no longer needed is removed. Nothing that may be the only copy of some
// content is deleted: a delivery backup goes only when the target still holds the content that the
// library database records for it (otherwise both stay, for the inspection the delivery asks for),
// an old expansion whose target cannot be told stays where it is, and a file with an import's
// temporary name stays when the library records it as a copy. An import killed before it recorded
// its first file leaves an entry with nothing in it: that entry goes, with its folder (which holds
// only copies of the import's sources), when nothing else refers to it.
//
// It looks only into the item folders that a replacement record names (replacement_records.hpp):
// every writer of such names records its folder first, so start-up does not grow with the library.
// A warehouse without records (written by an earlier version) or with a record that names no
// folder has every item folder looked at once; a folder that keeps a leftover keeps (or gets) a
// record and is looked at again at every start, and the other records go.
//
// Runs once at start-up, under the provider's locks and before any task can write into the
// warehouse; it takes no lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

struct LeftoverRecoveryReport {
  std::uint64_t removed = 0;   // leftovers deleted
  std::uint64_t restored = 0;  // old contents put back at their missing targets
  std::uint64_t kept = 0;      // leftovers left in place because they may be the only copy
  friend bool operator==(const LeftoverRecoveryReport&, const LeftoverRecoveryReport&) = default;
};

LeftoverRecoveryReport recover_interrupted_replacements(bdl_store::BdlStore& store,
                                                        const std::filesystem::path& warehouse_root);

}  // namespace telvo::acquisition
