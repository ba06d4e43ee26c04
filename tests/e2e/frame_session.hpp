// The end-to-end harness: one kelm-provider process under a private data folder (optionally with
// a warehouse), spoken to in frames. A request returns its response payload; the event frames
// written before the response are kept, in order, for the test to look at.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json_value.hpp"
#include "provider_process.hpp"

namespace telvo::testing {

class FrameSession {
 public:
  // Starts the provider with its data under `root`; `warehouse` sets TELVO_WAREHOUSE_ROOT.
  FrameSession(const std::filesystem::path& root, std::optional<std::filesystem::path> warehouse);
  ~FrameSession();

  // The handshake's payload.
  json::Value handshake();
  // Sends one request (`params_json` as written, `kind` "query" or "command", `extra_json` further
  // payload members such as ",\"commandId\":\"c1\"") and returns the response payload.
  json::Value request(std::string_view method, std::string_view params_json, std::string_view kind = "command",
                      std::string_view extra_json = "");
  // One request as `request` writes it.
  struct Request {
    std::string_view method;
    std::string_view params_json;
    std::string_view kind = "command";
  };
  // Writes the requests' lines at once, without waiting for an answer; their frame ids, for
  // response_to.
  std::vector<std::string> send(const std::vector<Request>& requests);
  // The response payload of the frame `frame_id`; responses to other frames read meanwhile are
  // kept for their own call.
  json::Value response_to(const std::string& frame_id);
  // Asks "task.get" until the task has ended (or `deadline` passes) and returns its last snapshot.
  json::Value await_task(std::string_view task_id, std::chrono::milliseconds deadline = std::chrono::seconds(60));
  // Reads frames until an event frame arrives or `deadline` passes; false when none came.
  bool wait_for_event(std::chrono::milliseconds deadline);

  // The payloads of the event frames read so far, taken (the list is left empty).
  std::vector<json::Value> take_events();
  // Stops the provider through a safe shutdown and returns its exit code.
  int shutdown();

 private:
  std::string frame_line(const std::string& frame_id, const Request& request, std::string_view extra_json) const;

  std::unique_ptr<ProviderProcess> process_;
  std::vector<json::Value> events_;
  std::map<std::string, json::Value> responses_;  // read before they were asked for
  int next_id_ = 1;
};

// "task.kind:state" of a task event payload.
std::string task_event_text(const json::Value& event);

}  // namespace telvo::testing
