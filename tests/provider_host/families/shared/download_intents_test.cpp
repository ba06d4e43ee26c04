#include "provider_host/families/shared/download_intents.hpp"

#include <gtest/gtest.h>

#include "core/json_write.hpp"

namespace telvo::provider_host {
namespace {

TEST(DownloadIntentRegistryTest, NumbersPerDownloadAndHandsOutInQueueOrder) {
  DownloadIntentRegistry registry;
  EXPECT_EQ(registry.queue_download_intent_event("dl-a", "retry"), 1u);
  EXPECT_EQ(registry.queue_download_intent_event("dl-b", "abandon"), 1u);
  EXPECT_EQ(registry.queue_download_intent_event("dl-a", "resume"), 2u);
  auto frames = registry.take_pending_intents();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].frame_id, "download-intent-dl-a-1");
  EXPECT_EQ(frames[1].frame_id, "download-intent-dl-b-1");
  EXPECT_EQ(frames[2].frame_id, "download-intent-dl-a-2");
  EXPECT_EQ(json::to_compact_string(frames[2].payload),
            R"({"kind":"download.intent","downloadId":"dl-a","intent":"resume","intentSeq":2})");
  EXPECT_TRUE(registry.take_pending_intents().empty());
  // Numbering survives the taking; a new registry (a new process) starts again at 1.
  EXPECT_EQ(registry.queue_download_intent_event("dl-a", "retry"), 3u);
  EXPECT_EQ(DownloadIntentRegistry().queue_download_intent_event("dl-a", "retry"), 1u);
}

}  // namespace
}  // namespace telvo::provider_host
