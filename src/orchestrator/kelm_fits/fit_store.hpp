// Small operations on the saved-fit folder that the fit operations use: read one fit, find the
// fit of a garment on an avatar, count, delete, and make a new fit id. Ids without the fit-id
// form never reach the disk.
//
// No lock (see fit_files.hpp); any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/kelm_production/stored_fit_records.hpp"

namespace telvo::orchestrator {

// None for an invalid id, an unreadable file or a document that is no StoredFit.
std::optional<StoredFit> read_stored_fit(const std::filesystem::path& store_root, std::string_view fit_id);
// The first listed fit whose garment and avatar identities equal the given ones byte for byte.
std::optional<StoredFit> find_stored_fit_for(const std::filesystem::path& store_root, const FitIdentity& garment,
                                             const FitIdentity& avatar);
// How many fits the listing holds (unreadable and invalid files do not count).
std::size_t count_saved_fits(const std::filesystem::path& store_root);

enum class FitDeleteOutcome { deleted, not_found };
// An invalid id or a missing file is not_found; another failure is "store_failed".
Result<FitDeleteOutcome, core::AppErrorV1> delete_stored_fit(const std::filesystem::path& store_root,
                                                            std::string_view fit_id);

// "fit-<nanoseconds since 1970>", "_" appended while a file of that id exists. Once the id has
// outgrown the id form it is answered as it is (the writer then refuses it).
std::string new_fit_id(const std::filesystem::path& store_root, const core::Clock& clock);

}  // namespace telvo::orchestrator
