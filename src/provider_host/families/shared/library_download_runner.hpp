// The acquisition follow-ups that the follow-up threads drive, on the library download service: the
// batch step for every task event (by the event's correlation id) and the reconcile follow-up
// after a task that stored library files or imported folders. Runs on the follow-up threads; the
// service's own lock serialises the steps.
#pragma once

#include <memory>
#include <string>

#include "acquisition/library_downloads/library_download_service.hpp"
#include "provider_host/routing/task_events.hpp"

namespace telvo::provider_host {

class LibraryDownloadRunner final : public AcquisitionFollowUps {
 public:
  explicit LibraryDownloadRunner(std::shared_ptr<acquisition::LibraryDownloadService> service)
      : service_(std::move(service)) {}

  void run_library_download_batch(const std::string& correlation_id, RuntimeEventQueue& queue) override;
  void handle_library_reconcile_sources(const std::string& source_key) override;

 private:
  std::shared_ptr<acquisition::LibraryDownloadService> service_;
};

// A sink that queues each event for the frame loop.
acquisition::TaskEventSink runtime_event_sink(RuntimeEventQueue& queue);

}  // namespace telvo::provider_host
