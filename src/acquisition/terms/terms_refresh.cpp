#include "acquisition/terms/terms_refresh.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "acquisition/booth_pages/terms_links.hpp"
#include "formats/pdf_text.hpp"
#include "acquisition/terms/terms_error_codes.hpp"
#include "acquisition/terms/vn3_documents.hpp"
#include "acquisition/terms/vn3_terms_parser.hpp"
#include "bdl_store/bdl_error.hpp"
#include "bdl_store/terms.hpp"
#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "platform/http/http_client.hpp"

namespace telvo::acquisition {

TELVO_JSON_RECORD(RefreshReport, "RefreshReport", refuse_unknown,
                  field<&R::processed_products>("processedProducts"),
                  field<&R::parsed_documents>("parsedDocuments"),
                  field<&R::problem_documents>("problemDocuments"),
                  field<&R::cached_documents>("cachedDocuments"))

TELVO_JSON_RECORD(TermsRefreshReceipt, "TermsRefreshReceipt", refuse_unknown,
                  field<&R::schema_version>("schemaVersion"), field<&R::task_id>("taskId"))

namespace {

constexpr std::size_t kMaxGoogleFileIdBytes = 200;
constexpr std::size_t kPdfMarkerWindow = 1024;

bool is_google_file_id(std::string_view id) { return core::is_id_text(id, kMaxGoogleFileIdBytes); }

// The lower-cased host of an absolute address, without user info and port.
std::string url_host(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    rest = rest.substr(0, rest.find(']') + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  return core::ascii_lower(rest);
}

bool host_allowed(std::string_view host, const std::vector<std::string>& allowed) {
  return std::any_of(allowed.begin(), allowed.end(), [&](const std::string& a) {
    return host == a || (host.size() > a.size() && host.ends_with(a) &&
                         host[host.size() - a.size() - 1] == '.');
  });
}

bool looks_like_html(const platform::http::HttpResponse& response) {
  if (auto type = response.header("Content-Type")) {
    if (core::ascii_lower(*type).find("text/html") != std::string::npos) return true;
  }
  std::size_t first = response.body.find_first_not_of(" \t\r\n");
  return first != std::string::npos && response.body[first] == '<' &&
         response.body.find("%PDF-") == std::string::npos;
}

TermsFetch fetch_problem(std::string status, std::string text) {
  return TermsFetch{std::move(status), std::move(text), {}};
}

TermsRefreshErrc store_error(const bdl_store::BdlError& error) {
  return bdl_store::is_store_busy(error) ? TermsRefreshErrc::StoreBusy : TermsRefreshErrc::StoreFailed;
}

struct SourceRefresh {
  const TermsRefreshDeps& deps;
  RefreshReport& report;

  // A failed store stops the run. The store's refusal of this source's data (too large, a
  // constraint) leaves the source as it was and counts it as a problem; the run goes on.
  Result<bool, TermsRefreshErrc> store(const std::string& source_id, std::string_view status,
                                       const std::optional<std::string>& problem_text,
                                       const std::optional<bdl_store::TermsDocument>& document) {
    auto stored = bdl_store::store_terms_fetch_result(*deps.store, source_id, status,
                                                      deps.clock->now_timestamp(), problem_text, document);
    if (stored) return true;
    if (bdl_store::is_store_failure(stored.error())) return unexpected(store_error(stored.error()));
    ++report.problem_documents;
    return false;
  }

  Result<void, TermsRefreshErrc> run(const bdl_store::TermsSource& source) {
    TermsFetch fetch = fetch_terms_source(*deps.client, deps.settings, source.source_kind,
                                          source.google_file_id.value_or(""));
    if (fetch.status != "fetched") {
      TELVO_TRY(const bool stored, store(source.source_id, fetch.status, fetch.problem, std::nullopt));
      if (stored) ++report.problem_documents;
      return {};
    }
    const std::string sha256 = core::sha256_hex(fetch.body);
    auto cached = bdl_store::read_terms_document(*deps.store, source.source_id, sha256,
                                                 kVn3ParserVersion);
    if (!cached) return unexpected(store_error(cached.error()));
    if (*cached) {
      TELVO_TRY(const bool stored, store(source.source_id, (*cached)->status, std::nullopt, **cached));
      if (stored) ++report.cached_documents;
      return {};
    }
    auto text = formats::extract_pdf_text(fetch.body);
    if (!text) {
      TELVO_TRY(const bool stored,
                store(source.source_id, "unsupported", std::string(to_string(text.error())),
                      bdl_store::new_unparsed_terms_document("unsupported", sha256, kVn3ParserVersion,
                                                             "pdf_unreadable")));
      if (stored) ++report.problem_documents;
      return {};
    }
    auto vocabulary = builtin_vn3_vocabulary();
    if (!vocabulary) {
      TELVO_TRY(const bool stored, store(source.source_id, "failed", vocabulary.error(), std::nullopt));
      if (stored) ++report.problem_documents;
      return {};
    }
    bdl_store::TermsDocument document = parse_vn3_terms_text(*text, sha256, **vocabulary);
    const std::string status = document.status;
    TELVO_TRY(const bool stored, store(source.source_id, status, std::nullopt, document));
    if (!stored) return {};
    if (status == "parsed") {
      ++report.parsed_documents;
    } else {
      ++report.problem_documents;
    }
    return {};
  }
};

class HandleContext final : public TermsRefreshContext {
 public:
  explicit HandleContext(const orchestrator::TaskHandle& handle) : handle_(handle) {}
  bool cancellation_requested() override { return handle_.task_cancellation_requested(); }
  void record_progress(const RefreshReport& report) override {
    if (auto value = json::to_value(report)) handle_.record_task_progress(std::move(*value));
  }

 private:
  const orchestrator::TaskHandle& handle_;
};

core::AppErrorV1 terms_error(std::string_view code, core::ErrorCategory category,
                             std::string_view correlation_id) {
  return core::new_app_error(std::string(code), category, "errors.terms.failed",
                             std::string(correlation_id));
}

}  // namespace

std::filesystem::path terms_dir_path(const std::filesystem::path& folder) { return folder / "terms"; }

TermsDownloadSettings terms_download_settings() { return TermsDownloadSettings{}; }

TermsFetch fetch_terms_source(platform::http::HttpClient& client,
                              const TermsDownloadSettings& settings, std::string_view source_kind,
                              std::string_view google_file_id) {
  std::string url;
  if (source_kind == "drive") url = settings.drive_export_url;
  if (source_kind == "docs") url = settings.docs_export_url;
  if (url.empty()) return fetch_problem("unsupported", "no download for this kind of source");
  if (!is_google_file_id(google_file_id)) return fetch_problem("unsupported", "invalid file id");
  if (std::size_t at = url.find("{id}"); at != std::string::npos) {
    url.replace(at, 4, google_file_id);
  }
  if (!url.starts_with("https://") || !host_allowed(url_host(url), settings.allowed_hosts)) {
    return fetch_problem("failed", "download address not allowed");
  }

  platform::http::HttpRequest request;
  request.url = url;
  request.limits.total = settings.timeout;
  request.limits.connect = std::min(request.limits.connect, settings.timeout);
  request.limits.max_body = settings.max_bytes;
  auto response = client.get(request);
  if (!response) return fetch_problem("failed", response.error().message);
  if (!host_allowed(url_host(response->url), settings.allowed_hosts)) {
    return fetch_problem("failed", "redirected outside the allowed hosts");
  }
  const long status = response->status;
  if (status == 401 || status == 403 || status == 404) {
    return fetch_problem("not_public", "HTTP " + std::to_string(status));
  }
  if (status < 200 || status > 299) return fetch_problem("failed", "HTTP " + std::to_string(status));
  if (looks_like_html(*response)) return fetch_problem("not_public", "HTML page instead of a document");
  if (response->body.substr(0, kPdfMarkerWindow).find("%PDF-") == std::string::npos) {
    return fetch_problem("unsupported", "not a PDF document");
  }
  return TermsFetch{"fetched", std::nullopt, std::move(response->body)};
}

Result<RefreshReport, TermsRefreshErrc> run_terms_refresh(const TermsRefreshDeps& deps,
                                                          const std::optional<std::string>& product_id,
                                                          TermsRefreshContext& context) {
  std::vector<bdl_store::ProductDescription> products;
  if (product_id) {
    auto found = bdl_store::read_product_description(*deps.store, *product_id);
    if (!found) return unexpected(store_error(found.error()));
    if (*found) products.push_back(std::move(**found));
  } else {
    auto listed = bdl_store::list_products_needing_terms(*deps.store);
    if (!listed) return unexpected(store_error(listed.error()));
    products = std::move(listed).value();
  }

  RefreshReport report;
  SourceRefresh refresh{deps, report};
  std::set<std::string> done;
  for (const auto& [id, description] : products) {
    if (context.cancellation_requested()) return unexpected(TermsRefreshErrc::Cancelled);
    // A product never captured gets the links of its description first.
    auto captured = bdl_store::record_product_terms_links_if_absent(
        *deps.store, id, find_text_links(description.value_or("")), deps.clock->now_timestamp());
    if (!captured && bdl_store::is_store_failure(captured.error())) {
      return unexpected(store_error(captured.error()));
    }
    auto terms = bdl_store::read_product_terms(*deps.store, id);
    if (!terms) return unexpected(store_error(terms.error()));
    for (const auto& source : terms->sources) {
      if (!source.google_file_id || !done.insert(source.source_id).second) continue;
      if (context.cancellation_requested()) return unexpected(TermsRefreshErrc::Cancelled);
      TELVO_TRY_VOID(refresh.run(source));
    }
    ++report.processed_products;
    context.record_progress(report);
  }
  return report;
}

TermsRefreshRunner::TermsRefreshRunner(std::shared_ptr<orchestrator::TaskRuntime> runtime,
                                       TermsRefreshDeps deps)
    : runtime_(std::move(runtime)),
      deps_(std::move(deps)),
      lane_(orchestrator::new_task_lane_default()) {}

Result<std::string, core::AppErrorV1> TermsRefreshRunner::submit(
    const std::optional<std::string>& product_id, std::string_view correlation_id,
    std::string_view command_id) {
  const std::string method = product_id ? "terms.refreshProduct" : "terms.refreshLibrary";
  json::Object fingerprint;
  fingerprint.set("method", json::Value(method));
  fingerprint.set("productId", product_id ? json::Value(*product_id) : json::Value());
  std::string fingerprint_text;
  json::write_json_value(json::Value(std::move(fingerprint)), fingerprint_text);

  orchestrator::TaskSpec spec;
  spec.correlation_id = std::string(correlation_id);
  spec.body = [deps = deps_, product_id,
               correlation = std::string(correlation_id)](const orchestrator::TaskHandle& handle)
      -> orchestrator::TaskBodyOutcome {
    HandleContext context(handle);
    auto report = run_terms_refresh(deps, product_id, context);
    if (!report) {
      if (report.error() == TermsRefreshErrc::Cancelled) return std::optional<json::Value>();
      core::AppErrorV1 failed = terms_error(kTermsStoreFailed, core::ErrorCategory::internal, correlation);
      failed.retryable = report.error() == TermsRefreshErrc::StoreBusy;
      return unexpected(std::move(failed));
    }
    auto value = json::to_value(*report);
    if (!value) return std::optional<json::Value>(json::Value());
    return std::optional<json::Value>(std::move(*value));
  };
  orchestrator::IdempotencyRequest idempotency{method, std::string(command_id),
                                               std::move(fingerprint_text)};
  orchestrator::LaneRequest lane{lane_, std::nullopt, false};
  TELVO_TRY(auto receipt, runtime_->submit_task_with_correlation(std::move(spec), std::move(lane),
                                                                 std::move(idempotency)));
  return receipt.task_id;
}

std::shared_ptr<TermsRefreshRunner> new_terms_refresh_runner(
    std::shared_ptr<orchestrator::TaskRuntime> runtime, TermsRefreshDeps deps) {
  return std::make_shared<TermsRefreshRunner>(std::move(runtime), std::move(deps));
}

Result<TermsRefreshReceipt, core::AppErrorV1> handle_terms_refresh_request(
    TermsService& service, const std::optional<std::string>& product_id,
    std::string_view correlation_id, std::string_view command_id) {
  if (!service.refresh) {
    return unexpected(terms_error(kTermsUnavailable, core::ErrorCategory::unavailable, correlation_id));
  }
  if (product_id) {
    auto found = bdl_store::read_product_description(*service.store, *product_id);
    if (!found) {
      core::AppErrorV1 failed = terms_error(kTermsStoreFailed, core::ErrorCategory::internal, correlation_id);
      failed.retryable = bdl_store::is_store_busy(found.error());
      return unexpected(std::move(failed));
    }
    if (!*found) {
      return unexpected(
          terms_error(kTermsProductNotFound, core::ErrorCategory::validation, correlation_id));
    }
  }
  TELVO_TRY(auto task_id, service.refresh->submit(product_id, correlation_id, command_id));
  return TermsRefreshReceipt{"0.1", std::move(task_id)};
}

}  // namespace telvo::acquisition
