// The registration seam of the route families: families that clash are refused when the table is
// built, a request goes to the first family that takes its method, a family answers its gate,
// its methods, its fallback and unknown names, every refusal of a method's rules and record is
// the one invalid-params answer unless the family answers a wrong kind or form otherwise, a
// service's error is answered with its parameters, and the rules say where the frame loop runs a
// request. Also the host's own family list binds.
#include "provider_host/routing/route_module.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/host_error.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_families.hpp"
#include "provider_host/routing/route_params.hpp"
#include "provider_host/routing/route_family_harness.hpp"

namespace telvo::provider_host {
namespace {

struct ProbeParams {
  std::string name;
};

Result<void, std::string> check_probe(const ProbeParams& p) { return non_empty(p.name, "name"); }

TELVO_JSON_RECORD(ProbeParams, "ProbeParams", refuse_unknown,
                  field<&R::name>("name"),
                  check<&check_probe>())

const RouteError kProbeInvalid{"telvo.probe.invalid_params", "errors.probe.invalidParams", "validation"};
const RouteError kProbeUnavailable{"telvo.probe.unavailable", "errors.probe.unavailable", "unavailable"};

// A family whose bind() is given by the test; its handlers answer what reached them.
class ProbeFamily final : public RouteModule {
 public:
  using Binding = std::function<void(RouteBinder&, ProbeFamily&)>;
  explicit ProbeFamily(Binding binding) : binding_(std::move(binding)) {}

  void bind(RouteBinder& bind) override { binding_(bind, *this); }

  // A value, whose envelope the binder writes; "refused" is refused with a fixed error, "invalid"
  // with the method's invalid-params answer.
  RouteAnswer echo(const RouteCall& call, ProbeParams params) {
    if (params.name == "refused") return call.refuse(kProbeUnavailable);
    if (params.name == "invalid") return call.refuse_params();
    return json::Value("echo " + params.name);
  }
  RouteAnswer plain(const RouteCall&) { return json::Value("plain"); }
  // The params that reached the handler, and what the payload holds in their place.
  RouteAnswer left(const RouteCall& call, json::Value params) { return left_beside(call, std::move(params)); }
  RouteAnswer left_of_record(const RouteCall& call, ProbeParams params) {
    return left_beside(call, json::Value(params.name));
  }
  // A service's answer: "fail" is its error, with two parameters.
  Result<json::Value, core::AppErrorV1> serve(const RouteCall&, ProbeParams params) {
    if (params.name != "fail") return json::Value("served " + params.name);
    core::AppErrorV1 error = core::new_app_error("telvo.probe.failed", core::ErrorCategory::conflict,
                                                 "errors.probe.failed", "probe");
    error = core::app_error_with_param(std::move(error), "z", "last");
    return unexpected(core::app_error_with_param(std::move(error), "detail", "It failed."));
  }
  RouteAnswer other(const RouteCall& call) { return json::Value("fallback " + call.request.method); }
  bool open() const { return open_; }

  bool open_ = true;

 private:
  static json::Value left_beside(const RouteCall& call, json::Value params) {
    json::Object out;
    out.insert("params", std::move(params));
    const json::Value* left = call.request.payload.get("params");
    out.insert("left", left != nullptr ? *left : json::Value("absent"));
    return json::Value(std::move(out));
  }
  Binding binding_;
};

RouteFamily probe(std::string name, ProbeFamily::Binding binding) {
  return RouteFamily{std::move(name), [binding](const RouteFacilities&) -> RouteModulePtr {
                       return std::make_unique<ProbeFamily>(binding);
                     }};
}

// Claims `prefix` and registers "{prefix}echo".
RouteFamily prefix_probe(std::string name, std::string prefix) {
  return probe(std::move(name), [prefix](RouteBinder& bind, ProbeFamily& family) {
    bind.route_prefix(prefix);
    bind.invalid_params(kProbeInvalid);
    bind.method(prefix + "echo", &family, &ProbeFamily::echo);
  });
}

std::string build_error(const std::vector<RouteFamily>& families) {
  auto table = RouteTable::build(families, RouteFacilities{});
  return table.has_value() ? "built" : table.error();
}

class RouteTableTest : public ::testing::Test {
 protected:
  // The compact JSON of the answer to `method`; `extra` holds further payload members.
  std::string answer(const RouteTable& table, const std::string& method, const std::string& extra = "{}") {
    json::Value payload = json::parse_json_value_text(extra).value();
    DispatchOutcome outcome = test::answer_as_decoded(table, RouteRequest{method, payload, "req-1", "corr-1"});
    return json::to_compact_string(test::payload_of(outcome));
  }
  static std::string error_of(const RouteError& error) {
    const json::Value payload;
    return json::to_compact_string(route_error_response(RouteRequest{"m", payload, "req-1", "corr-1"}, error));
  }
  static std::string ok(const std::string& value) {
    return json::to_compact_string(success_response("req-1", json::Value(value)));
  }
  static std::string unknown() { return json::to_compact_string(unknown_method_response("req-1", "corr-1")); }
};

TEST_F(RouteTableTest, FamiliesThatClashAreRefusedAtStartUp) {
  struct Case {
    const char* what;
    std::vector<RouteFamily> families;
    std::string error;
  };
  const auto own = [](std::string method) {
    return [method](RouteBinder& bind, ProbeFamily& family) {
      bind.route_own_methods();
      bind.method(method, &family, &ProbeFamily::plain);
    };
  };
  const Case cases[] = {
      {"a method registered by two families",
       {probe("first", own("probe.same")), probe("second", own("probe.same"))},
       "method \"probe.same\" is registered by route family \"first\" and by route family \"second\""},
      {"a method registered twice by one family",
       {probe("first",
              [](RouteBinder& bind, ProbeFamily& family) {
                bind.route_prefix("probe.");
                bind.method("probe.a", &family, &ProbeFamily::plain);
                bind.method("probe.a", &family, &ProbeFamily::plain);
              })},
       "method \"probe.a\" is registered twice by route family \"first\""},
      {"a method outside the family's routes",
       {probe("first",
              [](RouteBinder& bind, ProbeFamily& family) {
                bind.route_prefix("probe.");
                bind.method("other.a", &family, &ProbeFamily::plain);
              })},
       "method \"other.a\" of route family \"first\" is outside its routes"},
      {"a prefix an earlier family takes",
       {prefix_probe("first", "probe."), prefix_probe("second", "probe.deep.")},
       "\"probe.deep.\" of route family \"second\" is taken by route family \"first\" first"},
      {"a method an earlier family takes",
       {prefix_probe("first", "probe."), probe("second", own("probe.late"))},
       "\"probe.late\" of route family \"second\" is taken by route family \"first\" first"},
      {"a family that takes nothing", {probe("empty", [](RouteBinder&, ProbeFamily&) {})},
       "route family \"empty\" takes no method"},
      {"a method that can refuse without an invalid-params answer",
       {probe("first",
              [](RouteBinder& bind, ProbeFamily& family) {
                bind.route_prefix("probe.");
                bind.method("probe.echo", &family, &ProbeFamily::echo);
              })},
       "method \"probe.echo\" of route family \"first\" has no invalid-params answer"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_error(c.families), c.error) << c.what;
  // Start-up ends with the clash as its error.
  EXPECT_EQ(HostError::routes("x").to_string(), "Provider route families clash: x");
}

TEST_F(RouteTableTest, TheFirstFamilyThatTakesAMethodAnswersIt) {
  auto table = RouteTable::build(
      {probe("exact",
             [](RouteBinder& bind, ProbeFamily& family) {
               bind.route_method("probe.special");
               bind.fallback(&family, &ProbeFamily::other);
             }),
       prefix_probe("prefix", "probe."),
       probe("own", [](RouteBinder& bind, ProbeFamily& family) {
         bind.route_own_methods();
         bind.method("own.plain", &family, &ProbeFamily::plain);
       })},
      RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(answer(*table, "probe.special"), ok("fallback probe.special"));
  EXPECT_EQ(answer(*table, "probe.echo", R"({"params":{"name":"n"}})"), ok("echo n"));
  EXPECT_EQ(answer(*table, "own.plain"), ok("plain"));
  // Names no family takes, and names a family takes without registering them.
  for (const char* method : {"own.other", "probe", "Probe.echo", "", "probe.nothing"}) {
    EXPECT_EQ(answer(*table, method), unknown()) << method;
  }
}

TEST_F(RouteTableTest, TheGateAnswersBeforeMethodsAndUnknownNames) {
  ProbeFamily* made = nullptr;
  RouteFamily gated{"gated", [&made](const RouteFacilities&) -> RouteModulePtr {
                      auto family = std::make_unique<ProbeFamily>([](RouteBinder& bind, ProbeFamily& self) {
                        bind.route_prefix("probe.");
                        bind.gate(&self, &ProbeFamily::open, kProbeUnavailable);
                        bind.method("probe.plain", &self, &ProbeFamily::plain);
                      });
                      made = family.get();
                      return family;
                    }};
  auto table = RouteTable::build({gated}, RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  EXPECT_EQ(answer(*table, "probe.plain"), ok("plain"));
  EXPECT_EQ(answer(*table, "probe.nothing"), unknown());
  made->open_ = false;
  for (const char* method : {"probe.plain", "probe.nothing"}) {
    EXPECT_EQ(answer(*table, method), error_of(kProbeUnavailable)) << method;
  }
}

TEST_F(RouteTableTest, EveryRefusalBeforeTheHandlerIsTheOneInvalidParamsAnswer) {
  const RouteError own{"telvo.probe.own_invalid", "errors.probe.own", "validation"};
  auto table = RouteTable::build(
      {probe("probe",
             [own](RouteBinder& bind, ProbeFamily& family) {
               bind.route_prefix("probe.");
               bind.invalid_params(kProbeInvalid);
               bind.method("probe.echo", &family, &ProbeFamily::echo, {.kind = "command", .command_id = true});
               bind.method("probe.absent", &family, &ProbeFamily::echo,
                           {.params = ParamsForm::object_or_absent, .invalid = own});
             })},
      RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const std::string invalid = error_of(kProbeInvalid);
  const std::string envelope = R"("kind":"command","commandId":"c1")";
  struct Case {
    const char* what;
    std::string payload;
    std::string answer;
  };
  const Case cases[] = {
      {"accepted", "{" + envelope + R"(,"params":{"name":"n"}})", ok("echo n")},
      {"another kind", R"({"kind":"query","commandId":"c1","params":{"name":"n"}})", invalid},
      {"no command id", R"({"kind":"command","params":{"name":"n"}})", invalid},
      {"an empty command id", R"({"kind":"command","commandId":"","params":{"name":"n"}})", invalid},
      {"no params", "{" + envelope + "}", invalid},
      {"params not an object", "{" + envelope + R"(,"params":["n"]})", invalid},
      {"a member missing", "{" + envelope + R"(,"params":{}})", invalid},
      {"a member of another type", "{" + envelope + R"(,"params":{"name":1}})", invalid},
      {"an unknown member", "{" + envelope + R"(,"params":{"name":"n","more":1}})", invalid},
      {"a record rule", "{" + envelope + R"(,"params":{"name":""}})", invalid},
  };
  for (const Case& c : cases) EXPECT_EQ(answer(*table, "probe.echo", c.payload), c.answer) << c.what;
  // A method's own answer replaces the family's; absent params read as {}.
  EXPECT_EQ(answer(*table, "probe.absent"), error_of(own));
  EXPECT_EQ(answer(*table, "probe.absent", R"({"params":{"name":"n"}})"), ok("echo n"));
}

// A family may answer a wrong kind and params not of the form apart from its invalid-params
// answer; a method's own answer still covers every check. A service's error is answered with its
// parameters in name order.
TEST_F(RouteTableTest, RefusalsOfTheKindAndTheFormAndServiceErrors) {
  const RouteError kind{"telvo.probe.kind", "errors.probe.kind", "validation", {{"detail", "Wrong kind."}}};
  const RouteError form{"telvo.probe.form", "errors.probe.form", "validation", {{"detail", "Missing params."}}};
  const RouteError own{"telvo.probe.own_invalid", "errors.probe.own", "validation"};
  auto table = RouteTable::build(
      {probe("probe",
             [&](RouteBinder& bind, ProbeFamily& family) {
               bind.route_prefix("probe.");
               bind.invalid_params(kProbeInvalid);
               bind.kind_refusal(kind);
               bind.form_refusal(form);
               bind.method("probe.serve", &family, &ProbeFamily::serve, {.kind = "query"});
               bind.method("probe.own", &family, &ProbeFamily::serve, {.kind = "query", .invalid = own});
             })},
      RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const std::pair<const char*, std::string> cases[] = {
      {R"({"kind":"command","params":[]})", error_of(kind)},
      {R"({"kind":"query","params":[]})", error_of(form)},
      {R"({"kind":"query","params":{"nam":"n"}})", error_of(kProbeInvalid)},
      {R"({"kind":"query","params":{"name":"n"}})", ok("served n")},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(answer(*table, "probe.serve", payload), expected) << payload;
  for (const char* payload : {R"({"kind":"command"})", R"({"kind":"query"})"}) {
    EXPECT_EQ(answer(*table, "probe.own", payload), error_of(own)) << payload;
  }
  EXPECT_EQ(answer(*table, "probe.serve", R"({"kind":"query","params":{"name":"fail"}})"),
            R"({"contractVersion":"0.1","requestId":"req-1","ok":false,"error":{"contractVersion":"0.1",)"
            R"("code":"telvo.probe.failed","category":"conflict","messageKey":"errors.probe.failed","recoverable":true,)"
            R"("retryable":false,"correlationId":"corr-1","params":{"detail":"It failed.","z":"last"}}})");
}

TEST_F(RouteTableTest, AHandlerAnswersAValueOrARefusal) {
  auto table = RouteTable::build({prefix_probe("probe", "probe.")}, RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const std::pair<const char*, std::string> cases[] = {
      {R"({"params":{"name":"n"}})", ok("echo n")},
      {R"({"params":{"name":"refused"}})", error_of(kProbeUnavailable)},
      {R"({"params":{"name":"invalid"}})", error_of(kProbeInvalid)},
  };
  for (const auto& [payload, expected] : cases) EXPECT_EQ(answer(*table, "probe.echo", payload), expected) << payload;
}

// Where the frame loop runs a request: the family's lane for every name it takes, a method's own
// lane over it, the read workers only for a request of the method's kind, and the wait for the
// document lane (and for its family's requests waiting there) only for a request that no lane runs.
TEST_F(RouteTableTest, TheRulesSayWhereTheLoopRunsARequest) {
  auto table = RouteTable::build(
      {probe("paged",
             [](RouteBinder& bind, ProbeFamily& family) {
               bind.route_prefix("paged.");
               bind.lane(Lane::page);
               bind.method("paged.plain", &family, &ProbeFamily::plain);
             }),
       probe("probe",
             [](RouteBinder& bind, ProbeFamily& family) {
               bind.route_prefix("probe.");
               bind.invalid_params(kProbeInvalid);
               bind.after_document_lane();
               bind.method("probe.read", &family, &ProbeFamily::echo, {.kind = "query", .lane = Lane::read_workers});
               bind.method("probe.any", &family, &ProbeFamily::echo, {.lane = Lane::read_workers});
               bind.method("probe.picture", &family, &ProbeFamily::echo, {.lane = Lane::document});
               bind.method("probe.plain", &family, &ProbeFamily::plain);
             }),
       probe("other",
             [](RouteBinder& bind, ProbeFamily& family) {
               bind.route_prefix("other.");
               bind.method("other.save", &family, &ProbeFamily::plain, {.after_document_lane = true});
               bind.method("other.plain", &family, &ProbeFamily::plain);
             })},
      RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const struct {
    const char* method;
    const char* kind;  // the payload's, empty when it is no text
    Admission admitted;
  } cases[] = {
      {"paged.plain", "", {Lane::page, false}},
      {"paged.nothing", "", {Lane::page, false}},
      {"probe.read", "query", {Lane::read_workers, true, true}},
      {"probe.read", "command", {Lane::loop, true, true}},
      {"probe.read", "", {Lane::loop, true, true}},
      {"probe.any", "", {Lane::read_workers, true, true}},
      {"probe.picture", "", {Lane::document, false, false}},
      {"probe.plain", "", {Lane::loop, true, true}},
      {"probe.nothing", "", {Lane::loop, true, true}},
      {"other.save", "", {Lane::loop, true, true}},
      {"other.plain", "", {Lane::loop, false, true}},
      {"nobody.plain", "", {Lane::loop, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table->admission(table->resolve(c.method), c.kind), c.admitted) << c.method << " " << c.kind;
  }
  EXPECT_TRUE(table->uses_read_workers());
}

// The read workers are used only by an available family.
TEST_F(RouteTableTest, AClosedGateUsesNoReadWorkers) {
  const auto family = [](bool open) {
    return probe("probe", [open](RouteBinder& bind, ProbeFamily& family) {
      family.open_ = open;
      bind.route_prefix("probe.");
      bind.gate(&family, &ProbeFamily::open, kProbeUnavailable);
      bind.method("probe.plain", &family, &ProbeFamily::plain, {.lane = Lane::read_workers});
    });
  };
  EXPECT_TRUE(RouteTable::build({family(true)}, RouteFacilities{})->uses_read_workers());
  EXPECT_FALSE(RouteTable::build({family(false)}, RouteFacilities{})->uses_read_workers());
}

// What resolving a method gives: the family that takes it (none: no family does), whether that
// family registered a method under the name, and whether the answer may read the params.
struct RouteCase {
  std::string method;
  std::optional<std::string_view> family;
  bool registered;
  bool reads_params;
};

// The index's answers to the cases, and to every registered method: each resolves to its own
// registration (a name another family takes first is refused when the table is built).
void expect_routes(const RouteTable& table, const std::vector<RouteCase>& cases) {
  for (const RouteCase& c : cases) {
    const ResolvedRequest resolved = table.resolve(c.method);
    EXPECT_EQ(resolved.method, c.method);
    EXPECT_EQ(resolved.family_name, c.family) << c.method;
    EXPECT_EQ(resolved.family == kNoRoute, !c.family.has_value()) << c.method;
    EXPECT_EQ(resolved.bound != kNoRoute, c.registered) << c.method;
    EXPECT_EQ(resolved.reads_params, c.reads_params) << c.method;
    EXPECT_FALSE(resolved.reads_params_text) << c.method;
  }
  for (const std::string& method : table.method_names()) {
    const ResolvedRequest resolved = table.resolve(method);
    EXPECT_TRUE(resolved.family_name.has_value()) << method;
    EXPECT_NE(resolved.bound, kNoRoute) << method;
    EXPECT_TRUE(resolved.reads_params) << method;
  }
}

TEST(RouteIndexTest, TheHostTableRoutesEveryMethodToItsFamily) {
  auto table = RouteTable::build(route_families(), RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  ASSERT_FALSE(table->method_names().empty());
  const std::optional<std::string_view> none;
  expect_routes(*table, {
                            {"", none, false, false},
                            {".", none, false, false},
                            {"..", none, false, false},
                            {"bench.unknown", none, false, false},
                            {"nofamily.method", none, false, false},
                            {"TASK.GET", none, false, false},
                            {"task", none, false, false},
                            {"task.", none, false, false},
                            {"kelm", none, false, false},
                            {"kelm.", none, false, false},
                            {"kelm.production", none, false, false},
                            {"kelm.production.", "kelm_production", false, true},
                            {"kelm.production.anything", "kelm_production", false, true},
                            {"recipe.", "recipe", false, false},
                            {"recipe.exportProjectDraft", "recipe_export", true, true},
                            {"recipe.exportProjectDraftX", "recipe", false, false},
                            {"recipe.other", "recipe", false, false},
                            {"recipeDraft.other", "recipe_draft", false, true},
                            {"environment.", none, false, false},
                            {"environment.unknown", none, false, false},
                            {std::string("task.get\0", 9), none, false, false},
                            {"task.get ", none, false, false},
                            {" task.get", none, false, false},
                            {"\xff.x", none, false, false},
                        });
  // The families answer as they are found, whatever the gate: a family that is unavailable still
  // takes its names.
  EXPECT_EQ(table->resolve("catalog.list").family_name, "catalog");
  EXPECT_EQ(table->resolve("recipe.exportProjectDraft").family_name, "recipe_export");
  EXPECT_EQ(table->resolve("recipe.list").family_name, "recipe");
  EXPECT_EQ(table->resolve("bench.unknown").family_name, std::nullopt);
}

TEST(RouteIndexTest, OddRoutesGoToTheFirstFamilyThatTakesThem) {
  // An exact name that another family's prefix also takes, a prefix that is the start of a later
  // family's prefix, own methods beside a fallback, a closed gate, and an empty prefix last.
  const auto plain = [](std::vector<std::string> prefixes, std::vector<std::string> exact,
                        std::vector<std::string> own, bool fallback, bool gated) {
    return [=](RouteBinder& bind, ProbeFamily& family) {
      for (const std::string& prefix : prefixes) bind.route_prefix(prefix);
      for (const std::string& name : exact) bind.route_method(name);
      if (!own.empty()) bind.route_own_methods();
      for (const std::string& name : own) bind.method(name, &family, &ProbeFamily::plain);
      if (fallback) bind.fallback(&family, &ProbeFamily::other);
      if (gated) {
        family.open_ = false;
        bind.gate(&family, &ProbeFamily::open, kProbeUnavailable);
      }
    };
  };
  auto table = RouteTable::build(
      {probe("exact", plain({}, {"a.special", "a"}, {}, true, false)),
       probe("wide", plain({"a."}, {}, {"a.plain", "a.also"}, false, false)),
       probe("narrow", plain({"ab."}, {}, {}, true, true)),
       probe("own", plain({}, {}, {"own.one", "own.one.two", "b.x"}, false, false)),
       probe("deep", plain({"b.", "own.one.t"}, {}, {}, false, false)),
       probe("everything", plain({""}, {}, {}, true, false))},
      RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  expect_routes(*table, {
                            {"", "everything", false, true},
                            {"a", "exact", false, true},
                            {"a.", "wide", false, false},
                            {"a.special", "exact", false, true},
                            {"a.specia", "wide", false, false},
                            {"a.specialx", "wide", false, false},
                            {"ab", "everything", false, true},
                            {"ab.", "narrow", false, true},
                            {"ab.c", "narrow", false, true},
                            {"b", "everything", false, true},
                            {"b.", "deep", false, false},
                            {"b.x", "own", true, true},
                            {"b.xy", "deep", false, false},
                            {"own", "everything", false, true},
                            {"own.one", "own", true, true},
                            {"own.one.", "everything", false, true},
                            {"own.one.t", "deep", false, false},
                            {"own.one.two", "own", true, true},
                            {"own.one.twox", "deep", false, false},
                            {"own.two", "everything", false, true},
                            {"z", "everything", false, true},
                            {"\x80", "everything", false, true},
                        });
  EXPECT_EQ(table->resolve("own.one.tw").family_name, "deep");
  EXPECT_EQ(table->resolve("zzz").family_name, "everything");
  EXPECT_EQ(table->resolve("a.plain").family_name, "wide");
  EXPECT_NE(table->resolve("a.plain").bound, kNoRoute);
  EXPECT_EQ(table->resolve("a.other").bound, kNoRoute);
  EXPECT_FALSE(table->resolve("a.other").reads_params);  // no fallback: "unknown method"
  EXPECT_TRUE(table->resolve("ab.c").reads_params);      // its fallback answers, while the gate is open
  const json::Value payload = json::parse_json_value_text("{}").value();
  DispatchOutcome outcome = test::answer_as_decoded(*table, RouteRequest{"a.plain", payload, "r", "c"});
  EXPECT_EQ(json::to_compact_string(test::payload_of(outcome)),
            json::to_compact_string(success_response("r", json::Value("plain"))));
}

TEST(RouteFamiliesTest, TheHostFamiliesBindAndAnswerWithoutTheirParts) {
  auto table = RouteTable::build(route_families(), RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const json::Value payload = json::parse_json_value_text(R"({"kind":"query","params":{}})").value();
  const std::pair<std::string, std::string> answers[] = {
      {"catalog.list", "telvo.catalog.unavailable"},
      {"download.ingest", "telvo.download.unavailable"},
      {"library.list", "telvo.library.unavailable"},
      {"dependencies.lookup", "telvo.catalog.unavailable"},
      {"downloads.listCompleted", "telvo.downloads.unavailable"},
      {"plan.list", "telvo.plan.unavailable"},
      {"job.execute", "telvo.job.unavailable"},
      {"record.get", "telvo.record.unavailable"},
      {"inspection.list", "telvo.inspection.unavailable"},
      {"warehouse.listEntries", "telvo.warehouse.unavailable"},
      {"project.listProjects", "telvo.project.unavailable"},
      {"packages.listRepos", "telvo.packages.unavailable"},
      {"terms.list", "telvo.terms.invalid_params"},
      {"recipe.exportProjectDraft", "telvo.recipe_export.unavailable"},
      {"recipe.get", "telvo.recipe.unavailable"},
      {"recipeDraft.list", "telvo.recipe_draft.unavailable"},
      {"environment.startPlay", "telvo.play_session.invalid_params"},
      {"environment.getsnapshot", "telvo.provider.unknown_method"},
  };
  for (const auto& [method, code] : answers) {
    DispatchOutcome outcome = test::answer_as_decoded(*table, RouteRequest{method, payload, "r", "c"});
    const json::Value answer = test::payload_of(outcome);
    EXPECT_EQ(answer.get("error")->get("code")->as_string(), code) << method;
  }
}

// A method that takes its params over moves them out of the payload the table decoded (or reads
// them from the frame's text, which leaves null in their place); every other method leaves the
// payload as it was.
TEST_F(RouteTableTest, OnlyAMethodThatTakesItsParamsOverMovesThemOutOfThePayload) {
  auto table = RouteTable::build({probe("probe",
                                        [](RouteBinder& bind, ProbeFamily& family) {
                                          bind.route_prefix("probe.");
                                          bind.invalid_params(kProbeInvalid);
                                          MethodRules taking;
                                          taking.take_params = true;
                                          bind.method("probe.take", &family, &ProbeFamily::left, taking);
                                          bind.method("probe.takeRecord", &family, &ProbeFamily::left_of_record,
                                                      taking);
                                          bind.method("probe.copy", &family, &ProbeFamily::left);
                                          bind.method("probe.copyRecord", &family, &ProbeFamily::left_of_record);
                                        })},
                                 RouteFacilities{});
  ASSERT_TRUE(table.has_value()) << table.error();
  const std::pair<const char*, const char*> cases[] = {
      {"probe.take", R"({"params":{"name":"a"},"left":null})"},
      {"probe.takeRecord", R"({"params":"a","left":null})"},
      {"probe.copy", R"({"params":{"name":"a"},"left":{"name":"a"}})"},
      {"probe.copyRecord", R"({"params":"a","left":{"name":"a"}})"},
  };
  for (const auto& [method, left] : cases) {
    const json::Value value = json::parse_json_value_text(left).value();
    EXPECT_EQ(answer(*table, method, R"({"params":{"name":"a"}})"),
              json::to_compact_string(success_response("req-1", value)))
        << method;
    // A refused form is refused whether the method takes its params over or not.
    EXPECT_EQ(answer(*table, method, R"({"params":["a"]})"), error_of(kProbeInvalid)) << method;
  }
}

}  // namespace
}  // namespace telvo::provider_host
