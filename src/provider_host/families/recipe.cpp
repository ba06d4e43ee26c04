// The "recipe." family: the job pipeline's own recipe documents (get, save at a revision, list by
// title, and resolve into a draft plan on a task). Four methods, each taking its params record,
// calling the recipe store (orchestrator/recipe_document_store.hpp) or, for resolve, the
// resolution's task (acquisition/job_recipes/recipe_resolution.hpp) and shaping its answer: hence
// the file's length.
// Served with the job document stores and a project root (the recipe rule,
// provider_host/routing/serving_rules.hpp); without them every "recipe." name is "unavailable",
// with them a name outside the four is "unknown method". Resolving also needs the warehouse's
// runtime and library (the recipe_resolve rule). The request's kind is not checked. A recipe id
// that breaks the store's rule, or a document longer than the store keeps, is the caller's
// parameter fault: invalid params, not a store failure. The list leaves out a document it cannot
// read and reports it as a diagnostic line, so that one damaged file does not hide every other
// recipe.
//
// get and save run on the frame loop's thread, list on the document lane's (host/page_lane.hpp; it
// only reads the folder, which saves change by renaming whole files); resolve runs on the
// acquisition runtime.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "acquisition/job_recipes/recipe_resolution.hpp"
#include "core/diagnostics.hpp"
#include "core/json_record.hpp"
#include "core/unicode_case.hpp"
#include "core/utf16.hpp"
#include "orchestrator/documents/job_documents.hpp"
#include "orchestrator/kelm_recipe/recipe_list.hpp"
#include "orchestrator/recipe_document_store.hpp"
#include "provider_host/families/shared/document_params.hpp"
#include "provider_host/families/shared/job_listing_params.hpp"
#include "provider_host/families/shared/job_part.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/families/shared/warehouse_part.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

namespace {

namespace recipe_codes {
constexpr std::string_view kUnavailable = "telvo.recipe.unavailable";
constexpr std::string_view kInvalidParams = "telvo.recipe.invalid_params";
constexpr std::string_view kNotFound = "telvo.recipe.not_found";
constexpr std::string_view kStoreFailed = "telvo.recipe.store_failed";
constexpr std::string_view kRevisionConflict = "telvo.recipe.revision_conflict";
constexpr std::string_view kResolveUnavailable = "telvo.recipe.resolve_unavailable";
}  // namespace recipe_codes

RouteError recipe_error(std::string_view code, std::string key, std::string category = "validation") {
  return RouteError{std::string(code), "errors.recipe." + std::move(key), std::move(category)};
}

// A text the store takes as a recipe id.
using RecipeIdText = IdText<&orchestrator::is_valid_recipe_id>;

// {recipeId} and nothing more.
struct RecipeIdParams {
  std::string recipe_id;
};
TELVO_JSON_RECORD(RecipeIdParams, "RecipeIdParams", refuse_unknown,
                  field<&R::recipe_id>("recipeId").with<RecipeIdText>())

// {recipeId}, other members passed over.
struct RecipeResolveParams {
  std::string recipe_id;
};
TELVO_JSON_RECORD(RecipeResolveParams, "RecipeResolveParams", skip_unknown,
                  field<&R::recipe_id>("recipeId").with<RecipeIdText>())

// {baseRevision, recipeDocument}: the document an object whose recipeId is a text (the store
// checks it is an id).
struct RecipeSaveParams {
  std::uint64_t base_revision = 0;
  json::Value recipe_document;
};

Result<void, std::string> check_recipe_document(const RecipeSaveParams& p) {
  const json::Value* id = p.recipe_document.is_object() ? p.recipe_document.get("recipeId") : nullptr;
  if (id == nullptr || !id->is_string()) return unexpected(std::string("recipeDocument must hold a text recipeId"));
  return {};
}

TELVO_JSON_RECORD(RecipeSaveParams, "RecipeSaveParams", refuse_unknown, field<&R::base_revision>("baseRevision"),
                  field<&R::recipe_document>("recipeDocument"), check<&check_recipe_document>())

// {text?, limit?, offset?}: the text any other value reads as "".
struct RecipeListParams {
  std::string text;
  ListPageParams page;
};
TELVO_JSON_RECORD(RecipeListParams, "RecipeListParams", refuse_unknown,
                  field<&R::text>("text").defaulted().with<LenientText>(), flatten<&R::page>())

// A store refusal that is the request's own fault.
bool refuses_the_request(const orchestrator::RecipeStoreError& error) {
  return std::holds_alternative<orchestrator::RecipeStoreError::InvalidRecipeId>(error.kind) ||
         std::holds_alternative<orchestrator::RecipeStoreError::DocumentTooLarge>(error.kind);
}

class RecipeFamily final : public RouteModule {
 public:
  explicit RecipeFamily(const RouteFacilities& f)
      : runtime_(f.runtimes.acquisition), resolving_(serves(f, Serving::recipe_resolve)), diagnostics_(f.diagnostics) {
    if (!serves(f, Serving::recipe)) return;
    const auto stores = f.part<JobStoreFolders>();
    acquisition::RecipeResolveServices services;
    services.library = f.library;
    services.recipes = orchestrator::RecipeDocumentStore{stores->recipes,
                                                         [clock = f.clock] { return clock->now_timestamp(); }};
    services.plans = orchestrator::JobDocumentStore{stores->plans, f.diagnostics};
    services.evidence = orchestrator::JobDocumentStore{stores->evidence, f.diagnostics};
    if (auto warehouse = f.part<WarehouseFacilities>()) services.default_mode = warehouse->settings.default_mode;
    services.clock = f.clock;
    services_ = std::move(services);
  }

  void bind(RouteBinder& bind) override {
    bind.route_prefix("recipe.");
    bind.gate(this, &RecipeFamily::available,
              recipe_error(recipe_codes::kUnavailable, "unavailable", "unavailable"));
    bind.invalid_params(recipe_error(recipe_codes::kInvalidParams, "invalidParams"));
    bind.method("recipe.get", this, &RecipeFamily::get);
    bind.method("recipe.save", this, &RecipeFamily::save, {.after_document_lane = true});
    bind.method("recipe.list", this, &RecipeFamily::list, {.params = ParamsForm::lenient, .lane = Lane::document});
    bind.method("recipe.resolve", this, &RecipeFamily::resolve);
  }

 private:
  bool available() const { return services_.has_value(); }

  static Unexpected<Refusal> store_failed() {
    return RouteCall::refuse(recipe_error(recipe_codes::kStoreFailed, "storeFailed", "internal"));
  }

  RouteAnswer get(const RouteCall& call, RecipeIdParams params) const {
    const std::string& id = params.recipe_id;
    auto document = orchestrator::read_stored_recipe_document(services_->recipes, id);
    if (!document.has_value()) return store_failed();
    if (!*document) return call.refuse(recipe_error(recipe_codes::kNotFound, "notFound"));
    json::Object out;
    out.insert("recipeId", json::Value(id));
    out.insert("revision", json::Value((*document)->revision));
    out.insert("updatedAt", json::Value((*document)->updated_at));
    out.insert("recipeDocument", std::move((*document)->recipe));
    return json::Value(std::move(out));
  }

  // A save refused as the method's answers are, or at a revision other than the stored one.
  using SaveRefusal = std::variant<Refusal, orchestrator::RecipeStoreError::RevisionConflict>;

  // A revision conflict answers the stored revision inside its error object, after its other
  // members: the one answer of the family that is no plain refusal.
  DispatchOutcome save(const RouteCall& call, RecipeSaveParams params) const {
    Result<json::Value, SaveRefusal> saved = save_document(params);
    if (saved.has_value()) return answer_of(call, RouteAnswer(std::move(saved).value()));
    if (const auto* refusal = std::get_if<Refusal>(&saved.error())) {
      return answer_of(call, RouteAnswer(unexpected(*refusal)));
    }
    const auto& conflict = std::get<orchestrator::RecipeStoreError::RevisionConflict>(saved.error());
    json::Value answer = call.fail(recipe_error(recipe_codes::kRevisionConflict, "revisionConflict", "conflict"));
    if (answer.is_object()) {
      for (json::Member& member : answer.as_object()) {
        if (member.key == "error" && member.value.is_object()) {
          member.value.as_object().insert("currentRevision", json::Value(conflict.stored_revision));
        }
      }
    }
    return DispatchOutcome::response(std::move(answer));
  }

  Result<json::Value, SaveRefusal> save_document(const RecipeSaveParams& params) const {
    const auto refused = [](Refusal refusal) { return unexpected(SaveRefusal(std::move(refusal))); };
    const std::string& recipe_id = params.recipe_document.get("recipeId")->as_string();
    auto saved = orchestrator::save_stored_recipe_document(services_->recipes, recipe_id, params.recipe_document,
                                                           params.base_revision);
    if (!saved.has_value()) {
      if (refuses_the_request(saved.error())) return refused(Refusal::invalid_params());
      const auto* conflict = std::get_if<orchestrator::RecipeStoreError::RevisionConflict>(&saved.error().kind);
      if (conflict == nullptr) return refused(store_failed().error());
      return unexpected(SaveRefusal(*conflict));
    }
    json::Object out;
    out.insert("recipeId", json::Value(recipe_id));
    out.insert("revision", json::Value(saved->revision));
    out.insert("updatedAt", json::Value(saved->updated_at));
    return json::Value(std::move(out));
  }

  RouteAnswer list(const RouteCall&, RecipeListParams params) const {
    const auto passed_over = [this](std::string_view file_name, const orchestrator::RecipeStoreError& error) {
      core::report(diagnostics_, "TELVO provider: recipe list left out " +
                                     core::path_utf8_lossy(services_->recipes.directory / core::path_from_utf8(file_name)) + ": " +
                                     orchestrator::display_recipe_store_error(error));
    };
    auto recipes = orchestrator::list_readable_recipe_documents(services_->recipes, passed_over);
    if (!recipes.has_value()) return store_failed();
    orchestrator::filter_recipe_entries(*recipes, core::to_full_lower_case(params.text));
    const ListPage page = list_page_of(params.page);
    return core::cant_fail(json::to_value(orchestrator::page_recipe_entries(*recipes, page.offset, page.limit)),
                           "a recipe list page holds texts and numbers only");
  }

  RouteAnswer resolve(const RouteCall& call, RecipeResolveParams params) const {
    if (!resolving_) {
      return call.refuse(recipe_error(recipe_codes::kResolveUnavailable, "resolveUnavailable", "unavailable"));
    }
    auto accepted =
        acquisition::submit_recipe_resolve_task(*runtime_, *services_, params.recipe_id, call.request.correlation_id);
    if (!accepted.has_value()) {
      return call.refuse(
          submission_refusal(accepted.error(), recipe_error(recipe_codes::kStoreFailed, "storeFailed", "internal")));
    }
    return task_receipt("0.5", "recipe.resolve", accepted->task_id, call.request.correlation_id);
  }

  std::optional<acquisition::RecipeResolveServices> services_;
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  bool resolving_;
  core::DiagnosticSink diagnostics_;
};

}  // namespace

RouteModulePtr make_recipe_family(const RouteFacilities& facilities) {
  return std::make_unique<RecipeFamily>(facilities);
}

}  // namespace telvo::provider_host
