// End-to-end: every example request of docs/methods.md, sent alone to the built kelm-provider
// started in the configuration its entry names, against a fresh data folder, after only the
// examples its entry says go first, is answered as the entry says (ok, or one of the codes it
// lists), and never "unknown method" nor an invalid-params answer. Each example has a provider of
// its own, so no answer depends on what another example left or on how long it took; a few run at
// once, and each answer is waited for a bounded time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "core/sqlite.hpp"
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

// The provider of one configuration: "always", or "with " and the parts it names. What goes wrong
// is kept as text (`failures`), so that providers may run on threads of their own.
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
      failures.push_back("the provider is gone before " + method + ":\n" + process_->stderr_text());
      return json::Value();
    }
    const WaitNote note("the response to the example of " + method + " (frame " + frame_id + ")");
    json::Value frame = response_to(frame_id);
    if (frame.is_null()) {
      failures.push_back("waited " + std::to_string(kAnswerWait.count()) + " s for the response to the example of " +
                         method + " (frame " + frame_id + "), and none came");
    }
    return frame;
  }

  // Stops it: a forced stop when tasks the examples started are still running.
  void stop() {
    if (!process_->send_line(shutdown_frame("stop", "prepare_shutdown", R"({"timeoutMs":2000})"))) {
      failures.push_back("the provider is gone before its stop:\n" + process_->stderr_text());
      return;
    }
    const json::Value stopped = response_to("stop");
    if (text_at(stopped, {"payload", "outcome"}) == "needs_user_choice") {
      (void)process_->send_line(
          shutdown_frame("force", "continue_shutdown", R"({"decision":"force","userDecisionId":"methods-examples"})"));
      (void)response_to("force");
    }
    const std::optional<int> code = process_->wait_exit_for(std::chrono::seconds(60));
    if (code != 0) {
      failures.push_back(code ? "the provider ended with " + std::to_string(*code) + " after its stop; standard error:\n" +
                                    process_->stderr_text()
                              : std::string("waited 60 s for the provider to end after its stop"));
    }
  }

  // The task database the provider writes, for a second connection of the test's own: there once
  // the provider has answered its handshake.
  fs::path task_database() {
    if (!process_->send_line(handshake_frame("hello"))) {
      failures.push_back("the provider is gone before its handshake:\n" + process_->stderr_text());
    } else if (response_to("hello").is_null()) {
      failures.push_back("waited " + std::to_string(kAnswerWait.count()) + " s for the answer to the handshake");
    }
    return dir_.path() / "data" / "tasks.db";
  }
  // Its standard error, once it has ended.
  const std::string& stderr_text() { return process_->stderr_text(); }

  std::vector<std::string> failures;

 private:
  // The response frame of `frame_id`, other frames passed over; null when none came in time.
  json::Value response_to(const std::string& frame_id) {
    const auto until = std::chrono::steady_clock::now() + kAnswerWait;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      std::optional<std::string> out = left.count() > 0 ? process_->read_line(left) : std::nullopt;
      if (!out) return json::Value();
      auto frame = json::parse_json_value_text(*out);
      if (!frame.has_value()) {
        failures.push_back("not JSON: " + *out);
        continue;
      }
      if (text_at(*frame, {"kind"}) == "response" && text_at(*frame, {"frameId"}) == frame_id) return *frame;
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

// A connection of the test's own to `file`; what fails is noted in `failures`.
core::Connection second_connection(const fs::path& file, std::vector<std::string>& failures) {
  auto db = core::Connection::open(file.string());
  if (!db) {
    failures.push_back("the test cannot open " + file.string() + ": " + db.error().message);
    return core::Connection();
  }
  (void)db->set_busy_timeout(std::chrono::seconds(30));
  return std::move(*db);
}

void run_sql(core::Connection& db, const std::string& sql, std::vector<std::string>& failures) {
  if (!db.is_open()) return;
  if (auto done = db.exec(sql); !done) failures.push_back(sql + ": " + done.error().message);
}

// The example of task.startDemo, with its command id made `command_id`.
std::string demo_start_line(const std::string& frame_id, const std::string& command_id) {
  return R"({"frameVersion":"0.1","frameId":")" + frame_id +
         R"(","kind":"request","payload":{"contractVersion":"0.1","requestId":")" + frame_id +
         R"(","correlationId":"c1","kind":"command","method":"task.startDemo","commandId":")" + command_id + R"("}})";
}

// The task a success names (a receipt's, a run's, or the demonstration task's snapshot's); empty
// when it names none.
std::string task_named(const json::Value& answer) {
  const json::Value* value = answer.get("payload") != nullptr ? answer.get("payload")->get("value") : nullptr;
  if (value == nullptr || !value->is_object()) return {};
  if (std::string id = text_at(*value, {"taskId"}); !id.empty()) return id;
  return text_at(*value, {"task", "taskId"});
}

bool started_a_task(const json::Value& answer) { return !task_named(answer).empty(); }

// Breaks the provider's task journal as a write whose outcome it cannot know would: a second
// connection makes every new task row fail for a moment, and a demonstration task is asked for in
// that moment. From then on the provider takes no new task (its first answer said so once).
void break_task_journal(ConfiguredProvider& provider) {
  core::Connection db = second_connection(provider.task_database(), provider.failures);
  run_sql(db, "CREATE TRIGGER test_refuse_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'refused'); END",
          provider.failures);
  const json::Value failed = provider.answer(demo_start_line("break-journal", "break-journal"), "break-journal",
                                             "task.startDemo (to break the journal)");
  if (text_at(failed, {"payload", "error", "code"}) != "telvo.task.journal_write_failed") {
    provider.failures.push_back("the write that failed was answered\n" + json::to_compact_string(failed));
  }
  run_sql(db, "DROP TRIGGER test_refuse_tasks", provider.failures);
}

// One example and the examples its entry says go first (theirs first, transitively), in the
// order to send them.
struct ExampleRun {
  const MethodEntry* entry = nullptr;
  std::vector<const MethodEntry*> before;
  std::string configuration;  // the entry's and those of the examples before it
  std::vector<std::string> failures;
  bool left_out = false;  // it, or one before it, names a Linux path where that is no absolute path
};

// Appends the examples `entry` needs before it to `run.before`, each once, deepest first; false
// (with the failure) when an entry names a method without an example or the names go round.
bool add_needed(const MethodEntry& entry, const std::map<std::string, const MethodEntry*>& by_name,
                std::vector<std::string>& path, ExampleRun& run) {
  for (const std::string& name : entry.example_after) {
    const auto found = by_name.find(name);
    if (found == by_name.end() || found->second->example.empty()) {
      run.failures.push_back(entry.name + " names `" + name + "` to send first, which has no example");
      return false;
    }
    if (std::find(path.begin(), path.end(), name) != path.end()) {
      run.failures.push_back("the examples sent first go round through " + name);
      return false;
    }
    if (std::find(run.before.begin(), run.before.end(), found->second) != run.before.end()) continue;
    path.push_back(name);
    if (!add_needed(*found->second, by_name, path, run)) return false;
    path.pop_back();
    run.before.push_back(found->second);
    run.configuration += " " + found->second->example_configuration;
  }
  return true;
}

// An example that started a task, sent again to a provider whose task journal broke after the
// examples before it: every family answers the journal's refusal, and the provider said why.
void run_after_broken_journal(ExampleRun& run, const std::vector<std::pair<const MethodEntry*, json::Value>>& frames) {
  ConfiguredProvider provider(run.configuration);
  json::Value answer;
  for (const auto& [sent, frame] : frames) {
    if (sent == run.entry) break_task_journal(provider);
    answer = provider.answer(sent->example, text_at(frame, {"frameId"}), sent->name);
    if (answer.is_null()) break;
  }
  if (!answer.is_null() && text_at(answer, {"payload", "error", "code"}) != "telvo.task.journal_recovery_required") {
    provider.failures.push_back("after a failed task write, answered\n" + json::to_compact_string(answer));
  }
  provider.stop();
  const std::string said =
      "every later command that starts a task is refused with telvo.task.journal_recovery_required";
  if (provider.stderr_text().find(said) == std::string::npos) {
    provider.failures.push_back("standard error does not say \"" + said + "\":\n" + provider.stderr_text());
  }
  for (std::string& failure : provider.failures) run.failures.push_back("(journal broken first) " + std::move(failure));
}

// What an entry's Call line says of the request's `kind` and `commandId`: the text before its
// first ";".
struct CallRules {
  std::string kind;  // "query" or "command"; empty for "any `kind`"
  bool command_id = false;
};
CallRules call_rules(const std::string& call) {
  const std::string head = call.substr(0, call.find(';'));
  CallRules rules;
  if (!head.starts_with("any")) rules.kind = head.find("query") != std::string::npos ? "query" : "command";
  rules.command_id = head.find("commandId") != std::string::npos;
  return rules;
}

// The example's line with its payload changed by `change`.
std::string changed_example(const std::string& example, const std::function<void(json::Object&)>& change) {
  json::Value frame = json::parse_json_value_text(example).value();
  change(frame.as_object().find("payload")->as_object());
  return json::to_compact_string(frame);
}

// "ok", or the code of the error an answer carries.
std::string outcome_of(const json::Value& answer) {
  const std::string code = text_at(answer, {"payload", "error", "code"});
  return code.empty() ? "ok" : code;
}

// The example sent again, after the same examples, as `line`: what its Call line says the method
// does with it. `refused`: the Call line says the method refuses it; else it is answered as the
// example was (`expected`).
void run_variant(ExampleRun& run, const std::vector<std::pair<const MethodEntry*, json::Value>>& frames,
                 const std::string& line, const std::string& what, bool refused, const std::string& expected) {
  ConfiguredProvider provider(run.configuration);
  json::Value answer;
  for (const auto& [sent, frame] : frames) {
    answer = provider.answer(sent == run.entry ? line : sent->example, text_at(frame, {"frameId"}), sent->name);
    if (answer.is_null()) break;
  }
  if (!answer.is_null()) {
    const std::string got = outcome_of(answer);
    if (refused && got == "ok") {
      provider.failures.push_back("its Call line says it refuses a request " + what + "; it answered\n" +
                                  json::to_compact_string(answer));
    } else if (!refused && got != expected) {
      provider.failures.push_back("its Call line says it takes a request " + what + " as any other; it answered\n" +
                                  json::to_compact_string(answer) + "\nwhere the example answers " + expected);
    }
  }
  provider.stop();
  for (std::string& failure : provider.failures) run.failures.push_back("(" + what + ") " + std::move(failure));
}

// The example with the other `kind` and without its `commandId`, each answered as its Call line
// says: refused where the line names the kind or the `commandId`, else as the example.
void run_call_line_variants(ExampleRun& run, const std::vector<std::pair<const MethodEntry*, json::Value>>& frames,
                            const std::string& expected) {
  const CallRules rules = call_rules(run.entry->call);
  const json::Value& own = frames.back().second;
  const std::string kind = text_at(own, {"payload", "kind"});
  const std::string other = kind == "query" ? "command" : "query";
  run_variant(
      run, frames,
      changed_example(run.entry->example, [&](json::Object& payload) { payload.set("kind", json::Value(other)); }),
      "of kind " + other, !rules.kind.empty() && rules.kind != other, expected);
  const json::Value* payload = own.get("payload");
  if (payload != nullptr && payload->get("commandId") != nullptr) {
    run_variant(run, frames, changed_example(run.entry->example, [](json::Object& p) { (void)p.remove("commandId"); }),
                "without its commandId", rules.command_id, expected);
  }
}

// Sends the examples `run.before`, then its own, to a provider of its own, and notes what its
// answer does not match; one that started a task is sent again after a broken journal.
void run_example(ExampleRun& run, bool linux_paths_absolute) {
  std::vector<std::pair<const MethodEntry*, json::Value>> frames;
  for (const MethodEntry* sent : run.before) frames.emplace_back(sent, json::Value());
  frames.emplace_back(run.entry, json::Value());
  for (auto& [sent, frame] : frames) {
    auto parsed = json::parse_json_value_text(sent->example);
    if (!parsed.has_value()) {
      run.failures.push_back("the example of " + sent->name + " is no JSON: " + sent->example);
      return;
    }
    frame = std::move(*parsed);
    const json::Value* payload = frame.get("payload");
    const json::Value* params = payload != nullptr ? payload->get("params") : nullptr;
    if (!linux_paths_absolute && params != nullptr && names_a_linux_path(*params)) {
      run.left_out = true;
      return;
    }
  }
  ConfiguredProvider provider(run.configuration);
  json::Value answer;
  std::vector<std::string> tasks_before;  // named by the answers of the examples sent first
  for (const auto& [sent, frame] : frames) {
    if (!answer.is_null()) tasks_before.push_back(task_named(answer));
    answer = provider.answer(sent->example, text_at(frame, {"frameId"}), sent->name);
    if (answer.is_null()) break;
  }
  if (!answer.is_null()) {
    const std::string code = text_at(answer, {"payload", "error", "code"});
    const std::string shown = json::to_compact_string(answer);
    if (code == "telvo.provider.unknown_method" || code.ends_with("invalid_params") || code.ends_with("invalidParams") ||
        code.ends_with("params_invalid")) {
      provider.failures.push_back("refused as a request it does not take:\n" + shown);
    } else if (code.empty() && !run.entry->example_answers_ok) {
      provider.failures.push_back("the entry says it answers a code; it answered\n" + shown);
    } else if (!code.empty() && std::find(run.entry->example_answers.begin(), run.entry->example_answers.end(), code) ==
                                    run.entry->example_answers.end()) {
      provider.failures.push_back("an answer the entry does not give:\n" + shown);
    }
  }
  provider.stop();
  run.failures.insert(run.failures.end(), provider.failures.begin(), provider.failures.end());
  if (!answer.is_null() && run.failures.empty()) run_call_line_variants(run, frames, outcome_of(answer));
  const std::string started = task_named(answer);
  if (!started.empty() && std::find(tasks_before.begin(), tasks_before.end(), started) == tasks_before.end()) {
    run_after_broken_journal(run, frames);
  }
}

TEST(MethodsExamples, EachExampleIsAnsweredAsItsEntrySaysWhenSentAlone) {
  // The examples are written for Linux; where "/..." is no absolute path (Windows), those that
  // name one are left out, and the run says which.
  const bool linux_paths_absolute = fs::path("/nonexistent").is_absolute();
  const std::string page = read_methods_page(TELVO_SOURCE_DIR);
  ASSERT_FALSE(page.empty()) << "no " << TELVO_SOURCE_DIR << "/docs/methods.md";
  const std::vector<MethodEntry> entries = method_entries(page);
  ASSERT_FALSE(entries.empty());
  std::map<std::string, const MethodEntry*> by_name;
  for (const MethodEntry& entry : entries) by_name[entry.name] = &entry;
  std::vector<ExampleRun> runs;
  for (const MethodEntry& entry : entries) {
    if (entry.example.empty()) continue;
    ExampleRun run;
    run.entry = &entry;
    run.configuration = entry.example_configuration;
    std::vector<std::string> path{entry.name};
    (void)add_needed(entry, by_name, path, run);  // a failure here is reported, and the example not sent
    runs.push_back(std::move(run));
  }

  // Each provider mostly waits for its child: a few at once, even on two cores.
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) {
    threads.emplace_back([&] {
      for (std::size_t at = next++; at < runs.size(); at = next++) {
        if (runs[at].failures.empty()) run_example(runs[at], linux_paths_absolute);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::string left_out;
  std::size_t left_out_count = 0;
  for (const ExampleRun& run : runs) {
    if (run.left_out) {
      left_out += " " + run.entry->name;
      ++left_out_count;
    }
    for (const std::string& failure : run.failures) {
      std::string sent_first;
      for (const MethodEntry* before : run.before) sent_first += " " + before->name;
      ADD_FAILURE() << run.entry->name << " (docs/methods.md line " << run.entry->line << ", configuration: "
                    << run.entry->example_configuration << (sent_first.empty() ? "" : "; sent first:" + sent_first)
                    << "): " << failure;
    }
  }
  if (left_out_count > 0) {
    std::cout << "left out " << left_out_count << " examples that name Linux paths, which are not absolute here:"
              << left_out << "\n";
  }
}

// Another program holding the task database for a moment stops nothing: the command sent then is
// refused as retryable, and once the lock is gone the same command, and commands of other
// families, start their tasks. The examples of two families that start tasks.
TEST(MethodsExamples, ACommandWhileAnotherProgramHoldsTheTaskDatabaseIsRetryableAndStopsNothing) {
  const std::string page = read_methods_page(TELVO_SOURCE_DIR);
  ASSERT_FALSE(page.empty()) << "no " << TELVO_SOURCE_DIR << "/docs/methods.md";
  const std::vector<MethodEntry> entries = method_entries(page);
  const auto example_of = [&](std::string_view name) -> const MethodEntry* {
    for (const MethodEntry& entry : entries) {
      if (entry.name == name && !entry.example.empty()) return &entry;
    }
    return nullptr;
  };
  const MethodEntry* repo = example_of("packages.enableRepo");
  ASSERT_NE(repo, nullptr) << "docs/methods.md has no example of packages.enableRepo";
  ConfiguredProvider provider(repo->example_configuration);
  {
    core::Connection holder = second_connection(provider.task_database(), provider.failures);
    run_sql(holder, "BEGIN IMMEDIATE", provider.failures);
    const json::Value refused = provider.answer(repo->example, "packages.enableRepo", "packages.enableRepo");
    EXPECT_EQ(text_at(refused, {"payload", "error", "code"}), "telvo.provider.persistence_failed")
        << json::to_compact_string(refused);
    const json::Value* retryable = refused.get("payload") != nullptr && refused.get("payload")->get("error") != nullptr
                                       ? refused.get("payload")->get("error")->get("retryable")
                                       : nullptr;
    EXPECT_TRUE(retryable != nullptr && retryable->is_bool() && retryable->as_bool())
        << json::to_compact_string(refused);
    run_sql(holder, "ROLLBACK", provider.failures);
  }
  const json::Value again = provider.answer(repo->example, "packages.enableRepo", "packages.enableRepo (again)");
  EXPECT_TRUE(started_a_task(again)) << json::to_compact_string(again);
  const json::Value demo = provider.answer(demo_start_line("demo", "demo-after-lock"), "demo", "task.startDemo");
  EXPECT_TRUE(started_a_task(demo)) << json::to_compact_string(demo);
  provider.stop();
  EXPECT_EQ(provider.stderr_text().find("journal_recovery_required"), std::string::npos) << provider.stderr_text();
  for (const std::string& failure : provider.failures) ADD_FAILURE() << failure;
}

}  // namespace methods_examples_test
}  // namespace telvo::testing
