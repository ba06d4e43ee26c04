#include "orchestrator/kelm_fits/fit_store.hpp"

#include "core/fs.hpp"
#include "core/json_record.hpp"
#include "orchestrator/kelm_engine/run_helpers.hpp"
#include "orchestrator/kelm_fits/fit_files.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::orchestrator {

namespace fs = std::filesystem;

namespace {
constexpr std::uint64_t kMaxStoredFitBytes = 64ULL << 20;
}  // namespace

std::optional<StoredFit> read_stored_fit(const fs::path& store_root, std::string_view fit_id) {
  auto path = stored_fit_path(store_root, fit_id);
  if (!path || !kelm_store_folder(store_root, "fits")) return std::nullopt;
  auto bytes = core::read_file(*path, kMaxStoredFitBytes);
  if (!bytes) return std::nullopt;
  auto fit = deserialize_stored_fit(*bytes);
  if (!fit) return std::nullopt;
  return std::move(*fit);
}

std::optional<StoredFit> find_stored_fit_for(const fs::path& store_root, const FitIdentity& garment,
                                             const FitIdentity& avatar) {
  return find_matching_entry(list_stored_fits(store_root), garment, avatar);
}

std::size_t count_saved_fits(const fs::path& store_root) { return list_stored_fits(store_root).size(); }

Result<FitDeleteOutcome, core::AppErrorV1> delete_stored_fit(const fs::path& store_root, std::string_view fit_id) {
  auto path = stored_fit_path(store_root, fit_id);
  if (!path) return FitDeleteOutcome::not_found;
  TELVO_TRY_VOID(kelm_store_folder(store_root, "fits"));
  auto removed = core::remove_file(*path);
  if (removed) return FitDeleteOutcome::deleted;
  if (removed.error().is_not_found()) return FitDeleteOutcome::not_found;
  return unexpected(build_kelm_store_failed_from_io_error(std::move(removed).error()));
}

std::string new_fit_id(const fs::path& store_root, const core::Clock& clock) {
  std::string id = "fit-" + core::to_decimal(core::unix_nanos(clock.now()));
  for (;;) {
    auto path = stored_fit_path(store_root, id);
    if (!path || !core::path_exists(*path)) return id;
    id += '_';
  }
}

}  // namespace telvo::orchestrator
