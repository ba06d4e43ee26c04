#include "provider_host/warehouse_routes.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "acquisition/warehouse/migration_import.hpp"
#include "acquisition/warehouse/warehouse_tasks.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_record.hpp"
#include "provider_host/dispatch.hpp"
#include "provider_host/frame_protocol.hpp"
#include "provider_host/library_list_rules.hpp"
#include "provider_host/acquisition_route_errors.hpp"
#include "provider_host/route_services.hpp"

namespace telvo::provider_host {

namespace {

namespace fs = std::filesystem;
using bdl_store::ArtifactMode;

constexpr std::size_t kMaxLibrarySources = 200;
constexpr std::size_t kMaxGroups = 200;
constexpr std::size_t kMaxGroupFiles = 20000;
constexpr std::uint64_t kMaxGroupFileBytes = std::uint64_t{1} << 40;

json::Value fail(const RouteRequest& request, const RouteError& error) {
  return route_error_response(request, error);
}

const json::Value* params_of(const RouteRequest& request) { return request.payload.get("params"); }

bool non_empty_text(const json::Value* value) {
  return value != nullptr && value->is_string() && !value->as_string().empty();
}

// Every member of `params` is one of `names`.
bool only_members(const json::Value& params, std::initializer_list<std::string_view> names) {
  for (const json::Member& member : params.as_object()) {
    bool known = false;
    for (std::string_view name : names) known = known || member.key == name;
    if (!known) return false;
  }
  return true;
}

bool has_material(const AcquisitionService& service) { return service.material && service.material->environment; }

json::Value receipt(const RouteRequest& request, std::string_view schema_version,
                    const orchestrator::CommandAcceptedV1& accepted) {
  json::Object out;
  out.insert("schemaVersion", json::Value(std::string(schema_version)));
  out.insert("operation", json::Value(request.method));
  out.insert("taskId", json::Value(accepted.task_id));
  out.insert("correlationId", json::Value(request.correlation_id));
  return success_response(request.request_id, json::Value(std::move(out)));
}

json::Value answer_submission(const RouteRequest& request, std::string_view schema_version,
                              const acquisition::SubmitResult& submitted) {
  if (!submitted.has_value()) return fail(request, route_errors::warehouse_store_failed());
  return receipt(request, schema_version, *submitted);
}

// The stored global default when one is stored, else the configured default.
Result<ArtifactMode, RouteError> effective_default_mode(const AcquisitionService& service) {
  auto stored = bdl_store::read_warehouse_global_default_mode(*service.library);
  if (!stored.has_value()) return unexpected(route_errors::warehouse_store_failed());
  return stored->value_or(service.warehouse->default_mode);
}

std::optional<ArtifactMode> mode_of(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto mode = bdl_store::parse_artifact_mode(value->as_string());
  if (!mode.has_value()) return std::nullopt;
  return *mode;
}

std::string mode_text(ArtifactMode mode) { return std::string(bdl_store::artifact_mode_text(mode)); }

json::Value list_entries(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  if (params == nullptr || !params->is_object() || !params->as_object().empty()) {
    return fail(request, route_errors::warehouse_invalid_params());
  }
  auto mode = effective_default_mode(service);
  if (!mode.has_value()) return fail(request, mode.error());
  auto cards = bdl_store::list_warehouse_entries(*service.library, *mode);
  if (!cards.has_value()) return fail(request, route_errors::warehouse_store_failed());
  json::Array entries;
  entries.reserve(cards->size());
  for (const bdl_store::WarehouseEntryCard& card : *cards) {
    auto written = json::to_value(card);
    if (!written.has_value()) return fail(request, route_errors::warehouse_store_failed());
    entries.push_back(std::move(written).value());
  }
  json::Object result;
  result.insert("entries", json::Value(std::move(entries)));
  return operation_response(request.request_id, request.method, json::Value(std::move(result)));
}

json::Value entry_detail(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  if (params == nullptr || !params->is_object() || !only_members(*params, {"warehouseItemId"}) ||
      !non_empty_text(params->get("warehouseItemId"))) {
    return fail(request, route_errors::warehouse_invalid_params());
  }
  auto mode = effective_default_mode(service);
  if (!mode.has_value()) return fail(request, mode.error());
  auto detail = bdl_store::get_warehouse_entry_detail(*service.library,
                                                      params->get("warehouseItemId")->as_string(), *mode);
  if (!detail.has_value()) return fail(request, route_errors::warehouse_store_failed());
  if (!*detail) return fail(request, route_errors::warehouse_entry_not_found());
  auto written = json::to_value(**detail);
  if (!written.has_value()) return fail(request, route_errors::warehouse_store_failed());
  json::Object result;
  result.insert("entry", std::move(written).value());
  return operation_response(request.request_id, request.method, json::Value(std::move(result)));
}

json::Value set_global_default_mode(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  std::optional<ArtifactMode> mode = params != nullptr ? mode_of(params->get("mode")) : std::nullopt;
  if (!mode) return fail(request, route_errors::warehouse_invalid_params());
  if (!bdl_store::set_warehouse_global_default_mode(*service.library, *mode).has_value()) {
    return fail(request, route_errors::warehouse_store_failed());
  }
  auto stored = bdl_store::read_warehouse_global_default_mode(*service.library);
  if (!stored.has_value() || !*stored) return fail(request, route_errors::warehouse_store_failed());
  json::Object out;
  out.insert("schemaVersion", json::Value("0.5"));
  out.insert("operation", json::Value(request.method));
  out.insert("globalDefaultMode", json::Value(mode_text(**stored)));
  return success_response(request.request_id, json::Value(std::move(out)));
}

json::Value set_artifact_mode(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  const json::Value* id = params != nullptr ? params->get("warehouseItemId") : nullptr;
  if (!non_empty_text(id)) return fail(request, route_errors::warehouse_invalid_params());
  const json::Value* mode_value = params->get("mode");
  std::optional<ArtifactMode> mode;
  if (mode_value == nullptr) return fail(request, route_errors::warehouse_invalid_params());
  if (!mode_value->is_null()) {
    mode = mode_of(mode_value);
    if (!mode) return fail(request, route_errors::warehouse_invalid_params());
  }
  const std::string& item_id = id->as_string();
  auto set = bdl_store::set_warehouse_item_artifact_mode(*service.library, item_id, mode);
  if (!set.has_value()) {
    return fail(request, set.error().kind == bdl_store::BdlErrorKind::UnknownWarehouseItem
                             ? route_errors::warehouse_entry_not_found()
                             : route_errors::warehouse_store_failed());
  }
  auto default_mode = effective_default_mode(service);
  if (!default_mode.has_value()) return fail(request, default_mode.error());
  auto detail = bdl_store::get_warehouse_entry_detail(*service.library, item_id, *default_mode);
  if (!detail.has_value() || !*detail) return fail(request, route_errors::warehouse_store_failed());
  json::Object out;
  out.insert("schemaVersion", json::Value("0.5"));
  out.insert("operation", json::Value(request.method));
  out.insert("warehouseItemId", json::Value(item_id));
  out.insert("effectiveMode", json::Value(mode_text((*detail)->effective_artifact_mode)));
  return success_response(request.request_id, json::Value(std::move(out)));
}

json::Value import_downloads(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  auto ids = params != nullptr ? collect_download_id_texts(*params) : std::nullopt;
  if (!ids) return fail(request, route_errors::warehouse_invalid_params());
  acquisition::ImportDownloadsRequest adoption{request.correlation_id, std::move(*ids), service.warehouse->root};
  return answer_submission(request, "0.5",
                           acquisition::submit_import_downloads_task(*service.runtime, service.library, service.clock,
                                                                      std::move(adoption)));
}

// "warehouse.generateVpm" and "warehouse.deleteOriginals".
json::Value item_task(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  const json::Value* id = params != nullptr ? params->get("warehouseItemId") : nullptr;
  if (!non_empty_text(id)) return fail(request, route_errors::warehouse_invalid_params());
  auto mode = effective_default_mode(service);
  if (!mode.has_value()) return fail(request, mode.error());
  if (request.method == "warehouse.generateVpm") {
    if (!has_material(service) || !service.vpm_stager) return fail(request, route_errors::warehouse_unavailable());
    acquisition::GenerateVpmRequest generation{request.correlation_id, id->as_string(), service.warehouse->root, "",
                                               *mode};
    return answer_submission(request, "0.5",
                             acquisition::submit_generate_vpm_task(*service.runtime, service.library, service.clock,
                                                                   service.vpm_stager, std::move(generation)));
  }
  acquisition::DeleteOriginalsRequest deletion{request.correlation_id, id->as_string(), *mode};
  return answer_submission(request, "0.5",
                           acquisition::submit_delete_originals_task(*service.runtime, service.library,
                                                                     std::move(deletion)));
}

json::Value delete_originals_by_product(const AcquisitionService& service, const RouteRequest& request) {
  const json::Value* params = params_of(request);
  const json::Value* product = params != nullptr ? params->get("productId") : nullptr;
  if (!non_empty_text(product)) return fail(request, route_errors::warehouse_invalid_params());
  auto items = bdl_store::list_product_warehouse_items(*service.library, product->as_string());
  if (!items.has_value()) return fail(request, route_errors::warehouse_store_failed());
  if (items->empty()) return fail(request, route_errors::warehouse_entry_not_found());
  // Like "warehouse.deleteOriginals", each task is handed the effective default mode: with the
  // configured default alone, entries the user set to keep their originals would lose them.
  auto mode = effective_default_mode(service);
  if (!mode.has_value()) return fail(request, mode.error());
  std::uint64_t accepted = 0;
  for (const std::string& item : *items) {
    auto submitted = acquisition::submit_delete_originals_task(
        *service.runtime, service.library, acquisition::DeleteOriginalsRequest{request.correlation_id, item, *mode});
    if (submitted.has_value()) ++accepted;
  }
  json::Object result;
  result.insert("productId", *product);
  result.insert("deletedItemCount", json::Value(accepted));
  json::Object out;
  out.insert("schemaVersion", json::Value("0.5"));
  out.insert("operation", json::Value(request.method));
  out.insert("result", json::Value(std::move(result)));
  return success_response(request.request_id, json::Value(std::move(out)));
}

// The "/"-components of a path, without empty and "." components.
std::vector<std::string_view> source_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") out.push_back(part);
    start = end + 1;
  }
  return out;
}

// How autoGenerate reads: none, the generation, or an answer.
using Generation = std::optional<acquisition::WarehouseImportGeneration>;
Result<Generation, RouteError> read_auto_generate(const AcquisitionService& service, const json::Value& params,
                                                         bool null_is_none, const RouteError& invalid) {
  const json::Value* value = params.get("autoGenerate");
  if (value == nullptr || (value->is_bool() && !value->as_bool())) return Generation();
  if (value->is_null() && null_is_none) return Generation();
  if (!value->is_bool()) return unexpected(invalid);
  if (!has_material(service) || !service.vpm_submitter) return unexpected(route_errors::warehouse_unavailable());
  return Generation(acquisition::WarehouseImportGeneration{service.vpm_submitter.get(), service.warehouse->default_mode});
}

// The comparison form of a canonical path: its components.
std::vector<std::string> path_components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path) {
    if (!part.empty() && part != "/") out.push_back(part.string());
  }
  return out;
}

bool starts_with_components(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (prefix.size() > path.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (path[i] != prefix[i]) return false;
  }
  return true;
}

bool is_non_negative_integer(const json::Value* value) { return value != nullptr && value->is_unsigned(); }

// Whether the file at `path` is exactly as the request describes it: a regular file (never a
// link, directory, FIFO, socket or device), of `bytes` bytes, last modified at `modified_ms`.
bool file_is_fresh(const fs::path& path, std::uint64_t bytes, std::uint64_t modified_ms) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size != bytes) return false;
  const fs::file_time_type written = fs::last_write_time(path, ec);
  if (ec) return false;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  if (since_epoch.count() < 0) return false;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return static_cast<std::uint64_t>(ms) == modified_ms;
}

}  // namespace

bool same_source_path(std::string_view a, std::string_view b) { return source_components(a) == source_components(b); }

json::Value handle_source_import_request(const AcquisitionService& service, const RouteRequest& request,
                                         bool library_form) {
  const RouteError invalid = route_errors::warehouse_invalid_params();
  const bool paths = library_form && text_member_or(request.payload, "method", "") == "library.importPaths";
  const std::string_view source = paths ? "sourcePaths" : "sourceFolders";
  const json::Value* params = params_of(request);
  if (params == nullptr || !params->is_object()) return fail(request, invalid);
  const bool members_ok = library_form ? only_members(*params, {"schemaVersion", source, "autoGenerate"})
                                       : only_members(*params, {"sourceFolders", "autoGenerate"});
  if (!members_ok) return fail(request, invalid);
  // No NUL in any form: it would cut the path at the system call and name another folder.
  auto collected = collect_source_path_values(*params, source);
  if (!collected) return fail(request, invalid);
  std::vector<fs::path> source_paths = std::move(*collected);
  if (library_form) {
    for (std::size_t i = 0; i < source_paths.size(); ++i) {
      if (!source_paths[i].native().starts_with('/')) return fail(request, invalid);
      for (std::size_t j = 0; j < i; ++j) {
        if (same_source_path(source_paths[j].native(), source_paths[i].native())) return fail(request, invalid);
      }
    }
  }
  if (library_form && source_paths.size() > kMaxLibrarySources) return fail(request, invalid);
  auto generation = read_auto_generate(service, *params, !library_form, invalid);
  if (!generation.has_value()) return fail(request, generation.error());
  std::string command_id;
  if (library_form) {
    const json::Value* id = request.payload.get("commandId");
    if (!non_empty_text(id)) return fail(request, invalid);
    command_id = id->as_string();
  }
  acquisition::WarehouseImportRequest import{request.correlation_id, std::move(source_paths), service.warehouse->root,
                                             *generation};
  if (!library_form) {
    return answer_submission(request, "0.5",
                             acquisition::submit_warehouse_import_task(*service.runtime, service.library,
                                                                       service.clock, std::move(import)));
  }
  auto submitted = paths ? acquisition::handle_library_import_paths(*service.runtime, service.library, service.clock,
                                                                    std::move(import), command_id)
                         : acquisition::handle_library_import_folders(*service.runtime, service.library,
                                                                      service.clock, std::move(import), command_id);
  return answer_submission(request, paths ? "0.2" : "0.1", submitted);
}

json::Value handle_group_import_request(const AcquisitionService& service, const RouteRequest& request) {
  const RouteError invalid = route_errors::migration_invalid_params();
  const json::Value& params = *params_of(request);  // the library family checked it is an object
  const json::Value* groups = params.get("groups");
  if (groups == nullptr || !groups->is_array() || groups->as_array().empty() ||
      groups->as_array().size() > kMaxGroups) {
    return fail(request, invalid);
  }
  std::error_code ec;
  fs::path warehouse = fs::canonical(service.warehouse->root, ec);
  if (ec) warehouse = service.warehouse->root;
  const std::vector<std::string> warehouse_form = path_components(warehouse);

  acquisition::MigrationImportRequest migration{request.correlation_id, {}, service.warehouse->root, std::nullopt};
  std::unordered_set<std::string> names;
  std::unordered_set<std::string> identities;
  std::size_t total = 0;
  for (const json::Value& group : groups->as_array()) {
    if (!group.is_object() || group.as_object().size() != 3) return fail(request, invalid);
    const json::Value* name = group.get("name");
    const json::Value* root = group.get("root");
    const json::Value* files = group.get("files");
    if (name == nullptr || !name->is_string() || root == nullptr || !root->is_string() || files == nullptr ||
        !files->is_array()) {
      return fail(request, invalid);
    }
    if (!acquisition::valid_migration_group_name(name->as_string()) || !names.insert(name->as_string()).second) {
      return fail(request, invalid);
    }
    const std::string& root_text = root->as_string();
    if (root_text.find('\0') != std::string::npos || !root_text.starts_with('/') || files->as_array().empty()) {
      return fail(request, invalid);
    }
    const fs::path canonical_root = fs::canonical(fs::path(root_text), ec);
    if (ec) return fail(request, invalid);
    const std::vector<std::string> root_form = path_components(canonical_root);
    // Equal to, inside or around the warehouse root.
    if (starts_with_components(root_form, warehouse_form) || starts_with_components(warehouse_form, root_form)) {
      return fail(request, invalid);
    }
    acquisition::MigrationGroup checked{name->as_string(), canonical_root, {}};
    for (const json::Value& file : files->as_array()) {
      if (!file.is_object() || file.as_object().size() != 3) return fail(request, invalid);
      const json::Value* path = file.get("path");
      const json::Value* bytes = file.get("bytes");
      const json::Value* modified = file.get("modifiedMs");
      if (path == nullptr || !path->is_string() || !is_non_negative_integer(bytes) ||
          !is_non_negative_integer(modified)) {
        return fail(request, invalid);
      }
      const std::string& relative = path->as_string();
      if (!acquisition::valid_migration_relative_path(relative) || bytes->as_unsigned() > kMaxGroupFileBytes) {
        return fail(request, invalid);
      }
      std::string identity = canonical_root.native();
      identity.push_back('\0');
      identity += relative;
      if (!identities.insert(std::move(identity)).second) return fail(request, route_errors::migration_overlap());
      fs::path source = canonical_root / relative;
      if (!file_is_fresh(source, bytes->as_unsigned(), modified->as_unsigned())) {
        return fail(request, route_errors::migration_stale());
      }
      checked.files.push_back(acquisition::MigrationGroupFile{relative, std::move(source)});
    }
    total += checked.files.size();
    if (total > kMaxGroupFiles) return fail(request, invalid);
    migration.groups.push_back(std::move(checked));
  }
  auto generation = read_auto_generate(service, params, false, invalid);
  if (!generation.has_value()) return fail(request, generation.error());
  migration.generation = *generation;
  const json::Value* command_id = request.payload.get("commandId");
  if (!non_empty_text(command_id)) return fail(request, invalid);
  return answer_submission(request, "0.1",
                           acquisition::handle_library_import_groups(*service.runtime, service.library, service.clock,
                                                                     std::move(migration), command_id->as_string()));
}

json::Value handle_warehouse_request(const AcquisitionService& service, const RouteRequest& request) {
  if (!service.warehouse || !service.runtime) return fail(request, route_errors::warehouse_unavailable());
  const std::string& method = request.method;
  if (method == "warehouse.listEntries") return list_entries(service, request);
  if (method == "warehouse.entryDetail") return entry_detail(service, request);
  if (method == "warehouse.setArtifactMode") return set_artifact_mode(service, request);
  if (method == "warehouse.setGlobalDefaultMode") return set_global_default_mode(service, request);
  if (method == "warehouse.import") return handle_source_import_request(service, request, false);
  if (method == "warehouse.importDownloads") return import_downloads(service, request);
  if (method == "warehouse.generateVpm" || method == "warehouse.deleteOriginals") return item_task(service, request);
  if (method == "warehouse.deleteOriginalsByProduct") return delete_originals_by_product(service, request);
  return unknown_method_response(request.request_id, request.correlation_id);
}

}  // namespace telvo::provider_host
