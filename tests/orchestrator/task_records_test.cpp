// The shared task records: state names and the transition rule, event kind names, and the JSON
// forms of the receipt and of the stored cancellation answer.
#include <gtest/gtest.h>

#include <ostream>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "orchestrator/tasks/task_records.hpp"

namespace telvo::orchestrator {
namespace {

using S = TaskState;

TEST(TaskStateRule, EveryPairOfStates) {
  const S all[] = {S::queued, S::preparing, S::running, S::waiting_for_input, S::paused,
                   S::succeeded, S::succeeded_with_warnings, S::failed, S::cancelled};
  // Rows: from; columns: to, in the order of `all`.
  const char* allowed[] = {
      ".X......X",  // queued
      "..X.....X",  // preparing
      "...XXXXXX",  // running
      "..X....XX",  // waiting_for_input
      "..X....XX",  // paused
      ".........", ".........", ".........", ".........",
  };
  for (std::size_t from = 0; from < 9; ++from) {
    EXPECT_EQ(is_active_state(all[from]), from <= 4);
    for (std::size_t to = 0; to < 9; ++to) {
      EXPECT_EQ(is_task_transition_allowed(all[from], all[to]), allowed[from][to] == 'X')
          << task_state_name(all[from]) << " -> " << task_state_name(all[to]);
    }
  }
}

TEST(TaskStateNames, RoundTripAndRefuseOtherSpellings) {
  EXPECT_EQ(task_state_name(S::waiting_for_input), "waiting_for_input");
  EXPECT_EQ(task_state_from_name("succeeded_with_warnings"), S::succeeded_with_warnings);
  EXPECT_FALSE(task_state_from_name("Queued"));
  EXPECT_FALSE(task_state_from_name(""));
}

TEST(TaskEventKindNames, StoredAndWireNames) {
  struct Case {
    TaskEventKind kind;
    const char* stored;
    const char* wire;
  };
  const Case cases[] = {
      {TaskEventKind::accepted, "accepted", "task.accepted"},
      {TaskEventKind::state_changed, "state_changed", "task.stateChanged"},
      {TaskEventKind::progressed, "progress", "task.progressed"},
      {TaskEventKind::cancellation_requested, "cancel_requested", "task.cancellationRequested"},
      {TaskEventKind::completed, "completed", "task.completed"},
      {TaskEventKind::persistence_failed, "persistence_failed", "task.persistenceFailed"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(task_event_kind_stored_name(c.kind), c.stored);
    EXPECT_EQ(task_event_kind_wire_name(c.kind), c.wire);
    EXPECT_EQ(task_event_kind_from_stored_name(c.stored), c.kind);
  }
  EXPECT_FALSE(task_event_kind_from_stored_name("task.accepted"));
}

TEST(CommandAcceptedV1Form, NewReceiptIsWrittenInKeyOrder) {
  CommandAcceptedV1 receipt{1, "task-1", 1, S::queued};
  EXPECT_EQ(json::to_compact_string(serialize_command_accepted_v1(receipt)),
            R"({"schemaVersion":1,"taskId":"task-1","acceptedRevision":1,"initialState":"queued"})");
}

struct ReadCase {
  const char* name;
  const char* text;
  bool reads;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class CommandAcceptedV1Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CommandAcceptedV1Read, FromAParsedValue) {
  auto value = json::parse_json_value_text(GetParam().text);
  ASSERT_TRUE(value);
  auto receipt = deserialize_command_accepted_v1(std::move(*value));
  ASSERT_EQ(receipt.has_value(), GetParam().reads) << (receipt ? "" : receipt.error().to_string());
  if (receipt) {
    EXPECT_EQ(*receipt, (CommandAcceptedV1{1, "task-1", 1, S::queued}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Receipts, CommandAcceptedV1Read,
    ::testing::Values(
        ReadCase{"OtherOrderAndExtraKey",
                 R"({"initialState":"queued","extra":[1],"taskId":"task-1","acceptedRevision":1,"schemaVersion":1})",
                 true},
        ReadCase{"StateAsObject",
                 R"({"schemaVersion":1,"taskId":"task-1","acceptedRevision":1,"initialState":{"queued":null}})", true},
        ReadCase{"ArrayForm", R"([1,"task-1",1,"queued"])", true},
        ReadCase{"ArrayTooShort", R"([1,"task-1",1])", false},
        ReadCase{"ArrayTooLong", R"([1,"task-1",1,"queued",0])", false},
        ReadCase{"MissingState", R"({"schemaVersion":1,"taskId":"task-1","acceptedRevision":1})", false},
        ReadCase{"CapitalState", R"({"schemaVersion":1,"taskId":"task-1","acceptedRevision":1,"initialState":"Queued"})",
                 false},
        ReadCase{"SchemaVersion300",
                 R"({"schemaVersion":300,"taskId":"task-1","acceptedRevision":1,"initialState":"queued"})", false},
        ReadCase{"NegativeRevision",
                 R"({"schemaVersion":1,"taskId":"task-1","acceptedRevision":-1,"initialState":"queued"})", false},
        ReadCase{"FractionRevision",
                 R"({"schemaVersion":1,"taskId":"task-1","acceptedRevision":2.5,"initialState":"queued"})", false},
        ReadCase{"NotARecord", R"("task-1")", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StoredCancellationResultForm, WritesAndReadsBack) {
  StoredCancellationResult result{"task-1", 7, S::succeeded, CancellationOutcome::already_terminal};
  const std::string text = write_stored_cancellation_result_json(result);
  EXPECT_EQ(text, R"({"taskId":"task-1","revision":7,"state":"succeeded","outcome":"already_terminal"})");
  auto back = deserialize_stored_cancellation_result(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, result);
  auto array = deserialize_stored_cancellation_result(R"(["task-1",7,"succeeded","already_terminal"])");
  ASSERT_TRUE(array);
  EXPECT_EQ(*array, result);
}

TEST(StoredCancellationResultForm, RefusedTexts) {
  for (const char* text : {R"({"taskId":"t","revision":1,"state":"running","outcome":"cancelled"})",
                           R"({"taskId":"t","revision":1,"state":"running"})", R"(["t",1,"running"])",
                           R"({"taskId":"t","taskId":"u","revision":1,"state":"running","outcome":"requested"})",
                           R"({"taskId":"t","revision":1,"state":"running","outcome":"requested"} x)"}) {
    EXPECT_FALSE(deserialize_stored_cancellation_result(text)) << text;
  }
}

}  // namespace
}  // namespace telvo::orchestrator
