// Small value types shared by the warehouse items, local artifacts and copies of the library
// database: artifact identity, item kinds, artifact modes, copy roles and the ids made from the
// clock. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

// "sha256:" followed by exactly 64 lowercase hexadecimal digits.
bool is_artifact_identity(std::string_view text);

enum class WarehouseItemKind { ImportedMaterial, DownloadedMaterial };
TELVO_JSON_DECLARE_ENUM(WarehouseItemKind);
// "imported_material", "downloaded_material".
std::string_view warehouse_item_kind_text(WarehouseItemKind kind);

enum class ArtifactMode { UseOriginalUnitypackage, GenerateVpm };
TELVO_JSON_DECLARE_ENUM(ArtifactMode);
// "use_original_unitypackage", "generate_vpm".
std::string_view artifact_mode_text(ArtifactMode mode);
// Exact, case-sensitive, no trimming; anything else is CorruptValue "artifact mode".
BdlResult<ArtifactMode> parse_artifact_mode(std::string_view text);

enum class CopyRole { Original, GeneratedVpm };
TELVO_JSON_DECLARE_ENUM(CopyRole);
// "original", "generated_vpm".
std::string_view copy_role_text(CopyRole role);
// Exact, case-sensitive; anything else is CorruptValue with `field` ("artifact copy role" for
// the warehouse readers, "copy_role" for the library copy listing).
BdlResult<CopyRole> parse_copy_role(std::string_view text,
                                    std::string_view field = "artifact copy role");

inline constexpr std::string_view kWarehouseItemIdPrefix = "whi-";
inline constexpr std::string_view kCopyIdPrefix = "cpy-";

// `prefix` and `nanos_since_epoch` in lowercase hexadecimal, zero-filled to at least 16 digits.
std::string format_clock_id(std::string_view prefix, std::uint64_t nanos_since_epoch);
// The clock part of an id: nanoseconds since 1970 from the system clock, strictly increasing
// within the process (an equal or earlier reading takes the last value plus one), so that ids
// made in the same nanosecond or after the clock stepped back do not repeat. A clock before 1970
// is a Database error.
BdlResult<std::uint64_t> next_clock_id_nanos();
// `prefix` and next_clock_id_nanos() as format_clock_id writes them.
BdlResult<std::string> make_clock_id(std::string_view prefix);

}  // namespace telvo::bdl_store
