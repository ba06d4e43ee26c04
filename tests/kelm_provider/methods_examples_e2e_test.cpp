// End-to-end: every example request of docs/methods.md, sent to the built kelm-provider started in
// the configuration its entry names, is answered as the entry says (ok, or one of the codes it
// lists), and never "unknown method" nor an invalid-params answer. One provider per configuration,
// each in a folder of its own; the examples go one at a time, in the page's order, and each answer
// is waited for a bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_process.hpp"
#include "support/methods_page.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_notes.hpp"

namespace telvo::testing {
namespace methods_examples_test {

namespace fs = std::filesystem;

// How long one answer may take: the examples answer at once, or start a task and answer.
constexpr std::chrono::seconds kAnswerWait{60};

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// The text of a member path of `v`; empty when a step is missing or not a string.
std::string text_at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &v;
  for (std::string_view key : keys) {
    at = at->get(key);
    if (at == nullptr) return {};
  }
  return at->is_string() ? at->as_string() : std::string();
}

// The provider of one configuration: "always", or "with " and the parts it names.
class ConfiguredProvider {
 public:
  explicit ConfiguredProvider(const std::string& configuration) {
    auto env = provider_environment(dir_.path());
    if (configuration.find("a warehouse") != std::string::npos) {
      env["TELVO_WAREHOUSE_ROOT"] = (dir_.path() / "kelm" / "warehouse").string();
    }
    if (configuration.find("an editor") != std::string::npos) {
      const fs::path editor = dir_.path() / "editors" / "2022.3.22f1" / "Editor" / editor_program_name();
      fs::create_directories(editor.parent_path());
      fs::copy_file(fake_unity_executable(), editor);
      fs::permissions(editor, fs::perms::owner_all);
      env["TELVO_UNITY_EDITOR"] = editor.string();
    }
    if (configuration.find("a project root") != std::string::npos) {
      const fs::path project = dir_.path() / "projects" / "Avatar";
      write_file(project / "ProjectSettings" / "ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
      write_file(project / "Packages" / "manifest.json", R"({"dependencies":{}})");
      write_file(project / "Packages" / "vpm-manifest.json", R"({"dependencies":{},"locked":{}})");
      fs::create_directories(project / "Assets");
      env["TELVO_PROJECT_ROOT"] = project.string();
    }
    process_ = std::make_unique<ProviderProcess>(
        std::vector<std::string>{"--database", (dir_.path() / "data" / "tasks.db").string()}, env);
  }

  // The response frame to `line`, the event frames before it passed over; null when none came in
  // time (a failure names what was waited for).
  json::Value answer(const std::string& line, const std::string& frame_id, const std::string& method) {
    if (!process_->send_line(line)) {
      ADD_FAILURE() << "the provider is gone before " << method << ":\n" << process_->stderr_text();
      return json::Value();
    }
    const WaitNote note("the response to the example of " + method + " (frame " + frame_id + ")");
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      std::optional<std::string> out = left.count() > 0 ? process_->read_line(left) : std::nullopt;
      if (!out) {
        ADD_FAILURE() << "waited " << kAnswerWait.count() << " s for the response to the example of " << method
                      << " (frame " << frame_id << "), and none came";
        return json::Value();
      }
      auto frame = json::parse_json_value_text(*out);
      if (!frame.has_value()) {
        ADD_FAILURE() << "not JSON: " << *out;
        continue;
      }
      if (text_at(*frame, {"kind"}) == "response" && text_at(*frame, {"frameId"}) == frame_id) return *frame;
    }
  }

  // Stops it: a forced stop when tasks the examples started are still running.
  void stop() {
    ASSERT_TRUE(process_->send_line(shutdown_frame("stop", "prepare_shutdown", R"({"timeoutMs":2000})")));
    json::Value stopped = answer_to("stop");
    if (text_at(stopped, {"payload", "outcome"}) == "needs_user_choice") {
      ASSERT_TRUE(process_->send_line(
          shutdown_frame("force", "continue_shutdown", R"({"decision":"force","userDecisionId":"methods-examples"})")));
      (void)answer_to("force");
    }
    const std::optional<int> code = process_->wait_exit_for(std::chrono::seconds(60));
    EXPECT_EQ(code, 0) << "waited 60 s for the provider to end after its stop; standard error:\n"
                       << (code ? process_->stderr_text() : std::string());
  }

 private:
  json::Value answer_to(const std::string& frame_id) {
    for (;;) {
      std::optional<std::string> out = process_->read_line(kAnswerWait);
      if (!out) {
        ADD_FAILURE() << "waited " << kAnswerWait.count() << " s for the answer to the stop frame " << frame_id;
        return json::Value();
      }
      auto frame = json::parse_json_value_text(*out);
      if (frame.has_value() && text_at(*frame, {"frameId"}) == frame_id) return *frame;
    }
  }

  TempDir dir_;
  std::unique_ptr<ProviderProcess> process_;
};

// Whether a string of `value` (its members and elements too) begins with "/": a Linux absolute
// path, which Windows reads as relative to the current drive and the methods refuse there.
bool names_a_linux_path(const json::Value& value) {
  if (value.is_string()) return value.as_string().starts_with('/');
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (names_a_linux_path(element)) return true;
    }
  }
  if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      if (names_a_linux_path(member.value)) return true;
    }
  }
  return false;
}

TEST(MethodsExamples, EachExampleIsAnsweredAsItsEntrySays) {
  // The examples are written for Linux; where "/..." is no absolute path (Windows), those that
  // name one are left out, and the run says which.
  const bool linux_paths_absolute = fs::path("/nonexistent").is_absolute();
  std::vector<std::string> left_out;
  const std::string page = read_methods_page(TELVO_SOURCE_DIR);
  ASSERT_FALSE(page.empty()) << "no " << TELVO_SOURCE_DIR << "/docs/methods.md";
  const std::vector<MethodEntry> entries = method_entries(page);
  ASSERT_FALSE(entries.empty());
  std::map<std::string, std::vector<const MethodEntry*>> by_configuration;
  for (const MethodEntry& entry : entries) by_configuration[entry.example_configuration].push_back(&entry);
  for (const auto& [configuration, examples] : by_configuration) {
    SCOPED_TRACE("configuration: " + configuration);
    ConfiguredProvider provider(configuration);
    for (const MethodEntry* entry : examples) {
      SCOPED_TRACE(entry->name + " (docs/methods.md line " + std::to_string(entry->line) + ")");
      auto frame = json::parse_json_value_text(entry->example);
      ASSERT_TRUE(frame.has_value()) << entry->example;
      const json::Value* params = frame->get("payload") != nullptr ? frame->get("payload")->get("params") : nullptr;
      if (!linux_paths_absolute && params != nullptr && names_a_linux_path(*params)) {
        left_out.push_back(entry->name);
        continue;
      }
      const json::Value answer = provider.answer(entry->example, text_at(*frame, {"frameId"}), entry->name);
      if (answer.is_null()) break;
      const std::string code = text_at(answer, {"payload", "error", "code"});
      const std::string shown = json::to_compact_string(answer);
      EXPECT_NE(code, "telvo.provider.unknown_method") << shown;
      EXPECT_FALSE(code.ends_with("invalid_params") || code.ends_with("invalidParams") || code.ends_with("params_invalid"))
          << shown;
      if (code.empty()) {
        EXPECT_TRUE(entry->example_answers_ok) << "the entry says it answers a code; it answered\n" << shown;
      } else {
        const bool listed = std::find(entry->example_answers.begin(), entry->example_answers.end(), code) !=
                            entry->example_answers.end();
        EXPECT_TRUE(listed) << "an answer the entry does not give:\n" << shown;
      }
    }
    provider.stop();
  }
  if (!left_out.empty()) {
    std::string names;
    for (const std::string& name : left_out) names += " " + name;
    std::cout << "left out " << left_out.size() << " examples that name Linux paths, which are not absolute here:"
              << names << "\n";
  }
}

}  // namespace methods_examples_test
}  // namespace telvo::testing
