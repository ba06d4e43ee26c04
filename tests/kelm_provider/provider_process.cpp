#include "provider_process.hpp"

#include <gtest/gtest.h>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_process_system.hpp"

namespace telvo::testing {

std::map<std::string, std::string> provider_environment(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "home");
  std::filesystem::create_directories(root / "editors");
  std::map<std::string, std::string> env;
  add_system_environment(env);
  env["HOME"] = (root / "home").string();
  env["TELVO_PROVIDER_DATA"] = (root / "data").string();
  env["TELVO_UNITY_EDITORS_ROOT"] = (root / "editors").string();
  // Leaks of the detached threads at _Exit are not faults; sanitizer reports go to stderr.
  env["ASAN_OPTIONS"] = "detect_leaks=0";
  return env;
}

std::optional<std::string> ProviderProcess::read_line(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto newline = out_buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = out_buffer_.substr(0, newline);
      out_buffer_.erase(0, newline + 1);
      return line;
    }
    if (!read_output(until)) return std::nullopt;
  }
}

json::Value ProviderProcess::read_frame() {
  auto line = read_line();
  if (!line) {
    ADD_FAILURE() << "no frame from the provider (pid " << pid_ << ") within 90 s";
    return json::Value();
  }
  auto value = json::parse_json_value_text(*line);
  if (!value.has_value()) {
    ADD_FAILURE() << "not JSON: " << *line;
    return json::Value();
  }
  return std::move(value).value();
}

std::string handshake_frame(std::string_view frame_id) {
  return R"({"frameVersion":"0.1","frameId":")" + std::string(frame_id) + R"(","kind":"handshake","payload":null})";
}

std::string request_frame(std::string_view frame_id, std::string_view method, std::string_view params_json,
                          std::string_view extra_members) {
  return R"({"frameVersion":"0.1","frameId":")" + std::string(frame_id) +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":"req-)" + std::string(frame_id) +
         R"(","correlationId":"corr-)" + std::string(frame_id) + R"(","kind":"command","method":")" +
         std::string(method) + R"(","params":)" + std::string(params_json) + std::string(extra_members) + "}}";
}

std::string shutdown_frame(std::string_view frame_id, std::string_view kind, std::string_view payload_json) {
  return R"({"frameVersion":"0.1","frameId":")" + std::string(frame_id) + R"(","kind":")" + std::string(kind) +
         R"(","payload":)" + std::string(payload_json) + "}";
}

std::string member_text(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (std::string_view key : path) {
    at = at->get(std::string(key));
    if (at == nullptr) return {};
  }
  return at->is_string() ? at->as_string() : json::to_compact_string(*at);
}

}  // namespace telvo::testing
