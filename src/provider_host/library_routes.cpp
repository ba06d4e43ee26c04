#include "provider_host/library_routes.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/library_product_files.hpp"
#include "acquisition/library_views/library_query.hpp"
#include "acquisition/library_views/library_terms_evaluator.hpp"
#include "acquisition/library_downloads/library_download_batches.hpp"
#include "acquisition/library_views/removal_commands.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/library_records.hpp"
#include "core/json_record.hpp"
#include "provider_host/dispatch.hpp"
#include "provider_host/frame_protocol.hpp"
#include "provider_host/library_download_runner.hpp"
#include "provider_host/acquisition_route_errors.hpp"
#include "provider_host/route_services.hpp"
#include "provider_host/warehouse_routes.hpp"

namespace telvo::provider_host {

namespace {

using Cmd = LibraryRecordCommand;

enum class Handler { query, product_files, entry_metadata, update_metadata, remove_local_entries, remove_cards,
                     import, removal, download_status };

struct MethodRow {
  std::string_view method;
  std::string_view kind;
  Handler handler;
};

// The names the family recognises (exact, case-sensitive); every other name goes to the download
// handler as a command.
constexpr std::array<MethodRow, 15> kLibraryMethods = {{
    {"library.list", "query", Handler::query},
    {"library.productFiles", "query", Handler::product_files},
    {"library.entryMetadata", "query", Handler::entry_metadata},
    {"library.updateEntryMetadata", "command", Handler::update_metadata},
    {"library.removeLocalEntries", "command", Handler::remove_local_entries},
    {"library.removeCards", "command", Handler::remove_cards},
    {"library.importFolders", "command", Handler::import},
    {"library.importPaths", "command", Handler::import},
    {"library.importGroups", "command", Handler::import},
    {"library.removalPreview", "query", Handler::removal},
    {"library.removeFiles", "command", Handler::removal},
    {"library.removalStatus", "query", Handler::removal},
    {"library.pendingRemovals", "query", Handler::removal},
    {"library.resolveRemoval", "command", Handler::removal},
    {"library.downloadStatus", "query", Handler::download_status},
}};

const MethodRow* find_method(std::string_view method) {
  for (const MethodRow& row : kLibraryMethods) {
    if (row.method == method) return &row;
  }
  return nullptr;
}

bool text_is(const json::Value* value, std::string_view text) {
  return value != nullptr && value->is_string() && value->as_string() == text;
}

bool non_empty_text(const json::Value* value) {
  return value != nullptr && value->is_string() && !value->as_string().empty();
}

bool kind_is(const RouteRequest& request, std::string_view kind) { return text_is(request.payload.get("kind"), kind); }

// `params`, or null when the payload has none.
json::Value params_or_null(const RouteRequest& request) {
  const json::Value* params = request.payload.get("params");
  return params != nullptr ? *params : json::Value();
}

json::Value fail(const RouteRequest& request, const RouteError& error) {
  return route_error_response(request, error);
}

json::Value answer_view(const RouteRequest& request, Result<json::Value, std::string> answer) {
  if (!answer.has_value()) return fail(request, library_handler_error(answer.error()));
  return success_response(request.request_id, std::move(answer).value());
}

template <typename Record>
json::Value answer_record(const RouteRequest& request, Cmd command, bdl_store::BdlResult<Record> result) {
  if (!result.has_value()) return fail(request, library_record_error(command, result.error()));
  auto written = json::to_value(*result);
  if (!written.has_value()) {
    return fail(request, {"telvo.library.store_failed", std::string(library_record_message_key(command)), "internal"});
  }
  return success_response(request.request_id, std::move(written).value());
}

std::optional<std::string> command_id(const RouteRequest& request) {
  const json::Value* id = request.payload.get("commandId");
  if (!non_empty_text(id)) return std::nullopt;
  return id->as_string();
}

// library.entryMetadata, library.updateEntryMetadata, library.removeLocalEntries.
json::Value metadata_family(const AcquisitionService& service, const RouteRequest& request, const MethodRow& row) {
  const Cmd command = row.handler == Handler::remove_local_entries ? Cmd::remove_local_entries : Cmd::entry_metadata;
  const RouteError invalid = library_invalid_params(kLibraryMetadataFailedKey);
  const json::Value* params = request.payload.get("params");
  if (params == nullptr || !params->is_object() || !kind_is(request, row.kind) ||
      !text_is(params->get("schemaVersion"), "0.1")) {
    return fail(request, invalid);
  }
  const json::Object& members = params->as_object();
  bdl_store::BdlStore& library = *service.library;
  switch (row.handler) {
    case Handler::remove_local_entries: {
      auto payload = json::from_value<bdl_store::RemoveLocalEntries>(*params);
      auto id = command_id(request);
      if (!payload.has_value() || !id) return fail(request, invalid);
      return answer_record(request, command,
                           bdl_store::remove_local_entries(library, *payload, *id, service.clock->now_timestamp()));
    }
    case Handler::entry_metadata: {
      const json::Value* entry = params->get("entryId");
      if (members.size() != 2 || !non_empty_text(entry)) return fail(request, invalid);
      return answer_record(request, command, bdl_store::get_library_entry_metadata(library, entry->as_string()));
    }
    default: {
      if (members.size() != 6 || !members.contains("productId") || !members.contains("thumbnailRef")) {
        return fail(request, invalid);
      }
      auto update = json::from_value<bdl_store::LibraryEntryMetadataUpdate>(*params);
      auto id = command_id(request);
      if (!update.has_value() || !id) return fail(request, invalid);
      return answer_record(request, command,
                           bdl_store::update_library_entry_metadata(library, *update, *id,
                                                                    service.clock->now_timestamp()));
    }
  }
}

json::Value remove_cards(const AcquisitionService& service, const RouteRequest& request) {
  const RouteError invalid = library_invalid_params(kLibraryRecordRemovalFailedKey);
  if (!kind_is(request, "command")) return fail(request, invalid);
  auto payload = json::from_value<bdl_store::RemoveLibraryCards>(params_or_null(request));
  auto id = command_id(request);
  if (!payload.has_value() || !id) return fail(request, invalid);
  return answer_record(request, Cmd::remove_cards,
                       bdl_store::remove_library_cards(*service.library, *payload, *id, service.clock->now_timestamp()));
}

// The family's own checks of the three imports; the import routes check the rest.
json::Value imports(const AcquisitionService& service, const RouteRequest& request) {
  const bool paths = request.method == "library.importPaths";
  const bool groups = request.method == "library.importGroups";
  const std::string_view source = paths ? "sourcePaths" : groups ? "groups" : "sourceFolders";
  const json::Value* params = request.payload.get("params");
  if (!kind_is(request, "command") || params == nullptr || !params->is_object() ||
      !text_is(params->get("schemaVersion"), paths ? "0.2" : "0.1")) {
    return fail(request, route_errors::warehouse_invalid_params());
  }
  for (const json::Member& member : params->as_object()) {
    if (member.key != "schemaVersion" && member.key != "autoGenerate" && member.key != source) {
      return fail(request, route_errors::warehouse_invalid_params());
    }
  }
  if (groups) return handle_group_import_request(service, request);
  return handle_source_import_request(service, request, true);
}

json::Value removals(const AcquisitionService& service, const RouteRequest& request, const MethodRow& row) {
  if (!kind_is(request, row.kind)) return fail(request, library_invalid_params(kLibraryRemovalFailedKey));
  auto answer = acquisition::handle_library_removal_request(request.method, params_or_null(request), *service.maintenance);
  if (!answer.has_value()) return fail(request, library_removal_error(answer.error()));
  return success_response(request.request_id, std::move(answer).value());
}

json::Value downloads(const AcquisitionService& service, const RouteRequest& request) {
  return answer_view(request, acquisition::handle_library_download_request(
                                  *service.library_downloads, request.method, params_or_null(request),
                                  runtime_event_sink(*service.runtime_events)));
}

json::Value query(const AcquisitionService& service, const RouteRequest& request) {
  const std::unique_ptr<acquisition::TermsEvaluator> terms = acquisition::library_terms_evaluator(*service.library);
  acquisition::LibraryQuerySources sources;
  sources.library = service.library.get();
  sources.warehouse_root = service.warehouse->root;
  sources.default_mode = service.warehouse->default_mode;
  sources.checks = &service.maintenance_locks->library_checks;
  sources.list_download_batches = [&service] {
    return acquisition::list_library_download_batches(*service.library_downloads);
  };
  sources.terms = terms.get();
  return answer_view(request, acquisition::handle_library_query(sources, params_or_null(request)));
}

}  // namespace

json::Value handle_library_request(const AcquisitionService& service, const RouteRequest& request) {
  if (!service.warehouse || !service.library_downloads || !service.maintenance) {
    return fail(request, route_errors::library_unavailable());
  }
  const MethodRow* row = find_method(request.method);
  if (row == nullptr) {
    // Every other name is a download command, served only beside the download event service.
    if (!kind_is(request, "command") || !service.intents) {
      return fail(request, library_invalid_params(kLibraryDownloadFailedKey));
    }
    return downloads(service, request);
  }
  switch (row->handler) {
    case Handler::query:
      if (!kind_is(request, "query")) return fail(request, library_invalid_params(kLibraryDownloadFailedKey));
      return query(service, request);
    case Handler::product_files:
      if (!kind_is(request, "query")) return fail(request, library_invalid_params(kLibraryDownloadFailedKey));
      return answer_view(request, acquisition::handle_library_product_request(
                                      *service.library, service.warehouse->root, params_or_null(request)));
    case Handler::entry_metadata:
    case Handler::update_metadata:
    case Handler::remove_local_entries:
      return metadata_family(service, request, *row);
    case Handler::remove_cards:
      return remove_cards(service, request);
    case Handler::import:
      return imports(service, request);
    case Handler::removal:
      return removals(service, request, *row);
    case Handler::download_status:
      if (!kind_is(request, "query")) return fail(request, library_invalid_params(kLibraryDownloadFailedKey));
      return downloads(service, request);
  }
  return fail(request, library_invalid_params(kLibraryDownloadFailedKey));
}

}  // namespace telvo::provider_host
