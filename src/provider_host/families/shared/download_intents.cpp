#include "core/hot_path.hpp"
#include "provider_host/families/shared/download_intents.hpp"


namespace telvo::provider_host {

std::uint64_t DownloadIntentRegistry::queue_download_intent_event(std::string_view download_id,
                                                                  std::string_view intent) {
  std::uint64_t seq = 0;
  json::Object event;
  {
    auto locked = sequences_.lock_or_fatal();
    auto it = locked->find(download_id);
    if (it == locked->end()) it = locked->emplace(std::string(download_id), 0).first;
    seq = ++it->second;
    event.insert("kind", json::Value("download.intent"));
    event.insert("downloadId", json::Value(download_id));
    event.insert("intent", json::Value(intent));
    event.insert("intentSeq", json::Value(seq));
  }
  auto pending = pending_.lock_or_fatal();
  pending->push_back(json::Value(std::move(event)));
  any_pending_.store(true, std::memory_order_release);
  return seq;
}

TELVO_HOT std::vector<EventFrame> DownloadIntentRegistry::take_pending_intents() {
  // The loop asks on every turn; with none queued that costs no lock (a poisoned one is still met).
  if (!any_pending_.load(std::memory_order_acquire) && !pending_.is_poisoned()) return {};
  return take_queued_intents();
}

std::vector<EventFrame> DownloadIntentRegistry::take_queued_intents() {
  std::vector<json::Value> events;
  {
    auto pending = pending_.lock_or_fatal();
    any_pending_.store(false, std::memory_order_relaxed);
    events.swap(*pending);
  }
  std::vector<EventFrame> frames;
  frames.reserve(events.size());
  for (json::Value& event : events) {
    std::string id = "download-intent-" + event.get("downloadId")->as_string() + "-" +
                     std::to_string(event.get("intentSeq")->as_unsigned());
    frames.push_back(EventFrame{std::move(id), std::move(event)});
  }
  return frames;
}

}  // namespace telvo::provider_host
