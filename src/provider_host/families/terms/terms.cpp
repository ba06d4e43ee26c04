// The terms family: every method under "terms.". `terms.getProduct` and `terms.checkUse` read the
// stored terms; `terms.refreshProduct` and `terms.refreshLibrary` start the refresh task and
// answer its receipt. Checks, in order: `kind` ("command" for the two refreshes, "query" for the
// rest), a `params` object whose `schemaVersion` is "0.1", the method's keys (product keys,
// a built-in preset, 1 to 500 distinct product keys), the commands' `commandId`; then whether the
// family is served (a warehouse: the terms rule, provider_host/routing/serving_rules.hpp). The
// payload's other keys and its identity texts are not this family's to check. A failure of the
// service answers the failure's own code, message key and category, nothing more.
//
// Runs on the frame loop's thread; the refresh runs as a task of the acquisition runtime.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bdl_store/booth_product_key.hpp"
#include "acquisition/library_downloads/library_download_helpers.hpp"
#include "acquisition/terms/terms_evaluation.hpp"
#include "acquisition/terms/terms_refresh.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "core/fatal.hpp"
#include "core/json_codec.hpp"
#include "provider_host/families/shared/environment_route_checks.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"

namespace telvo::provider_host {

namespace {

using environment_families::kTerms;

// A product's params: the schema version "0.1" and a BOOTH product key.
struct TermsProductParams {
  std::string schema_version;
  std::string product_id;
};

// The use check's params: the schema version "0.1", a built-in preset and 1 to 500 distinct
// product keys.
struct TermsUseCheckParams {
  std::string schema_version;
  std::string preset_id;
  json::Value product_ids;
};

// The library refresh's params: the schema version "0.1" alone.
struct TermsLibraryParams {
  std::string schema_version;
};

Result<void, std::string> terms_version_01(const std::string& version) {
  if (version != "0.1") return unexpected(std::string("schemaVersion"));
  return {};
}
Result<void, std::string> check_terms_product(const TermsProductParams& p) {
  TELVO_TRY_VOID(terms_version_01(p.schema_version));
  if (!bdl_store::is_booth_product_key(p.product_id)) return unexpected(std::string("productId"));
  return {};
}
Result<void, std::string> check_terms_use_check(const TermsUseCheckParams& p) {
  TELVO_TRY_VOID(terms_version_01(p.schema_version));
  if (!acquisition::is_known_preset_id(p.preset_id)) return unexpected(std::string("presetId"));
  if (!p.product_ids.is_array() || !acquisition::valid_product_key_list(p.product_ids.as_array())) {
    return unexpected(std::string("productIds"));
  }
  return {};
}
Result<void, std::string> check_terms_library(const TermsLibraryParams& p) {
  return terms_version_01(p.schema_version);
}

TELVO_JSON_RECORD(TermsProductParams, "TermsProductParams", refuse_unknown, field<&R::schema_version>("schemaVersion"),
                  field<&R::product_id>("productId"), check<&check_terms_product>())

TELVO_JSON_RECORD(TermsUseCheckParams, "TermsUseCheckParams", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::preset_id>("presetId"),
                  field<&R::product_ids>("productIds"), check<&check_terms_use_check>())

TELVO_JSON_RECORD(TermsLibraryParams, "TermsLibraryParams", refuse_unknown, field<&R::schema_version>("schemaVersion"),
                  check<&check_terms_library>())

// The payload's `commandId` when it follows the family's rule.
std::optional<std::string> valid_command_id(const RouteCall& call) {
  const json::Value* id = call.request.payload.get("commandId");
  if (id == nullptr || !id->is_string() || !fits_command_id_rule(id->as_string(), CommandIdRule::terms_identifier)) {
    return std::nullopt;
  }
  return id->as_string();
}

// A service failure: its code, message key and category name, no parameters.
RouteAnswer service_failure(const RouteCall& call, const core::AppErrorV1& error) {
  const json::Value category = core::cant_fail(json::to_value(error.category), "an enum always writes");
  return call.refuse(RouteError{error.code, error.message_key, category.as_string()});
}

template <typename Record>
RouteAnswer record_answer(const RouteCall& call, const Result<Record, core::AppErrorV1>& outcome) {
  if (!outcome.has_value()) return service_failure(call, outcome.error());
  return json::to_value(*outcome).value_or(json::Value());
}

class TermsFamily final : public RouteModule {
 public:
  explicit TermsFamily(const RouteFacilities& f)
      : terms_(f.part<acquisition::TermsService>()), serving_(serves(f, Serving::terms)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("terms.");
    bind.invalid_params(kTerms.invalid());
    const MethodRules query{.kind = "query"};
    const MethodRules command{.kind = "command", .command_id = true};
    bind.method("terms.getProduct", this, &TermsFamily::get_product, query);
    bind.method("terms.checkUse", this, &TermsFamily::check_use, query);
    bind.method("terms.refreshProduct", this, &TermsFamily::refresh_product, command);
    bind.method("terms.refreshLibrary", this, &TermsFamily::refresh_library, command);
    bind.fallback(this, &TermsFamily::other_method);
  }

 private:
  RouteAnswer get_product(const RouteCall& call, TermsProductParams params) {
    if (!serving_) return call.refuse(kTerms.unavailable());
    return record_answer(call, acquisition::handle_terms_get_product(*terms_->store, params.product_id));
  }

  RouteAnswer check_use(const RouteCall& call, TermsUseCheckParams params) {
    if (!serving_) return call.refuse(kTerms.unavailable());
    std::vector<std::string> keys;
    keys.reserve(params.product_ids.as_array().size());
    for (const json::Value& key : params.product_ids.as_array()) keys.push_back(key.as_string());
    return record_answer(call, acquisition::handle_terms_check_use(*terms_->store, params.preset_id, keys));
  }

  RouteAnswer refresh_product(const RouteCall& call, TermsProductParams params) {
    const std::optional<std::string> command_id = valid_command_id(call);
    if (!command_id) return call.refuse(kTerms.invalid());
    return refresh(call, params.product_id, *command_id);
  }

  RouteAnswer refresh_library(const RouteCall& call, TermsLibraryParams) {
    const std::optional<std::string> command_id = valid_command_id(call);
    if (!command_id) return call.refuse(kTerms.invalid());
    return refresh(call, std::nullopt, *command_id);
  }

  RouteAnswer refresh(const RouteCall& call, const std::optional<std::string>& product, const std::string& command_id) {
    if (!serving_) return call.refuse(kTerms.unavailable());
    return record_answer(call, acquisition::handle_terms_refresh_request(*terms_, product, call.request.correlation_id,
                                                                         command_id));
  }

  RouteAnswer other_method(const RouteCall& call) { return call.refuse(kTerms.invalid()); }

  std::shared_ptr<acquisition::TermsService> terms_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_terms_family(const RouteFacilities& facilities) {
  return std::make_unique<TermsFamily>(facilities);
}

}  // namespace telvo::provider_host
