#include "frame_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"

namespace telvo::testing {

namespace {

std::string text_at(const json::Value& v, std::string_view key) {
  const json::Value* found = v.get(key);
  return found != nullptr && found->is_string() ? found->as_string() : std::string();
}

}  // namespace

FrameSession::FrameSession(const std::filesystem::path& root, std::optional<std::filesystem::path> warehouse) {
  auto env = provider_environment(root);
  if (warehouse) {
    std::filesystem::create_directories(*warehouse);
    env["TELVO_WAREHOUSE_ROOT"] = warehouse->string();
  }
  process_ = std::make_unique<ProviderProcess>(
      std::vector<std::string>{"--database", (root / "data" / "tasks.db").string()}, env);
}

FrameSession::~FrameSession() = default;

json::Value FrameSession::handshake() {
  const std::string id = "h" + std::to_string(next_id_++);
  EXPECT_TRUE(process_->send_line(handshake_frame(id)));
  return response_to(id);
}

std::string FrameSession::frame_line(const std::string& frame_id, const Request& request,
                                     std::string_view extra_json) const {
  return R"({"frameVersion":"0.1","frameId":")" + frame_id +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"req-)" + frame_id +
         R"(","correlationId":"corr-)" + frame_id + R"(","kind":")" + std::string(request.kind) + R"(","method":")" +
         std::string(request.method) + R"(","params":)" + std::string(request.params_json) + std::string(extra_json) +
         "}}";
}

json::Value FrameSession::request(std::string_view method, std::string_view params_json, std::string_view kind,
                                  std::string_view extra_json) {
  const std::string id = "f" + std::to_string(next_id_++);
  EXPECT_TRUE(process_->send_line(frame_line(id, Request{method, params_json, kind}, extra_json)));
  return response_to(id);
}

std::vector<std::string> FrameSession::send(const std::vector<Request>& requests) {
  std::vector<std::string> ids;
  std::string lines;
  for (const Request& request : requests) {
    ids.push_back("f" + std::to_string(next_id_++));
    lines += frame_line(ids.back(), request, "") + "\n";
  }
  EXPECT_TRUE(process_->send(lines));
  return ids;
}

json::Value FrameSession::response_to(const std::string& frame_id) {
  if (auto kept = responses_.find(frame_id); kept != responses_.end()) {
    json::Value payload = std::move(kept->second);
    responses_.erase(kept);
    return payload;
  }
  for (int i = 0; i < 1000; ++i) {
    json::Value frame = process_->read_frame();
    if (frame.is_null()) return frame;
    const std::string kind = text_at(frame, "kind");
    json::Value payload = frame.get("payload") != nullptr ? *frame.get("payload") : json::Value();
    if (kind == "event") {
      events_.push_back(std::move(payload));
      continue;
    }
    const std::string id = text_at(frame, "frameId");
    if (id == frame_id) return payload;
    responses_.emplace(id, std::move(payload));
  }
  ADD_FAILURE() << "no response to " << frame_id;
  return json::Value();
}

json::Value FrameSession::await_task(std::string_view task_id, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  const std::string params = R"({"taskId":")" + std::string(task_id) + "\"}";
  for (;;) {
    json::Value answer = request("task.get", params, "query");
    const json::Value* snapshot = answer.get("value");
    const std::string state = snapshot != nullptr ? text_at(*snapshot, "state") : std::string();
    if (state == "succeeded" || state == "succeeded_with_warnings" || state == "failed" || state == "cancelled" ||
        std::chrono::steady_clock::now() > until) {
      return snapshot != nullptr ? *snapshot : answer;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool FrameSession::wait_for_event(std::chrono::milliseconds deadline) {
  auto line = process_->read_line(deadline);
  if (!line) return false;
  auto frame = json::parse_json_value_text(*line);
  if (!frame.has_value() || text_at(*frame, "kind") != "event") return false;
  events_.push_back(frame->get("payload") != nullptr ? *frame->get("payload") : json::Value());
  return true;
}

std::vector<json::Value> FrameSession::take_events() { return std::exchange(events_, {}); }

int FrameSession::shutdown() {
  // A task started in the background (the reconcile after an import, say) may still be ending:
  // the provider waits for it rather than asking for a choice.
  EXPECT_TRUE(process_->send_line(shutdown_frame("bye", "prepare_shutdown", R"({"timeoutMs":30000})")));
  const json::Value answer = response_to("bye");
  EXPECT_EQ(text_at(answer, "outcome"), "safe_to_stop");
  if (text_at(answer, "outcome") != "safe_to_stop") return -1;  // the destructor ends the provider
  return process_->wait_exit();
}

std::string task_event_text(const json::Value& event) {
  return text_at(event, "kind") + ":" + text_at(event, "state");
}

}  // namespace telvo::testing
