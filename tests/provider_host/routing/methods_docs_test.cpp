// docs/methods.md against the route table: an entry for every method the families serve and for
// no other; each entry's call line and served line as the method's registration and serving rule
// state them; the members of the record a method reads its params as, in its table, by name,
// JSON type and presence; the method's refusal and "unavailable" codes among its errors; and its
// example a request of that method whose params name only documented members.
//
// A failure that concerns an entry's written lines shows the lines to write.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "acquisition/warehouse/warehouse_error_codes.hpp"
#include "core/json_parse.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/families/shared/project_part.hpp"
#include "provider_host/routing/route_families.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_module.hpp"
#include "provider_host/routing/serving_rules.hpp"
#include "support/methods_page.hpp"

namespace telvo::provider_host {
namespace {

using testing::MethodEntry;

// Served by a family's fallback, not registered: none now, every served name is registered.
constexpr std::array<std::string_view, 0> kServedByFallback{};

// The phrases of the configuration a user sets, as docs/configuration.md writes them.
constexpr std::pair<std::string_view, Need> kNeedPhrases[] = {
    {"a warehouse", Need::warehouse},
    {"an editor", Need::editor},
    {"a project root", Need::project_root},
    {"the Creator Companion folder", Need::package_backend},
};

std::string served_phrase(std::string_view method) {
  const std::optional<Serving> serving = serving_of(method);
  if (!serving) return "never";
  const Needs needs = needs_of(*serving).without(kStartedProcessNeeds);
  std::vector<std::string_view> phrases;
  for (const auto& [text, need] : kNeedPhrases) {
    if (needs.has(need)) phrases.push_back(text);
  }
  if (phrases.empty()) return "always";
  std::string out = "with ";
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += i + 1 == phrases.size() ? " and " : ", ";
    out += phrases[i];
  }
  return out;
}

std::string form_text(ParamsForm form) {
  switch (form) {
    case ParamsForm::object: return "an object";
    case ParamsForm::object_or_absent: return "an object or absent";
    case ParamsForm::value: return "any value";
    case ParamsForm::value_or_null: return "any value or absent";
    case ParamsForm::lenient: return "an object, anything else read as {}";
  }
  return "?";
}

// The call line of a registered method: its kind, its commandId and how its params are read.
std::string call_line(const MethodShape& shape) {
  std::string out = shape.rules.kind.empty() ? "any `kind`" : std::string(shape.rules.kind);
  if (shape.rules.command_id || shape.rules.command_id_checked_by_handler) out += " with `commandId`";
  out += "; params ";
  switch (shape.params) {
    case ParamsTaken::none: return out + "left to the method (below)";
    case ParamsTaken::value: return out + form_text(shape.rules.params) + ", read by the method (below)";
    case ParamsTaken::kind: return out + form_text(shape.rules.params) + ", read by a reader of its own (below)";
    case ParamsTaken::record:
      return out + form_text(shape.rules.params) + ", read as `" + shape.record + "` (unknown members " +
             (shape.refuses_unknown ? "refused" : "ignored") + ")";
  }
  return out;
}

// A member's JSON type in the page's words, from its reader's.
std::string type_text(const std::string& accepts) {
  static const std::map<std::string, std::string, std::less<>> kScalars = {
      {"a string", "string"},
      {"a boolean", "boolean"},
      {"u8", "integer 0 to 255"},
      {"u16", "integer 0 to 65535"},
      {"u32", "integer 0 to 4294967295"},
      {"u64", "integer 0 or more"},
      {"usize", "integer 0 or more"},
      {"i32", "integer -2147483648 to 2147483647"},
      {"i64", "integer"},
      {"f64", "number"},
      {"any value", "any"},
  };
  if (auto found = kScalars.find(accepts); found != kScalars.end()) return found->second;
  if (accepts.starts_with("struct ")) return "object `" + accepts.substr(7) + "`";
  if (accepts.starts_with("a sequence of ")) return "array of " + type_text(accepts.substr(14));
  if (accepts.starts_with("a map of ")) return "object of " + type_text(accepts.substr(9));
  if (accepts.starts_with("untagged ")) return "`" + accepts.substr(9) + "` (one of several forms)";
  if (accepts.starts_with("`") || accepts.starts_with("one of `")) {
    std::string out = "string:";
    for (const std::string& spelling : testing::code_quoted(accepts)) out += " `" + spelling + "`";
    return out;
  }
  return "(" + accepts + ")";
}

std::string presence_text(const json::MemberShape& member) {
  const bool required = member.presence == json::Presence::required;
  if (member.nullable && member.presence != json::Presence::null_refused) {
    return required ? "required, may be null" : "optional, may be null";
  }
  return required ? "required" : "optional";
}

std::vector<std::string> codes_of(const MethodShape& shape) {
  std::vector<std::string> codes;
  for (const auto* error : {&shape.unavailable, &shape.invalid, &shape.kind_refusal, &shape.form_refusal}) {
    if (*error && std::find(codes.begin(), codes.end(), (*error)->code) == codes.end()) codes.push_back((*error)->code);
  }
  return codes;
}

// The lines an entry begins with, as the page must write them.
std::string entry_lines(const MethodShape& shape) {
  std::string out = "### `" + shape.name + "`\n\n- Call: " + call_line(shape) + "\n- Served: " + served_phrase(shape.name) + "\n";
  if (!shape.members.empty()) {
    out += "\n| param | JSON type | presence | limits, default and meaning |\n|---|---|---|---|\n";
    for (const json::MemberShape& member : shape.members) {
      out += "| `" + member.key + "` | " + type_text(member.accepts) + " | " + presence_text(member) + " | |\n";
    }
  }
  for (const std::string& code : codes_of(shape)) out += "- `" + code + "`: \n";
  return out;
}

// The table as a started process binds it: every started process has the project command face,
// whose presence decides how the packages methods read their params.
std::vector<MethodShape> registered_shapes() {
  RouteFacilities facilities;
  facilities.parts.add<ProjectService>(std::make_shared<ProjectService>());
  auto table = RouteTable::build(route_families(), facilities);
  EXPECT_TRUE(table.has_value()) << (table.has_value() ? "" : table.error());
  return table.has_value() ? table->method_shapes() : std::vector<MethodShape>{};
}

class MethodsDocs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    page_ = new std::string(testing::read_methods_page(TELVO_SOURCE_DIR));
    entries_ = new std::vector<MethodEntry>(testing::method_entries(*page_));
    shapes_ = new std::vector<MethodShape>(registered_shapes());
  }
  static void TearDownTestSuite() {
    delete page_;
    delete entries_;
    delete shapes_;
  }
  static const MethodEntry* entry_of(std::string_view name) {
    for (const MethodEntry& entry : *entries_) {
      if (entry.name == name) return &entry;
    }
    return nullptr;
  }
  static std::string* page_;
  static std::vector<MethodEntry>* entries_;
  static std::vector<MethodShape>* shapes_;
};

std::string* MethodsDocs::page_ = nullptr;
std::vector<MethodEntry>* MethodsDocs::entries_ = nullptr;
std::vector<MethodShape>* MethodsDocs::shapes_ = nullptr;

// The codes a front end meets beyond each method's own lines: every code of the warehouse's table
// (its answers and the errors its tasks end with) and the task journal's refusals, which any
// command that starts a task can answer, are on the page.
TEST_F(MethodsDocs, TheWarehouseCodesAndTheJournalRefusalsAreOnThePage) {
  const std::vector<std::string> quoted = testing::code_quoted(*page_);
  const std::set<std::string, std::less<>> on_page(quoted.begin(), quoted.end());
  std::vector<std::string> codes(acquisition::kWarehouseErrorCodes.begin(), acquisition::kWarehouseErrorCodes.end());
  codes.push_back(orchestrator::journal_recovery_required_error().code);
  codes.push_back(orchestrator::journal_write_failed_error("t", orchestrator::TaskStoreError()).code);
  codes.push_back(orchestrator::task_journal_refusal_of_code("telvo.provider.persistence_failed").value().code);
  for (const std::string& code : codes)
    EXPECT_EQ(on_page.count(code), 1u) << code << " is on no line of docs/methods.md";
}

TEST_F(MethodsDocs, EveryServedMethodHasOneEntryAndEveryEntryIsServed) {
  ASSERT_FALSE(page_->empty()) << "no " << TELVO_SOURCE_DIR << "/docs/methods.md";
  ASSERT_FALSE(shapes_->empty());
  std::set<std::string> served;
  for (const MethodShape& shape : *shapes_) {
    served.insert(shape.name);
    if (entry_of(shape.name) == nullptr) {
      ADD_FAILURE() << "served and not documented; its entry begins:\n" << entry_lines(shape);
    }
  }
  for (std::string_view name : kServedByFallback) {
    served.insert(std::string(name));
    EXPECT_NE(entry_of(name), nullptr) << "served and not documented: " << name;
  }
  // A method the serving rules name by itself is registered or one of those.
  for (const ServedName& rule : kServedNames) {
    if (rule.name.ends_with('.')) continue;
    EXPECT_TRUE(served.count(std::string(rule.name))) << rule.name << " has a serving rule and no family serves it";
  }
  std::set<std::string> documented;
  for (const MethodEntry& entry : *entries_) {
    EXPECT_TRUE(documented.insert(entry.name).second) << entry.name << " has two entries (line " << entry.line << ")";
    EXPECT_TRUE(served.count(entry.name)) << entry.name << " (line " << entry.line << ") is served by no family";
    EXPECT_EQ(entry.served, served_phrase(entry.name)) << entry.name << " (line " << entry.line << ")";
  }
}

// The call line, the served line and the parameter table's first three columns of each entry.
TEST_F(MethodsDocs, EachEntryStatesTheMethodsRulesAndItsRecord) {
  for (const MethodShape& shape : *shapes_) {
    const MethodEntry* entry = entry_of(shape.name);
    if (entry == nullptr) continue;
    SCOPED_TRACE(shape.name + " (docs/methods.md line " + std::to_string(entry->line) + ")");
    const std::string expected = entry_lines(shape);
    EXPECT_EQ(entry->call, call_line(shape)) << "the entry should begin:\n" << expected;
    EXPECT_EQ(entry->served, served_phrase(shape.name)) << "the entry should begin:\n" << expected;
    if (shape.params != ParamsTaken::record) continue;
    // A member read as any value (or by a reader of its own) is checked by the method, and the
    // table gives the type it checks.
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : entry->params) rows.push_back({row.begin(), row.begin() + std::min<std::size_t>(3, row.size())});
    std::vector<std::vector<std::string>> members;
    for (std::size_t i = 0; i < shape.members.size(); ++i) {
      const json::MemberShape& member = shape.members[i];
      std::string type = type_text(member.accepts);
      if ((type == "any" || type.find("(") != std::string::npos) && i < rows.size() && rows[i].size() > 1 && !rows[i][1].empty()) {
        type = rows[i][1];
      }
      members.push_back({"`" + member.key + "`", type, presence_text(member)});
    }
    EXPECT_EQ(rows, members) << "the parameter table should be:\n" << expected;
  }
}

TEST_F(MethodsDocs, EachEntryListsItsRefusalsAndUnavailableCodes) {
  for (const MethodShape& shape : *shapes_) {
    const MethodEntry* entry = entry_of(shape.name);
    if (entry == nullptr) continue;
    for (const std::string& code : codes_of(shape)) {
      EXPECT_NE(std::find(entry->errors.begin(), entry->errors.end(), code), entry->errors.end())
          << shape.name << " (line " << entry->line << ") can answer " << code << ", and its errors do not list it";
    }
    for (const std::string& code : entry->errors) {
      EXPECT_TRUE(code.starts_with("telvo.")) << shape.name << ": an error that is no code: " << code;
    }
  }
}

// Every error line gives the message key its code answers with; the refusals and the
// "unavailable" answer of the route table give theirs as the table binds them (a family may give
// a code the key of another failure, and the page keeps it).
TEST_F(MethodsDocs, EachErrorLineGivesItsMessageKey) {
  for (const MethodEntry& entry : *entries_) {
    for (std::size_t i = 0; i < entry.errors.size(); ++i) {
      const std::vector<std::string>& keys = entry.error_keys[i];
      EXPECT_FALSE(keys.empty()) << entry.name << " (line " << entry.line << "): `" << entry.errors[i]
                                 << "` gives no message key: write \"- `" << entry.errors[i] << "` (`errors....`): \"";
      for (const std::string& key : keys) {
        EXPECT_TRUE(key.starts_with("errors.") && key.find(' ') == std::string::npos)
            << entry.name << ": `" << entry.errors[i] << "` gives " << key << ", which is no message key";
      }
    }
  }
  for (const MethodShape& shape : *shapes_) {
    const MethodEntry* entry = entry_of(shape.name);
    if (entry == nullptr) continue;
    for (const auto* error : {&shape.unavailable, &shape.invalid, &shape.kind_refusal, &shape.form_refusal}) {
      if (!*error) continue;
      const auto at = std::find(entry->errors.begin(), entry->errors.end(), (*error)->code);
      if (at == entry->errors.end()) continue;  // told by the test of the codes
      const std::vector<std::string>& keys = entry->error_keys[at - entry->errors.begin()];
      EXPECT_NE(std::find(keys.begin(), keys.end(), (*error)->message_key), keys.end())
          << shape.name << " (line " << entry->line << ") answers `" << (*error)->code << "` with `"
          << (*error)->message_key << "`";
    }
  }
}

// Each example is a request frame of its own method, in a configuration the method is served
// in, answered with codes the entry lists; its params name only members of the entry's table.
TEST_F(MethodsDocs, EachExampleIsARequestOfItsMethod) {
  for (const MethodEntry& entry : *entries_) {
    SCOPED_TRACE(entry.name + " (docs/methods.md line " + std::to_string(entry.line) + ")");
    ASSERT_FALSE(entry.example.empty()) << "no example request";
    auto frame = json::parse_json_value_from_slice(entry.example);
    ASSERT_TRUE(frame.has_value()) << entry.example;
    const json::Value* payload = frame->get("payload");
    ASSERT_NE(payload, nullptr);
    const json::Value* method = payload->get("method");
    ASSERT_TRUE(method != nullptr && method->is_string());
    EXPECT_EQ(method->as_string(), entry.name);
    const std::string served = served_phrase(entry.name);
    if (served != "always") {
      // The example's configuration holds every part the method needs.
      for (const auto& [text, need] : kNeedPhrases) {
        if (served.find(text) != std::string::npos) {
          EXPECT_NE(entry.example_configuration.find(text), std::string::npos)
              << "served " << served << ", and its example runs " << entry.example_configuration;
        }
      }
    }
    EXPECT_TRUE(entry.example_answers_ok || !entry.example_answers.empty()) << "the example says not what it answers";
    for (const std::string& code : entry.example_answers) {
      EXPECT_NE(std::find(entry.errors.begin(), entry.errors.end(), code), entry.errors.end())
          << "the example answers " << code << ", which the errors do not list";
    }
    // Never one of the method's refusals of the request itself.
    for (const MethodShape& shape : *shapes_) {
      if (shape.name != entry.name) continue;
      for (const auto* refusal : {&shape.invalid, &shape.kind_refusal, &shape.form_refusal}) {
        if (!*refusal) continue;
        EXPECT_EQ(std::find(entry.example_answers.begin(), entry.example_answers.end(), (*refusal)->code),
                  entry.example_answers.end())
            << "the example is refused as " << (*refusal)->code;
      }
    }
    const json::Value* params = payload->get("params");
    if (params == nullptr || !params->is_object() || entry.params.empty()) continue;
    std::set<std::string> names;
    for (const auto& row : entry.params) {
      for (const std::string& name : testing::code_quoted(row.empty() ? "" : row[0])) names.insert(name);
    }
    for (const json::Member& member : params->as_object()) {
      EXPECT_TRUE(names.count(member.key)) << "the example's params name " << member.key << ", which the table does not";
    }
  }
}

}  // namespace
}  // namespace telvo::provider_host
