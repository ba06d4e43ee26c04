#include "provider_host/families/download/download.hpp"

#include "acquisition/download_transfers/download_transfers.hpp"
#include "core/json_codec.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/acquisition_route_errors.hpp"
#include "provider_host/families/shared/download_intents.hpp"
#include "provider_host/families/shared/library_download_runner.hpp"
#include "provider_host/families/shared/serving_needs.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/route_request.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

using acquisition::DownloadEventRejectionKind;
using acquisition::DownloadRetryRefusal;

std::string_view rejection_code(DownloadEventRejectionKind kind) {
  switch (kind) {
    case DownloadEventRejectionKind::invalid_event: return codes::download::kInvalidEvent;
    case DownloadEventRejectionKind::unsupported_schema: return codes::download::kUnsupportedSchema;
    case DownloadEventRejectionKind::already_terminal: return codes::download::kAlreadyTerminal;
    case DownloadEventRejectionKind::illegal_sequence: return codes::download::kIllegalSequence;
    case DownloadEventRejectionKind::store_failed: break;
  }
  return codes::download::kStoreFailed;
}

RouteError retry_refusal(DownloadRetryRefusal refusal) {
  switch (refusal) {
    case DownloadRetryRefusal::task_not_found: return route_errors::task_not_found();
    case DownloadRetryRefusal::not_retryable: return route_errors::download_not_retryable();
    case DownloadRetryRefusal::store_failed: break;
  }
  return route_errors::download_store_failed();
}

// "download.ingest": a batch of schema "0.1" (anything else, or no object, is an unsupported
// schema); `events` other than a list is an empty batch, and each event is read on its own.
struct IngestBatch {
  json::Value schema_version;
  json::Value events;
};

Result<void, std::string> check_ingest_batch(const IngestBatch& batch) {
  if (!batch.schema_version.is_string() || batch.schema_version.as_string() != "0.1") {
    return unexpected(std::string("schemaVersion"));
  }
  return {};
}

// "download.retry": a `taskId` text, the empty text for any other value.
struct RetryParams {
  std::string task_id;
};

TELVO_JSON_RECORD(IngestBatch, "IngestBatch", skip_unknown,
                  field<&R::schema_version>("schemaVersion").defaulted(),
                  field<&R::events>("events").defaulted(),
                  check<&check_ingest_batch>())

TELVO_JSON_RECORD(RetryParams, "RetryParams", skip_unknown,
                  field<&R::task_id>("taskId").defaulted().with<LenientText>())

class DownloadFamily final : public RouteModule {
 public:
  explicit DownloadFamily(const RouteFacilities& facilities)
      : library_(facilities.library),
        store_(facilities.store),
        intents_(facilities.part<DownloadIntentRegistry>()),
        runtime_events_(facilities.runtime_events),
        serving_(serves(facilities, Serving::download)) {}

  void bind(RouteBinder& bind) override {
    bind.route_prefix("download.");
    bind.gate(this, &DownloadFamily::available, route_errors::download_unavailable());
    bind.method("download.ingest", this, &DownloadFamily::ingest,
                {.invalid = route_errors::download_unsupported_schema()});
    bind.method("download.retry", this, &DownloadFamily::retry, {.params = ParamsForm::lenient});
  }

 private:
  bool available() const { return serving_; }

  // A store that cannot work ends the batch with the family's store failure (retryable while
  // another program holds it); the events before it stay stored.
  RouteAnswer ingest(const RouteCall& call, IngestBatch batch) {
    const json::Array empty;
    auto tally = acquisition::ingest_download_events(*library_, *store_, runtime_event_sink(*runtime_events_),
                                                     batch.events.is_array() ? batch.events.as_array() : empty);
    if (!tally.has_value()) {
      if (tally.error().journal_recovery_required) {
        return call.refuse(route_error_of(orchestrator::journal_recovery_required_error()));
      }
      RouteError failed = route_errors::download_store_failed();
      failed.retryable = tally.error().busy;
      return call.refuse(failed);
    }
    json::Array rejected;
    for (auto& rejection : tally->rejected) {
      json::Object out;
      out.insert("index", json::Value(static_cast<std::uint64_t>(rejection.index)));
      out.insert("code", json::Value(rejection_code(rejection.kind)));
      out.insert("reason", json::Value(std::move(rejection.reason)));
      rejected.emplace_back(std::move(out));
    }
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("folded", json::Value(tally->folded));
    out.insert("duplicates", json::Value(tally->duplicates));
    out.insert("rejected", json::Value(std::move(rejected)));
    return json::Value(std::move(out));
  }

  RouteAnswer retry(const RouteCall& call, RetryParams params) {
    auto retry = acquisition::retry_download_transfer(
        *library_, *store_, params.task_id, [this](std::string_view download_id, std::string_view intent) {
          return intents_->queue_download_intent_event(download_id, intent);
        });
    if (!retry.has_value()) return call.refuse(retry_refusal(retry.error()));
    json::Object out;
    out.insert("contractVersion", json::Value("0.1"));
    out.insert("taskId", json::Value(params.task_id));
    out.insert("decision", json::Value(retry->decision));
    out.insert("intentSeq", json::Value(retry->intent_seq));
    return json::Value(std::move(out));
  }

  std::shared_ptr<bdl_store::BdlStore> library_;
  std::shared_ptr<orchestrator::SqliteTaskStore> store_;
  std::shared_ptr<DownloadIntentRegistry> intents_;
  std::shared_ptr<RuntimeEventQueue> runtime_events_;
  bool serving_;
};

}  // namespace

RouteModulePtr make_download_family(const RouteFacilities& facilities) {
  return std::make_unique<DownloadFamily>(facilities);
}

}  // namespace telvo::provider_host
