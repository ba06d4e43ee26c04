// The plain values of the warehouse part of the library database: artifact identity,
// artifact modes, copy roles, the ids made from the clock, and the records of one warehouse item,
// local artifact and artifact copy as the store's operations return them (with the conversion of
// raw copy rows into copies). Pure functions and plain values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/bdl_error.hpp"
#include "core/json_record.hpp"

namespace telvo::bdl_store {

// "sha256:" followed by exactly 64 lowercase hexadecimal digits.
bool is_artifact_identity(std::string_view text);

enum class ArtifactMode { UseOriginalUnitypackage, GenerateVpm };
TELVO_JSON_DECLARE_ENUM(ArtifactMode);
// "use_original_unitypackage", "generate_vpm".
std::string_view artifact_mode_text(ArtifactMode mode);
// Exact, case-sensitive, no trimming; anything else is CorruptValue "artifact mode".
BdlResult<ArtifactMode> parse_artifact_mode(std::string_view text);

enum class CopyRole : std::uint8_t { Original, GeneratedVpm };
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


struct WarehouseItem {
  std::string warehouse_item_id;
  std::string display_name;
  std::string folder_name;
  std::string kind;                          // as stored, not parsed
  std::optional<std::string> artifact_mode;  // as stored, not parsed
  std::string created_at;

  friend bool operator==(const WarehouseItem&, const WarehouseItem&) = default;
};

struct LocalArtifact {
  std::string artifact_sha256;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> suggested_file_name;
  InspectionState inspection_state = InspectionState::Untrusted;
  std::optional<std::string> rejection_reason;
  std::optional<std::string> inspected_at;
  std::optional<std::string> download_id;
  std::string first_seen_at;

  friend bool operator==(const LocalArtifact&, const LocalArtifact&) = default;
};

// Each member has a default, so that a designated initializer may name only some.
struct ArtifactCopy {
  std::string copy_id{};
  std::string warehouse_item_id{};
  std::string artifact_sha256{};
  std::string relative_path{};
  std::string stored_path{};
  CopyRole role = CopyRole::Original;
  std::string created_at{};

  friend bool operator==(const ArtifactCopy&, const ArtifactCopy&) = default;
};

// An artifact_copies row as read, before its role is parsed.
struct RawArtifactCopyRow {
  std::string copy_id;
  std::string warehouse_item_id;
  std::string artifact_sha256;
  std::string relative_path;
  std::string stored_path;
  std::string role;
  std::string created_at;
};

// In order; the first role outside "original" and "generated_vpm" fails the whole list with
// CorruptValue "artifact copy role".
BdlResult<std::vector<ArtifactCopy>> map_artifact_copy_rows(std::vector<RawArtifactCopyRow> rows);

}  // namespace telvo::bdl_store
