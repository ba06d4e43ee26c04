#include "bdl_store/warehouse_values.hpp"

#include <atomic>
#include <chrono>
#include <utility>

#include "core/json_codec.hpp"
#include "core/sha256.hpp"

namespace telvo::bdl_store {

TELVO_JSON_ENUM(ArtifactMode, "use_original_unitypackage", "generate_vpm")
TELVO_JSON_ENUM(CopyRole, "original", "generated_vpm")

bool is_artifact_identity(std::string_view text) { return core::is_sha256_content_hash(text); }

std::string_view artifact_mode_text(ArtifactMode mode) {
  return mode == ArtifactMode::GenerateVpm ? "generate_vpm" : "use_original_unitypackage";
}

BdlResult<ArtifactMode> parse_artifact_mode(std::string_view text) {
  if (text == "generate_vpm") return ArtifactMode::GenerateVpm;
  if (text == "use_original_unitypackage") return ArtifactMode::UseOriginalUnitypackage;
  return unexpected(BdlError::corrupt_value("artifact mode", std::string(text)));
}

std::string_view copy_role_text(CopyRole role) {
  return role == CopyRole::GeneratedVpm ? "generated_vpm" : "original";
}

BdlResult<CopyRole> parse_copy_role(std::string_view text, std::string_view field) {
  if (text == "original") return CopyRole::Original;
  if (text == "generated_vpm") return CopyRole::GeneratedVpm;
  return unexpected(BdlError::corrupt_value(std::string(field), std::string(text)));
}

std::string format_clock_id(std::string_view prefix, std::uint64_t nanos_since_epoch) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  for (std::uint64_t n = nanos_since_epoch; n != 0; n >>= 4)
    digits.insert(digits.begin(), kHex[n & 0xf]);
  if (digits.size() < 16) digits.insert(0, 16 - digits.size(), '0');
  return std::string(prefix) + digits;
}

namespace {

// The last clock value handed out by this process.
std::atomic<std::uint64_t> last_clock_id_nanos{0};

}  // namespace

BdlResult<std::uint64_t> next_clock_id_nanos() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) {
    return unexpected(BdlError::database("system clock is set before 1970-01-01T00:00:00Z"));
  }
  const auto now = static_cast<std::uint64_t>(nanos);
  std::uint64_t last = last_clock_id_nanos.load(std::memory_order_relaxed);
  for (;;) {
    const std::uint64_t next = now > last ? now : last + 1;
    if (last_clock_id_nanos.compare_exchange_weak(last, next, std::memory_order_relaxed)) {
      return next;
    }
  }
}

BdlResult<std::string> make_clock_id(std::string_view prefix) {
  TELVO_TRY(std::uint64_t nanos, next_clock_id_nanos());
  return format_clock_id(prefix, nanos);
}

BdlResult<std::vector<ArtifactCopy>> map_artifact_copy_rows(std::vector<RawArtifactCopyRow> rows) {
  std::vector<ArtifactCopy> copies;
  copies.reserve(rows.size());
  for (RawArtifactCopyRow& row : rows) {
    TELVO_TRY(CopyRole role, parse_copy_role(row.role));
    copies.push_back(ArtifactCopy{std::move(row.copy_id), std::move(row.warehouse_item_id),
                                  std::move(row.artifact_sha256), std::move(row.relative_path),
                                  std::move(row.stored_path), role, std::move(row.created_at)});
  }
  return copies;
}

}  // namespace telvo::bdl_store
