// Download intents: what the front end should do with a library download ("retry", "resume",
// "abandon"), numbered per download from 1 in this process and written by the frame loop as
// "event" frames with the id "download-intent-{downloadId}-{intentSeq}". The host owns the one
// registry and hands it to the families as a part (the download and task families queue).
//
// Any thread may queue; the frame loop takes. Locks "download intents" (the numbering) and
// "pending intents" (the list); never held together. A poisoned lock is an internal invariant
// break that ends the process (core::fatal, "{name} poisoned").
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/sync.hpp"
#include "provider_host/protocol/event_frames.hpp"

namespace telvo::provider_host {

class DownloadIntentRegistry {
 public:
  DownloadIntentRegistry() : sequences_("download intents"), pending_("pending intents") {}

  // Queues {kind "download.intent", downloadId, intent, intentSeq} and returns intentSeq.
  std::uint64_t queue_download_intent_event(std::string_view download_id, std::string_view intent);

  // Every pending intent as an event frame, in queueing order; the list is left empty.
  std::vector<EventFrame> take_pending_intents();

 private:
  // take_pending_intents once some are queued: out of line, off the hot run.
  [[gnu::noinline]] std::vector<EventFrame> take_queued_intents();

  core::Guarded<std::map<std::string, std::uint64_t, std::less<>>> sequences_;
  core::Guarded<std::vector<json::Value>> pending_;
  std::atomic<bool> any_pending_ = false;  // set under the list's lock as an intent is queued
};

}  // namespace telvo::provider_host
