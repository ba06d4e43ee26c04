#include "kelm/unity_adapter/local_sources.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/ascii.hpp"
#include "core/file.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "formats/zip_archive.hpp"
#include "formats/zip_entry_names.hpp"
#include "kelm/unity_adapter/adapter_errors.hpp"
#include "orchestrator/kelm_production/kelm_error.hpp"

namespace telvo::kelm {
namespace {

namespace o = orchestrator;
using SourcesResult = Result<std::vector<LocalSource>, core::AppErrorV1>;

std::string strip_digest_prefixes(std::string_view digest) {
  while (digest.starts_with("sha256:")) digest.remove_prefix(7);
  return std::string(digest);
}

bool safe_member_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos ||
      name.find(':') != std::string_view::npos) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::string slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The archive members that are Unity packages, as sources of the archive's candidate.
Result<void, core::AppErrorV1> expand_archive(const LocalSource& candidate, std::vector<LocalSource>& out) {
  auto file = core::open_regular_file(candidate.file_path);
  if (!file) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, file.error()));
  auto archive = formats::ZipArchive::open(std::move(*file));
  if (!archive) return {};  // not a readable archive: no sources
  const std::uint64_t count = archive->entry_count();
  if (count > kMaxArchiveEntries) {
    return unexpected(
        o::build_kelm_production_error(orchestrator::kelm_codes::archive_too_large, "Archive has too many entries to inspect."));
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive->entry(i);
    if (!entry) return unexpected(kelm_error_from_archive(entry.error()));
    const std::string& raw = entry->raw_name;
    if (!raw.empty() && (raw.back() == '/' || raw.back() == '\\')) continue;
    const std::string decoded = formats::decode_zip_entry_name(raw);
    if (!core::ascii_iends_with(decoded, ".unitypackage")) continue;
    std::string name = slashes(decoded);
    if (!safe_member_name(name)) continue;
    LocalSource member = candidate;
    member.source.source_id = candidate.source.source_id + "-" + core::sha256_hex(decoded).substr(0, 24);
    member.source.name = std::move(name);
    member.source.sha256.reset();
    member.inner_path = decoded;
    out.push_back(std::move(member));
  }
  return {};
}

// Unpacked members ("expanded/<parent copy id>/<member>") of an archive that is listed itself.
void drop_expanded_duplicates(std::vector<LocalSource>& sources) {
  std::set<std::pair<std::string, std::string>> members;
  for (const LocalSource& s : sources) {
    if (!s.inner_path) continue;
    const std::string& id = s.source.source_id;
    members.emplace(s.source.item_id, id.substr(0, id.rfind('-')) + "/" + slashes(*s.inner_path));
  }
  std::erase_if(sources, [&members](const LocalSource& s) {
    if (s.inner_path || !s.source.name.starts_with("expanded/")) return false;
    return members.contains({s.source.item_id, s.source.name.substr(9)});
  });
}

std::vector<LocalSource> fill_cached_source_digests(MaterialLibrary& materials, std::vector<LocalSource> sources) {
  const MaterialHashSnapshot snapshot = snapshot_material_hashes(materials.hash_cache, materials.store_dir);
  for (LocalSource& s : sources) {
    if (auto digest = lookup_material_hash(snapshot, s.file_path, s.inner_path)) s.source.sha256 = std::move(*digest);
  }
  return sources;
}

struct Candidates {
  std::vector<LocalSource> candidates;
  json::Array identities;
  bool all_stamped = true;
};

Result<Candidates, core::AppErrorV1> collect_candidates(bdl_store::BdlStore& library) {
  auto items = bdl_store::list_warehouse_entries(library, bdl_store::ArtifactMode::UseOriginalUnitypackage);
  if (!items) return unexpected(kelm_error_from_library(items.error()));
  auto removed = bdl_store::list_removed_local_entry_ids(library);
  if (!removed) return unexpected(kelm_error_from_library(removed.error()));
  Candidates out;
  for (const bdl_store::WarehouseEntryCard& item : *items) {
    if (removed->contains(item.warehouse_item_id)) continue;
    auto copies = bdl_store::list_warehouse_item_copies(library, item.warehouse_item_id);
    if (!copies) return unexpected(kelm_error_from_library(copies.error()));
    auto products = bdl_store::list_warehouse_item_mapped_products(library, item.warehouse_item_id);
    if (!products) return unexpected(kelm_error_from_library(products.error()));
    std::vector<std::string> product_ids = std::move(*products);
    if (item.kind == "imported_material") {
      auto metadata = bdl_store::get_library_entry_metadata(library, item.warehouse_item_id);
      if (!metadata) return unexpected(kelm_error_from_library(metadata.error()));
      const std::optional<std::string>& recorded = metadata->product_id;
      if (recorded && !core::trim_unicode_white_space(*recorded).empty() &&
          std::find(product_ids.begin(), product_ids.end(), *recorded) == product_ids.end()) {
        product_ids.push_back(*recorded);
        std::sort(product_ids.begin(), product_ids.end());
      }
    }
    for (const bdl_store::ArtifactCopy& copy : *copies) {
      if (copy.role != bdl_store::CopyRole::Original) continue;
      const std::filesystem::path path(core::path_from_utf8(copy.stored_path));
      auto followed = core::file_status(path);
      if (!followed || followed->type != core::EntryType::File) continue;
      auto own = core::link_status(path);
      if (!own) return unexpected(kelm_error_from_io(orchestrator::kelm_codes::source_unreadable, own.error()));
      if (own->type == core::EntryType::Symlink) continue;
      const std::string file_name = core::path_utf8_lossy(path.filename());
      const auto extension = formats::last_component_extension(file_name);
      if (!extension) continue;
      const bool package = core::ascii_iequals(*extension, "unitypackage");
      if (!package && !core::ascii_iequals(*extension, "zip")) continue;
      const std::optional<FileStamp> stamp = take_file_stamp(path);
      if (!stamp) out.all_stamped = false;

      json::Array identity;
      identity.emplace_back(copy.copy_id);
      identity.emplace_back(item.warehouse_item_id);
      identity.emplace_back(item.display_name);
      identity.emplace_back(copy.relative_path);
      json::Array product_values(product_ids.begin(), product_ids.end());
      identity.emplace_back(std::move(product_values));
      auto path_value = path_text(path);
      Result<json::Value, json::WriteError> stamp_value = json::Value();
      if (stamp) stamp_value = json::to_value(*stamp);
      if (path_value && stamp_value) {
        identity.push_back(std::move(*path_value));
        identity.emplace_back(copy.artifact_sha256);
        identity.push_back(std::move(*stamp_value));
        out.identities.emplace_back(std::move(identity));
      } else {
        out.all_stamped = false;  // no text form: this listing is not cached
      }

      LocalSource source;
      source.source.source_id = copy.copy_id;
      source.source.item_id = item.warehouse_item_id;
      source.source.item_name = item.display_name;
      source.source.name = copy.relative_path;
      source.source.product_ids = product_ids;
      if (package) source.source.sha256 = strip_digest_prefixes(copy.artifact_sha256);
      source.file_path = path;
      out.candidates.push_back(std::move(source));
    }
  }
  return out;
}

}  // namespace

std::map<std::string, const LocalSource*> index_sources_by_id(const std::vector<LocalSource>& sources) {
  std::map<std::string, const LocalSource*> index;
  for (const LocalSource& s : sources) index[s.source.source_id] = &s;
  return index;
}

std::vector<o::ProductionSource> production_sources_of(const std::vector<LocalSource>& sources) {
  std::vector<o::ProductionSource> out;
  out.reserve(sources.size());
  for (const LocalSource& s : sources) out.push_back(s.source);
  return out;
}

SourcesResult list_local_production_sources(MaterialLibrary& materials) {
  if (!materials.library) {
    return unexpected(o::build_kelm_production_error(orchestrator::kelm_codes::library_failed, "The library database is not open."));
  }
  TELVO_TRY(Candidates found, collect_candidates(*materials.library));
  std::optional<std::string> key;
  if (found.all_stamped) {
    key = core::sha256_hex(json::to_compact_string(json::Value(std::move(found.identities))));
    std::optional<std::vector<LocalSource>> cached;
    {
      std::lock_guard guard(materials.source_cache.lock);
      if (materials.source_cache.key == key) cached = materials.source_cache.sources;
    }
    if (cached) return fill_cached_source_digests(materials, std::move(*cached));
  }

  std::vector<LocalSource> sources;
  for (LocalSource& candidate : found.candidates) {
    const std::string file_name = core::path_utf8_lossy(candidate.file_path.filename());
    const auto extension = formats::last_component_extension(file_name);
    if (extension && core::ascii_iequals(*extension, "unitypackage")) {
      sources.push_back(std::move(candidate));
    } else {
      TELVO_TRY_VOID(expand_archive(candidate, sources));
    }
  }
  drop_expanded_duplicates(sources);
  std::stable_sort(sources.begin(), sources.end(), [](const LocalSource& a, const LocalSource& b) {
    if (a.source.item_name != b.source.item_name) return a.source.item_name < b.source.item_name;
    if (a.source.name != b.source.name) return a.source.name < b.source.name;
    return a.source.source_id < b.source.source_id;
  });
  if (sources.size() > kMaxLocalSources) {
    return unexpected(o::build_kelm_production_error(
        orchestrator::kelm_codes::library_too_large, "Too many local package inputs; narrow the library before selecting."));
  }
  if (key) {
    std::lock_guard guard(materials.source_cache.lock);
    materials.source_cache.key = std::move(key);
    materials.source_cache.sources = sources;
  }
  return fill_cached_source_digests(materials, std::move(sources));
}

}  // namespace telvo::kelm
