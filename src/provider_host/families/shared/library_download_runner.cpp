#include "provider_host/families/shared/library_download_runner.hpp"

#include "acquisition/library_downloads/library_download.hpp"
#include "acquisition/library_views/library_reconcile.hpp"

namespace telvo::provider_host {

acquisition::TaskEventSink runtime_event_sink(RuntimeEventQueue& queue) {
  return [&queue](orchestrator::TaskEvent event) { push_runtime_event(queue, std::move(event)); };
}

void LibraryDownloadRunner::run_library_download_batch(const std::string& correlation_id, RuntimeEventQueue& queue) {
  // The follow-up thread has nobody to tell; the batch stays as stored and the next event retries.
  (void)acquisition::run_library_download_batch(*service_, correlation_id, runtime_event_sink(queue));
}

void LibraryDownloadRunner::handle_library_reconcile_sources(const std::string& source_key) {
  (void)acquisition::submit_library_reconcile(*service_, source_key);
}

}  // namespace telvo::provider_host
