// Long because the family has seventeen methods, each bound with its own rules (its kind, the form
// of its params, where it runs).
#include "provider_host/families/library.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/library_downloads/library_download_batches.hpp"
#include "acquisition/library_views/library_maintenance.hpp"
#include "acquisition/library_views/library_product_files.hpp"
#include "acquisition/library_views/library_query.hpp"
#include "acquisition/library_views/library_terms_evaluator.hpp"
#include "acquisition/library_views/removal_commands.hpp"
#include "acquisition/library_views/source_reconciliation.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/library_cards.hpp"
#include "bdl_store/library_entry_metadata.hpp"
#include "bdl_store/library_records.hpp"
#include "core/json_codec.hpp"
#include "platform/shared_heap.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/idle_heap_release.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/warehouse_imports.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using Cmd = LibraryRecordCommand;
using Removal = acquisition::LibraryRemovalMethod;
using Download = acquisition::LibraryDownloadMethod;

// "library.entryMetadata": schema "0.1" and the entry id, nothing else.
struct EntryMetadataQuery {
  std::string schema_version;
  std::string entry_id;
};

Result<void, std::string> check_entry_metadata_query(const EntryMetadataQuery& p) {
  if (p.schema_version != "0.1") return unexpected("schemaVersion " + p.schema_version);
  return non_empty(p.entry_id, "entryId");
}

// "library.updateEntryMetadata": the update of schema "0.1" with every member named, the two
// optional ones too (null clears them).
struct EntryMetadataUpdateParams {
  bdl_store::LibraryEntryMetadataUpdate update;
};

json::WriteResult write_update_params(const EntryMetadataUpdateParams& params) { return json::to_value(params.update); }

Result<void, json::ReadError> read_update_params(json::Value& value, EntryMetadataUpdateParams& out) {
  if (!value.is_object() || !value.as_object().contains("productId") || !value.as_object().contains("thumbnailRef")) {
    return unexpected(json::ReadError::plain("productId and thumbnailRef must be given"));
  }
  TELVO_TRY(out.update, json::from_value<bdl_store::LibraryEntryMetadataUpdate>(std::move(value)));
  if (out.update.schema_version != "0.1") {
    return unexpected(json::ReadError::plain("schemaVersion " + out.update.schema_version));
  }
  return {};
}

TELVO_JSON_RECORD(EntryMetadataQuery, "EntryMetadataQuery", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"),
                  field<&R::entry_id>("entryId"),
                  check<&check_entry_metadata_query>())

TELVO_JSON_KIND(EntryMetadataUpdateParams, write_update_params, read_update_params)

RouteAnswer answer_view(const RouteCall& call, Result<json::Value, std::string> answer) {
  if (!answer.has_value()) return call.refuse(library_handler_error(answer.error()));
  return std::move(answer).value();
}

template <typename Record>
RouteAnswer answer_record(const RouteCall& call, Cmd command, bdl_store::BdlResult<Record> result) {
  if (!result.has_value()) return call.refuse(library_record_error(command, result.error()));
  auto written = json::to_value(*result);
  if (!written.has_value()) return call.refuse(library_record_store_failed(command));
  return std::move(written).value();
}

MethodRules rules(std::string_view kind, ParamsForm form, RouteError invalid, bool command_id = false) {
  return MethodRules{.params = form, .kind = kind, .command_id = command_id, .invalid = std::move(invalid)};
}

// The listings that read the whole library run on the read workers.
MethodRules on_read_workers(MethodRules rules) {
  rules.lane = Lane::read_workers;
  return rules;
}

// The family checks each request's kind and the few parameters it owns, and hands the rest on:
// the views and the removal commands to the library services, the record commands to the
// library database, the imports to the warehouse imports, and the download requests to the
// library download handler (the transfers only beside the download event service). A name it
// does not register is refused as that handler refuses it. Each name is bound to its handler with
// the service's method value, so no handler reads the method's name.
class LibraryFamily final : public RouteModule {
 public:
  explicit LibraryFamily(const RouteFacilities& facilities)
      : imports_(facilities),
        warehouse_(facilities.part<WarehouseFacilities>()),
        library_(facilities.library),
        clock_(facilities.clock),
        runtime_events_(facilities.runtime_events),
        serving_(serves(facilities, Serving::library)),
        transfers_(serves(facilities, Serving::library_transfers)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("library.");
    bind.gate(this, &LibraryFamily::available, route_errors::library_unavailable());
    bind.invalid_params(library_invalid_params(kLibraryDownloadFailedKey));
    const RouteError metadata = library_invalid_params(kLibraryMetadataFailedKey);
    const RouteError records = library_invalid_params(kLibraryRecordRemovalFailedKey);
    const RouteError removal = library_invalid_params(kLibraryRemovalFailedKey);
    const RouteError imports = route_errors::warehouse_invalid_params();
    const MethodRules handed_query{.params = ParamsForm::value_or_null, .kind = "query"};
    bind.method("library.list", this, &LibraryFamily::query, on_read_workers(handed_query));
    bind.method("library.productFiles", this, &LibraryFamily::product_files, on_read_workers(handed_query));
    bind.method("library.entryMetadata", this, &LibraryFamily::entry_metadata,
                rules("query", ParamsForm::object, metadata));
    bind.method("library.updateEntryMetadata", this, &LibraryFamily::update_entry_metadata,
                rules("command", ParamsForm::object, metadata, true));
    bind.method("library.removeLocalEntries", this, &LibraryFamily::remove_local_entries,
                rules("command", ParamsForm::object, metadata, true));
    bind.method("library.removeCards", this, &LibraryFamily::remove_cards,
                rules("command", ParamsForm::value_or_null, records, true));
    // A missing material environment for autoGenerate answers before the command id is looked at.
    MethodRules import_rules = rules("command", ParamsForm::object, imports);
    import_rules.command_id_checked_by_handler = true;
    bind.method("library.importFolders", this, &LibraryFamily::import_folders, import_rules);
    bind.method("library.importPaths", this, &LibraryFamily::import_paths, import_rules);
    bind.method("library.importGroups", this, &LibraryFamily::import_groups,
                rules("command", ParamsForm::object, imports));
    const MethodRules removal_query = on_read_workers(rules("query", ParamsForm::value_or_null, removal));
    const MethodRules removal_command = rules("command", ParamsForm::value_or_null, removal);
    bind_removal<Removal::preview>(bind, removal_query);
    bind_removal<Removal::status>(bind, removal_query);
    bind_removal<Removal::pending>(bind, removal_query);
    bind_removal<Removal::remove_files>(bind, removal_command);
    bind_removal<Removal::resolve>(bind, removal_command);
    // The family's invalid-params answer holds for the download requests.
    const MethodRules download_command{.params = ParamsForm::value_or_null, .kind = "command"};
    constexpr std::string_view status = method_name(kLibraryDownloadMethods, Download::status);
    bind.method(status, this, &LibraryFamily::download_status, handed_query);
    bind_transfer<Download::begin>(bind, download_command);
    bind_transfer<Download::observe>(bind, download_command);
    bind.fallback(this, &LibraryFamily::other_name);
  }

 private:
  template <Removal method>
  void bind_removal(RouteBinder& bind, const MethodRules& rules) {
    constexpr std::string_view name = method_name(kLibraryRemovalMethods, method);
    bind.method(name, this, &LibraryFamily::removal<method>, rules);
  }
  template <Download method>
  void bind_transfer(RouteBinder& bind, const MethodRules& rules) {
    constexpr std::string_view name = method_name(kLibraryDownloadMethods, method);
    bind.method(name, this, &LibraryFamily::transfer<method>, rules);
  }

  bool available() const { return serving_; }

  // The store the whole-library listings read: one snapshot on a read connection of its own, so
  // that other requests do not wait for the listing; the store itself when none can be had.
  std::shared_ptr<bdl_store::BdlStore> listing_store() const {
    auto snapshot = bdl_store::open_read_snapshot(library_);
    return snapshot.has_value() ? std::move(snapshot).value() : library_;
  }

  // A page reads the whole library afresh and keeps nothing of it: what it held goes back to the
  // system once the family has been idle a while, so that the pages of a burst reuse it.
  RouteAnswer query(const RouteCall& call, json::Value params) {
    const IdleHeapRelease::Busy busy(heap_release_);
    return answer_page(call, std::move(params));
  }

  RouteAnswer answer_page(const RouteCall& call, json::Value params) {
    const std::shared_ptr<bdl_store::BdlStore> library = listing_store();
    const std::unique_ptr<acquisition::TermsEvaluator> terms = acquisition::library_terms_evaluator(*library);
    acquisition::LibraryQuerySources sources;
    sources.library = library.get();
    sources.warehouse_root = warehouse_->settings.root;
    sources.default_mode = warehouse_->settings.default_mode;
    sources.checks = &warehouse_->maintenance_locks->library_checks;
    sources.load_proofs = [locks = warehouse_->maintenance_locks] {
      return acquisition::ensure_reconcile_proofs_loaded(*locks);
    };
    sources.list_download_batches = [this] {
      return acquisition::list_library_download_batches(*warehouse_->library_downloads);
    };
    sources.terms = terms.get();
    return answer_view(call, acquisition::handle_library_query(sources, std::move(params)));
  }

  RouteAnswer product_files(const RouteCall& call, json::Value params) {
    return answer_view(call, acquisition::handle_library_product_request(*listing_store(), warehouse_->settings.root,
                                                                         std::move(params)));
  }

  RouteAnswer entry_metadata(const RouteCall& call, EntryMetadataQuery params) {
    return answer_record(call, Cmd::entry_metadata, bdl_store::get_library_entry_metadata(*library_, params.entry_id));
  }

  RouteAnswer update_entry_metadata(const RouteCall& call, EntryMetadataUpdateParams params) {
    return answer_record(call, Cmd::entry_metadata,
                         bdl_store::update_library_entry_metadata(*library_, params.update, *call.command_id(),
                                                                  clock_->now_timestamp()));
  }

  RouteAnswer remove_local_entries(const RouteCall& call, bdl_store::RemoveLocalEntries params) {
    if (params.schema_version != "0.1") return call.refuse_params();
    return answer_record(
        call, Cmd::remove_local_entries,
        bdl_store::remove_local_entries(*library_, params, *call.command_id(), clock_->now_timestamp()));
  }

  RouteAnswer remove_cards(const RouteCall& call, bdl_store::RemoveLibraryCards params) {
    return answer_record(
        call, Cmd::remove_cards,
        bdl_store::remove_library_cards(*library_, params, *call.command_id(), clock_->now_timestamp()));
  }

  RouteAnswer import_folders(const RouteCall& call, LibraryImportFolders params) {
    return imports_.import_folders(call, std::move(params));
  }
  RouteAnswer import_paths(const RouteCall& call, LibraryImportPaths params) {
    return imports_.import_paths(call, std::move(params));
  }
  RouteAnswer import_groups(const RouteCall& call, LibraryImportGroups params) {
    return imports_.import_groups(call, std::move(params));
  }

  template <Removal method>
  RouteAnswer removal(const RouteCall& call, json::Value params) {
    auto answer = acquisition::handle_library_removal_request(method, std::move(params), *warehouse_->maintenance);
    if (!answer.has_value()) return call.refuse(library_removal_error(answer.error()));
    return std::move(answer).value();
  }

  RouteAnswer download_request(const RouteCall& call, Download method, json::Value params) {
    return answer_view(call, acquisition::handle_library_download_request(*warehouse_->library_downloads, method,
                                                                          std::move(params),
                                                                          runtime_event_sink(*runtime_events_)));
  }

  RouteAnswer download_status(const RouteCall& call, json::Value params) {
    return download_request(call, Download::status, std::move(params));
  }

  // The transfers are served only beside the download intents.
  template <Download method>
  RouteAnswer transfer(const RouteCall& call, json::Value params) {
    if (!transfers_) return call.refuse_params();
    return download_request(call, method, std::move(params));
  }

  // Every other name is refused with the download handler's "invalid_params", which is the
  // family's invalid-params answer.
  RouteAnswer other_name(const RouteCall& call) const { return call.refuse_params(); }

  WarehouseImports imports_;
  std::shared_ptr<WarehouseFacilities> warehouse_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<core::Clock> clock_;
  std::shared_ptr<RuntimeEventQueue> runtime_events_;
  bool serving_;
  bool transfers_;
  IdleHeapRelease heap_release_{IdleHeapRelease::kDefaultIdle, [] { platform::release_free_heap_memory(); }};
};

}  // namespace

RouteModulePtr make_library_family(const RouteFacilities& facilities) {
  return std::make_unique<LibraryFamily>(facilities);
}

}  // namespace telvo::provider_host
