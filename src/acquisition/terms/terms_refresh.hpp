// The terms refresh: for one product or for every product the user holds, the links of its
// description are captured when the product has no terms snapshot yet, and each of its sources
// with a Google file id is downloaded, read as PDF text and parsed into a VN3 document, which is
// stored with the source's new status. A content already parsed under this parser version (same
// digest) is taken from the store instead of being parsed again. One bad source never stops the
// run; a library database that fails stops it, and so does the task's cancellation (between
// sources).
//
// Downloads: only https, only from the configured export addresses, answered by the configured
// Google hosts (the final address after redirects must be one of them), within the time and size
// bounds. 401/403/404 or an HTML page is "not_public", a body that is no PDF "unsupported", a
// transport failure "failed" with the client's text. Nothing downloaded is run or used as a path.
//
// The refresh runs as a task of the task runtime, one task per request, idempotent by command
// id; its progress events and result are RefreshReport values. The runner's tasks share a lane of
// capacity 1: two refreshes write the same products and sources, so one runs after the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::core {
class Clock;
}
namespace telvo::bdl_store {
class BdlStore;
}
namespace telvo::platform::http {
class HttpClient;
}
namespace telvo::orchestrator {
class TaskLane;
class TaskRuntime;
}

namespace telvo::acquisition {

// `folder` joined with "terms": the terms document folder beside the warehouse root.
std::filesystem::path terms_dir_path(const std::filesystem::path& folder);

struct TermsDownloadSettings {
  // "{id}" is replaced by the Google file id.
  std::string drive_export_url = "https://drive.google.com/uc?export=download&id={id}";
  std::string docs_export_url = "https://docs.google.com/document/d/{id}/export?format=pdf";
  // Hosts that may answer: each matches itself and its subdomains.
  std::vector<std::string> allowed_hosts = {"google.com", "googleusercontent.com"};
  std::chrono::milliseconds timeout{30'000};
  std::uint64_t max_bytes = 20ull << 20;
};

TermsDownloadSettings terms_download_settings();

// The outcome of one download: "fetched" with the body, or a source status ("not_public",
// "unsupported", "failed") with its problem text.
struct TermsFetch {
  std::string status;
  std::optional<std::string> problem;
  std::string body;
};

// `source_kind` "drive" or "docs"; any other kind is "unsupported" without a request.
TermsFetch fetch_terms_source(platform::http::HttpClient& client,
                              const TermsDownloadSettings& settings, std::string_view source_kind,
                              std::string_view google_file_id);

struct RefreshReport {
  std::uint64_t processed_products = 0;
  std::uint64_t parsed_documents = 0;
  std::uint64_t problem_documents = 0;
  std::uint64_t cached_documents = 0;
  friend bool operator==(const RefreshReport&, const RefreshReport&) = default;
};
TELVO_JSON_DECLARE_RECORD(RefreshReport);

// What a refresh needs of its running task.
class TermsRefreshContext {
 public:
  virtual ~TermsRefreshContext() = default;
  virtual bool cancellation_requested() = 0;
  virtual void record_progress(const RefreshReport& report) = 0;
};

struct TermsRefreshDeps {
  std::shared_ptr<bdl_store::BdlStore> store;
  std::shared_ptr<platform::http::HttpClient> client;
  std::shared_ptr<core::Clock> clock;
  TermsDownloadSettings settings;
};

// StoreBusy: the library database failed because another connection held it.
enum class TermsRefreshErrc { StoreFailed, StoreBusy, Cancelled };

// The refresh itself (the task body's work): the report, or Cancelled when the task was
// cancelled between sources, or StoreFailed / StoreBusy when the library database cannot be
// read or written: the run stops there, so a report always means its products were recorded.
// The problems of a single source (its download, its document) are counted and stored.
Result<RefreshReport, TermsRefreshErrc> run_terms_refresh(const TermsRefreshDeps& deps,
                                                          const std::optional<std::string>& product_id,
                                                          TermsRefreshContext& context);

// Submits refresh tasks to a task runtime.
class TermsRefreshRunner {
 public:
  TermsRefreshRunner(std::shared_ptr<orchestrator::TaskRuntime> runtime, TermsRefreshDeps deps);

  // The task id of the new task, or of the first task of the same command id with the same
  // method and product; the runtime's idempotency conflict otherwise.
  Result<std::string, core::AppErrorV1> submit(const std::optional<std::string>& product_id,
                                               std::string_view correlation_id,
                                               std::string_view command_id);

  const TermsRefreshDeps& deps() const { return deps_; }

 private:
  std::shared_ptr<orchestrator::TaskRuntime> runtime_;
  TermsRefreshDeps deps_;
  // Every refresh of this runner queues here and waits for the one before it.
  std::shared_ptr<orchestrator::TaskLane> lane_;
};

std::shared_ptr<TermsRefreshRunner> new_terms_refresh_runner(
    std::shared_ptr<orchestrator::TaskRuntime> runtime, TermsRefreshDeps deps);

// The terms part of the acquisition service.
struct TermsService {
  std::shared_ptr<bdl_store::BdlStore> store;
  std::shared_ptr<TermsRefreshRunner> refresh;
};

struct TermsRefreshReceipt {
  std::string schema_version = "0.1";
  std::string task_id;
  friend bool operator==(const TermsRefreshReceipt&, const TermsRefreshReceipt&) = default;
};
TELVO_JSON_DECLARE_RECORD(TermsRefreshReceipt);

// "terms.refreshProduct" (with a product key) and "terms.refreshLibrary" (without). Failures:
// "telvo.terms.product_not_found" (validation) for a product the library lacks,
// "telvo.terms.store_failed" (internal), or the task runtime's own error.
Result<TermsRefreshReceipt, core::AppErrorV1> handle_terms_refresh_request(
    TermsService& service, const std::optional<std::string>& product_id,
    std::string_view correlation_id, std::string_view command_id);

}  // namespace telvo::acquisition
