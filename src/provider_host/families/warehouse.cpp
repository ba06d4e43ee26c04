// Long because the family has nine methods, each bound with its own rules.
#include "provider_host/families/warehouse.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "acquisition/warehouse/warehouse_tasks.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/json_codec.hpp"
#include "core/json_codec_path.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/library_list_rules.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/warehouse_imports.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using bdl_store::ArtifactMode;

// ---- parameter records ---------------------------------------------------------------------

// "warehouse.entryDetail": the item id alone.
struct EntryParams {
  std::string warehouse_item_id;
};

// "warehouse.generateVpm", "warehouse.deleteOriginals": the item id; other keys are ignored.
struct ItemParams {
  std::string warehouse_item_id;
};

// "warehouse.deleteOriginalsByProduct": the product id; other keys are ignored.
struct ProductParams {
  std::string product_id;
};

// "warehouse.setArtifactMode": the item id and a mode, null clearing the item's own mode.
struct ArtifactModeParams {
  std::string warehouse_item_id;
  std::optional<ArtifactMode> mode;
};

// "warehouse.setGlobalDefaultMode".
struct GlobalModeParams {
  ArtifactMode mode = ArtifactMode::UseOriginalUnitypackage;
};

// "warehouse.import": source folders and autoGenerate (null: none), nothing else.
struct WarehouseImportParams {
  std::vector<std::filesystem::path> source_folders;
  std::optional<bool> auto_generate;
};

Result<void, std::string> check_entry(const EntryParams& p) {
  return non_empty(p.warehouse_item_id, "warehouseItemId");
}
Result<void, std::string> check_item(const ItemParams& p) { return non_empty(p.warehouse_item_id, "warehouseItemId"); }
Result<void, std::string> check_product(const ProductParams& p) { return non_empty(p.product_id, "productId"); }
Result<void, std::string> check_artifact_mode(const ArtifactModeParams& p) {
  return non_empty(p.warehouse_item_id, "warehouseItemId");
}

TELVO_JSON_RECORD(EntryParams, "EntryParams", refuse_unknown,
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  check<&check_entry>())

TELVO_JSON_RECORD(ItemParams, "ItemParams", skip_unknown,
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  check<&check_item>())

TELVO_JSON_RECORD(ProductParams, "ProductParams", skip_unknown,
                  field<&R::product_id>("productId"),
                  check<&check_product>())

TELVO_JSON_RECORD(ArtifactModeParams, "ArtifactModeParams", skip_unknown,
                  field<&R::warehouse_item_id>("warehouseItemId"),
                  field<&R::mode>("mode").required().with<EnumName<ArtifactMode>>(),
                  check<&check_artifact_mode>())

TELVO_JSON_RECORD(GlobalModeParams, "GlobalModeParams", skip_unknown,
                  field<&R::mode>("mode").with<EnumName<ArtifactMode>>())

TELVO_JSON_RECORD(WarehouseImportParams, "WarehouseImportParams", refuse_unknown,
                  field<&R::source_folders>("sourceFolders").with<SourcePathList>(),
                  field<&R::auto_generate>("autoGenerate"))

// ---- answers ---------------------------------------------------------------------------------

std::string mode_text(ArtifactMode mode) { return std::string(bdl_store::artifact_mode_text(mode)); }

// ---- the warehouse family ------------------------------------------------------------------

class WarehouseFamily final : public RouteModule {
 public:
  explicit WarehouseFamily(const RouteFacilities& facilities)
      : imports_(facilities),
        warehouse_(facilities.part<WarehouseFacilities>()),
        runtime_(facilities.runtimes.acquisition),
        library_(facilities.library),
        clock_(facilities.clock),
        serving_(serves(facilities, Serving::warehouse)),
        generating_(serves(facilities, Serving::vpm_generation)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("warehouse.");
    bind.gate(this, &WarehouseFamily::available, route_errors::warehouse_unavailable());
    bind.invalid_params(route_errors::warehouse_invalid_params());
    bind.method("warehouse.listEntries", this, &WarehouseFamily::list_entries);
    bind.method("warehouse.entryDetail", this, &WarehouseFamily::entry_detail);
    bind.method("warehouse.setArtifactMode", this, &WarehouseFamily::set_artifact_mode);
    bind.method("warehouse.setGlobalDefaultMode", this, &WarehouseFamily::set_global_default_mode);
    bind.method("warehouse.import", this, &WarehouseFamily::import_folders);
    bind.method("warehouse.importDownloads", this, &WarehouseFamily::import_downloads);
    bind.method("warehouse.generateVpm", this, &WarehouseFamily::generate_vpm);
    bind.method("warehouse.deleteOriginals", this, &WarehouseFamily::delete_originals);
    bind.method("warehouse.deleteOriginalsByProduct", this, &WarehouseFamily::delete_originals_by_product);
  }

 private:
  bool available() const { return serving_; }

  // The stored global default when one is stored, else the configured default.
  Result<ArtifactMode, RouteError> effective_default_mode() const {
    auto stored = bdl_store::read_warehouse_global_default_mode(*library_);
    if (!stored.has_value()) return unexpected(store_failure_of(route_errors::warehouse_store_failed(), stored.error()));
    return stored->value_or(warehouse_->settings.default_mode);
  }

  OperationAnswer list_entries(const RouteCall& call, NoParams) {
    auto mode = effective_default_mode();
    if (!mode.has_value()) return call.refuse(mode.error());
    auto cards = bdl_store::list_warehouse_entries(*library_, *mode);
    if (!cards.has_value()) return call.refuse(store_failure_of(route_errors::warehouse_store_failed(), cards.error()));
    json::Array entries;
    entries.reserve(cards->size());
    for (const bdl_store::WarehouseEntryCard& card : *cards) {
      auto written = json::to_value(card);
      if (!written.has_value()) return call.refuse(route_errors::warehouse_store_failed());
      entries.push_back(std::move(written).value());
    }
    json::Object result;
    result.insert("entries", json::Value(std::move(entries)));
    return OperationResult{json::Value(std::move(result))};
  }

  OperationAnswer entry_detail(const RouteCall& call, EntryParams params) {
    auto mode = effective_default_mode();
    if (!mode.has_value()) return call.refuse(mode.error());
    auto detail = bdl_store::get_warehouse_entry_detail(*library_, params.warehouse_item_id, *mode);
    if (!detail.has_value())
      return call.refuse(store_failure_of(route_errors::warehouse_store_failed(), detail.error()));
    if (!*detail) return call.refuse(route_errors::warehouse_entry_not_found());
    auto written = json::to_value(**detail);
    if (!written.has_value()) return call.refuse(route_errors::warehouse_store_failed());
    json::Object result;
    result.insert("entry", std::move(written).value());
    return OperationResult{json::Value(std::move(result))};
  }

  RouteAnswer set_global_default_mode(const RouteCall& call, GlobalModeParams params) {
    if (auto set = bdl_store::set_warehouse_global_default_mode(*library_, params.mode); !set.has_value()) {
      return call.refuse(store_failure_of(route_errors::warehouse_store_failed(), set.error()));
    }
    auto stored = bdl_store::read_warehouse_global_default_mode(*library_);
    if (!stored.has_value())
      return call.refuse(store_failure_of(route_errors::warehouse_store_failed(), stored.error()));
    if (!*stored) return call.refuse(route_errors::warehouse_store_failed());
    json::Object out;
    out.insert("schemaVersion", json::Value("0.5"));
    out.insert("operation", json::Value(call.request.method));
    out.insert("globalDefaultMode", json::Value(mode_text(**stored)));
    return json::Value(std::move(out));
  }

  RouteAnswer set_artifact_mode(const RouteCall& call, ArtifactModeParams params) {
    const std::string& item_id = params.warehouse_item_id;
    auto set = bdl_store::set_warehouse_item_artifact_mode(*library_, item_id, params.mode);
    if (!set.has_value()) {
      return call.refuse(set.error().kind == bdl_store::BdlErrorKind::UnknownWarehouseItem
                             ? route_errors::warehouse_entry_not_found()
                             : store_failure_of(route_errors::warehouse_store_failed(), set.error()));
    }
    auto default_mode = effective_default_mode();
    if (!default_mode.has_value()) return call.refuse(default_mode.error());
    auto detail = bdl_store::get_warehouse_entry_detail(*library_, item_id, *default_mode);
    if (!detail.has_value())
      return call.refuse(store_failure_of(route_errors::warehouse_store_failed(), detail.error()));
    if (!*detail) return call.refuse(route_errors::warehouse_store_failed());
    json::Object out;
    out.insert("schemaVersion", json::Value("0.5"));
    out.insert("operation", json::Value(call.request.method));
    out.insert("warehouseItemId", json::Value(item_id));
    out.insert("effectiveMode", json::Value(mode_text((*detail)->effective_artifact_mode)));
    return json::Value(std::move(out));
  }

  RouteAnswer import_folders(const RouteCall& call, WarehouseImportParams params) {
    return imports_.import_warehouse_folders(call, std::move(params.source_folders), params.auto_generate);
  }

  RouteAnswer import_downloads(const RouteCall& call, DownloadIdsParams params) {
    acquisition::ImportDownloadsRequest adoption{call.request.correlation_id, std::move(params.download_ids),
                                                 warehouse_->settings.root};
    return answer_submission(
        call, "0.5", acquisition::submit_import_downloads_task(*runtime_, library_, clock_, std::move(adoption)));
  }

  RouteAnswer generate_vpm(const RouteCall& call, ItemParams params) {
    auto mode = effective_default_mode();
    if (!mode.has_value()) return call.refuse(mode.error());
    if (!generating_ || !warehouse_->vpm_stager) return call.refuse(route_errors::warehouse_unavailable());
    acquisition::GenerateVpmRequest generation{call.request.correlation_id, params.warehouse_item_id,
                                               warehouse_->settings.root, "", *mode};
    return answer_submission(call, "0.5",
                             acquisition::submit_generate_vpm_task(*runtime_, library_, clock_, warehouse_->vpm_stager,
                                                                   std::move(generation)));
  }

  RouteAnswer delete_originals(const RouteCall& call, ItemParams params) {
    auto mode = effective_default_mode();
    if (!mode.has_value()) return call.refuse(mode.error());
    acquisition::DeleteOriginalsRequest deletion{call.request.correlation_id, params.warehouse_item_id, *mode};
    return answer_submission(call, "0.5",
                             acquisition::submit_delete_originals_task(*runtime_, library_, std::move(deletion)));
  }

  RouteAnswer delete_originals_by_product(const RouteCall& call, ProductParams params) {
    auto items = bdl_store::list_product_warehouse_items(*library_, params.product_id);
    if (!items.has_value()) return call.refuse(store_failure_of(route_errors::warehouse_store_failed(), items.error()));
    if (items->empty()) return call.refuse(route_errors::warehouse_entry_not_found());
    // Like "warehouse.deleteOriginals", each task is handed the effective default mode: with the
    // configured default alone, entries the user set to keep their originals would lose them.
    auto mode = effective_default_mode();
    if (!mode.has_value()) return call.refuse(mode.error());
    std::uint64_t accepted = 0;
    for (const std::string& item : *items) {
      auto submitted = acquisition::submit_delete_originals_task(
          *runtime_, library_, acquisition::DeleteOriginalsRequest{call.request.correlation_id, item, *mode});
      if (submitted.has_value()) {
        ++accepted;
      } else if (orchestrator::is_task_journal_refusal(submitted.error())) {
        // The task database takes no task now: the items not yet handed a task are left as they are.
        if (accepted == 0) return call.refuse(route_error_of(submitted.error()));
        break;
      }
    }
    json::Object result;
    result.insert("productId", json::Value(params.product_id));
    result.insert("deletedItemCount", json::Value(accepted));
    json::Object out;
    out.insert("schemaVersion", json::Value("0.5"));
    out.insert("operation", json::Value(call.request.method));
    out.insert("result", json::Value(std::move(result)));
    return json::Value(std::move(out));
  }

  WarehouseImports imports_;
  std::shared_ptr<WarehouseFacilities> warehouse_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<core::Clock> clock_;
  bool serving_;
  bool generating_;
};

}  // namespace

RouteModulePtr make_warehouse_family(const RouteFacilities& facilities) {
  return std::make_unique<WarehouseFamily>(facilities);
}

}  // namespace telvo::provider_host
