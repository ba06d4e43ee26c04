#include "core/hot_path.hpp"
#include "provider_host/routing/route_module.hpp"

#include <array>
#include <cstring>
#include <unordered_map>

#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_record.hpp"
#include "core/json_value_check.hpp"
#include "orchestrator/tasks/runtime.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/protocol/frame_protocol.hpp"

namespace telvo::provider_host {

namespace detail {

struct BoundMethod {
  std::string name;
  MethodRules rules;
  bool reads_params = false;
  ParamsTaken taken = ParamsTaken::none;
  ParamsRecord record;
  MethodFn answer;
  TextMethodFn answer_from_text;  // none: the params are always read from a value
  RefuseFn refuse_form;           // none: the family's answer of params not of the form
};

struct BoundFamily {
  std::string name;
  std::vector<std::string> prefixes;
  std::vector<std::string> exact;
  bool own_methods = false;
  std::function<bool()> available;  // none: always available
  RouteError unavailable;
  std::optional<RouteError> invalid;
  std::optional<RouteError> kind_refusal;  // none: the invalid-params answer
  std::optional<RouteError> form_refusal;  // none: the invalid-params answer
  Lane lane = Lane::loop;
  bool after_document_lane = false;
  bool document_family = false;  // the family or one of its methods follows the document lane
  std::optional<RouteError> read_busy;  // none: read-worker requests wait for room
  ErrorResponseBuilder read_unavailable = nullptr;
  std::vector<BoundMethod> methods;
  std::function<DispatchOutcome(const RouteCall&)> fallback;

  bool takes(std::string_view method) const {
    for (const std::string& prefix : prefixes) {
      if (method.starts_with(prefix)) return true;
    }
    for (const std::string& name : exact) {
      if (method == name) return true;
    }
    return own_methods && find(method) != nullptr;
  }
  const BoundMethod* find(std::string_view method) const {
    for (const BoundMethod& bound : methods) {
      if (bound.name == method) return &bound;
    }
    return nullptr;
  }
  const RouteError* invalid_of(const BoundMethod& method) const {
    if (method.rules.invalid) return &*method.rules.invalid;
    return invalid ? &*invalid : nullptr;
  }
  // The answer of the method's check that refused: its own invalid-params answer, else the
  // family's answer of that check, else the family's invalid-params answer.
  const RouteError* refusal_of(const BoundMethod& method, const std::optional<RouteError>& check) const {
    if (!method.rules.invalid && check) return &*check;
    return invalid_of(method);
  }
  Admission admission_of(const BoundMethod* method) const {
    Admission admitted{lane, after_document_lane, document_family};
    if (method != nullptr) {
      if (method->rules.lane) admitted.lane = *method->rules.lane;
      admitted.after_document_lane = admitted.after_document_lane || method->rules.after_document_lane;
    }
    return admitted;
  }
};

bool payload_kind_is(const json::Value& payload, std::string_view kind) {
  const json::Value* value = payload.get("kind");
  return value != nullptr && value->is_string() && value->as_string() == kind;
}

// The table's lookup of a method's family. The clash refusals of RouteTable::build make it agree
// with asking each family in turn: no family routes or registers a name that an earlier family
// takes, so an exact name belongs to the first family that takes it, and a name no family routes
// or registers exactly goes to the first family, in routing order, with a prefix of it. Families
// and methods are named by their places (ResolvedRequest).
struct MethodIndex {
  struct Route {
    std::size_t family = kNoRoute;
    std::size_t bound = kNoRoute;
  };
  struct Prefix {
    std::string_view text;
    std::size_t family = kNoRoute;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  std::unordered_map<std::string_view, Route, TextHash, std::equal_to<>> exact;
  // The prefixes in routing order, by the first byte of the names they take; an empty prefix
  // takes every name, so it stands in every list.
  std::array<std::vector<Prefix>, 256> prefixes;
  std::size_t empty_name = kNoRoute;  // the first family with an empty prefix

  explicit MethodIndex(const std::vector<std::unique_ptr<BoundFamily>>& families) {
    for (std::size_t f = 0; f < families.size(); ++f) {
      const BoundFamily& family = *families[f];
      for (std::size_t m = 0; m < family.methods.size(); ++m) exact.emplace(family.methods[m].name, Route{f, m});
      for (const std::string& name : family.exact) exact.emplace(name, Route{f, place_of(family, name)});
      for (const std::string& prefix : family.prefixes) {
        if (prefix.empty()) {
          if (empty_name == kNoRoute) empty_name = f;
          for (auto& list : prefixes) list.push_back(Prefix{prefix, f});
        } else {
          prefixes[static_cast<unsigned char>(prefix.front())].push_back(Prefix{prefix, f});
        }
      }
    }
  }

  // The place of the family's registered method `name`; kNoRoute when it has none.
  static std::size_t place_of(const BoundFamily& family, std::string_view name) {
    for (std::size_t m = 0; m < family.methods.size(); ++m) {
      if (family.methods[m].name == name) return m;
    }
    return kNoRoute;
  }

  TELVO_HOT Route find(std::string_view method) const {
    if (auto it = exact.find(method); it != exact.end()) return it->second;
    if (method.empty()) return Route{empty_name, kNoRoute};
    for (const Prefix& prefix : prefixes[static_cast<unsigned char>(method.front())]) {
      if (method.starts_with(prefix.text)) return Route{prefix.family, kNoRoute};
    }
    return {};
  }
};

}  // namespace detail

namespace {

using detail::BoundFamily;
using detail::BoundMethod;

// `params` as the form wants it; none when the form refuses what was sent. Moved out of a
// handed-over frame when the method takes them over: a large request is not held twice.
std::optional<json::Value> shaped_params(const RouteRequest& request, const MethodRules& rules) {
  const json::Value* given = request.payload.get("params");
  json::Value* owned = rules.take_params && given == request.owned_params ? request.owned_params : nullptr;
  auto hand_over = [&]() -> json::Value {
    if (owned == nullptr) return *given;
    json::Value taken = std::move(*owned);
    *owned = json::Value();
    return taken;
  };
  switch (rules.params) {
    case ParamsForm::object:
      if (given == nullptr || !given->is_object()) return std::nullopt;
      return hand_over();
    case ParamsForm::object_or_absent:
      if (given == nullptr) return json::Value(json::Object());
      if (!given->is_object()) return std::nullopt;
      return hand_over();
    case ParamsForm::value:
      if (given == nullptr) return std::nullopt;
      return hand_over();
    case ParamsForm::value_or_null:
      return given != nullptr ? hand_over() : json::Value();
    case ParamsForm::lenient:
      return given != nullptr && given->is_object() ? hand_over() : json::Value(json::Object());
  }
  return std::nullopt;
}

// Whether the method can refuse before its handler runs (and so needs an invalid-params answer).
bool may_refuse(const BoundMethod& method) {
  return !method.rules.kind.empty() || method.rules.command_id ||
         (method.reads_params && method.rules.params != ParamsForm::lenient);
}

// The method's invalid-params answer with `check`'s refusal.
TELVO_COLD DispatchOutcome refused(const BoundFamily& family, const BoundMethod& method, const RouteRequest& request,
                                   const std::optional<RouteError>& check) {
  return DispatchOutcome::response(RouteCall(request, family.refusal_of(method, check)).invalid_params());
}

TELVO_COLD DispatchOutcome invalid_params_answer(const RouteCall& call) {
  return DispatchOutcome::response(call.invalid_params());
}

// Held params whose text the method's text reader did not take: answered from their tree, as a
// value-held frame is.
TELVO_COLD DispatchOutcome answer_from_text_tree(const BoundMethod& method, const RouteCall& call,
                                                 std::string_view text) {
  return method.answer(call, core::cant_fail(json::parse_json_value_from_slice(text), "held params were checked"));
}

// The method's answer from its params' tree, or without params: the road of most methods, though
// not of a point read whose params are read from their text. Out of line, off the hot run.
[[gnu::noinline]] DispatchOutcome answer_from_tree(const BoundFamily& family, const BoundMethod& method,
                                                   const RouteRequest& request, const RouteCall& call) {
  json::Value params;
  if (method.reads_params) {
    std::optional<json::Value> shaped = shaped_params(request, method.rules);
    if (!shaped) {
      return method.refuse_form ? DispatchOutcome::response(method.refuse_form(call))
                                : refused(family, method, request, family.form_refusal);
    }
    params = std::move(*shaped);
  }
  return method.answer(call, std::move(params));
}

TELVO_HOT DispatchOutcome answer_method(const BoundFamily& family, const BoundMethod& method,
                                        const RouteRequest& request) {
  const RouteCall call(request, family.invalid_of(method));
  if (!method.rules.kind.empty() && !call.kind_is(method.rules.kind)) [[unlikely]] {
    return refused(family, method, request, family.kind_refusal);
  }
  if (method.rules.command_id && !call.command_id()) [[unlikely]] {
    return invalid_params_answer(call);
  }
  // Params held as text: an object suits every form, anything else only the forms that take any
  // value (the other forms refuse it, or read it as {}, from the null left in its place).
  const std::string_view text = request.params_text;
  const bool any_value = method.rules.params == ParamsForm::value || method.rules.params == ParamsForm::value_or_null;
  if (method.reads_params && method.answer_from_text && !text.empty() && (text.front() == '{' || any_value)) {
    if (auto answered = method.answer_from_text(call, text)) return std::move(*answered);
    return answer_from_text_tree(method, call, text);
  }
  return answer_from_tree(family, method, request, call);
}

// The quote that closes the checked string opened at `open`: the next one after an even run of
// backslashes (an odd run escapes it). Found by memchr, not byte by byte.
std::size_t close_of_checked_string(std::string_view text, std::size_t open) {
  std::size_t from = open + 1;
  for (;;) {
    const void* found = std::memchr(text.data() + from, '"', text.size() - from);
    if (found == nullptr) return text.size();
    const std::size_t quote = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
    std::size_t slashes = 0;
    while (text[quote - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2 == 0) return quote;
    from = quote + 1;
  }
}

// The end of the checked value that starts at `at` (no whitespace before it): strings skipped
// with their escapes, arrays and objects by their brackets outside strings.
std::size_t end_of_checked_value(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      i = close_of_checked_string(text, i);
      if (i >= text.size()) return text.size();
      if (depth == 0) return i + 1;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // the end of a scalar before its object's close
      if (--depth == 0) return i + 1;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
      return i;
    }
  }
  return text.size();
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The payload's members read by the record reader, for a name written with an escape.
std::string_view params_text_by_reader(std::string_view payload_text) {
  std::string_view params;
  auto scan = [](json::TextIn& in, void* out) -> Result<void, json::ReadError> {
    TELVO_TRY_VOID(in.begin_object(json::kMap));
    std::string_view key;
    bool first = true;
    for (;;) {
      TELVO_TRY(const bool more, in.next_key_view(first, key));
      if (!more) break;
      const bool is_params = key == "params";
      TELVO_TRY_VOID(in.read_colon());
      TELVO_TRY(const std::string_view value, json::check_value_text(in));
      if (is_params) *static_cast<std::string_view*>(out) = value;
    }
    return in.end_object();
  };
  core::cant_fail(json::read_document(payload_text, false, scan, &params), "a checked payload reads");
  return params;
}

// The text of a checked payload's last `params`, of any value; empty when it has none or is no
// object. Nothing is built, nor checked again: a method that reads only its params needs no tree
// of the payload.
std::string_view payload_params_text(std::string_view text) {
  std::string_view params;
  if (text.empty() || text.front() != '{') return params;
  std::size_t i = 1;
  auto skip_space = [&] {
    while (i < text.size() && is_json_space(text[i])) ++i;
  };
  for (;;) {
    skip_space();
    if (i >= text.size() || text[i] == '}') return params;
    if (text[i] == ',') {
      ++i;
      skip_space();
    }
    const std::size_t key_begin = i + 1;
    const std::size_t key_end = text.find('"', key_begin);
    const std::string_view key = text.substr(key_begin, key_end - key_begin);
    if (key.find('\\') != std::string_view::npos) return params_text_by_reader(text);
    i = key_end + 1;
    skip_space();
    ++i;  // the colon
    skip_space();
    const std::size_t value_end = end_of_checked_value(text, i);
    if (key == "params") params = text.substr(i, value_end - i);
    i = value_end;
  }
}

bool is_open(const BoundFamily& family) { return !family.available || family.available(); }

// Past the family's gate. `method`: the family's registered method of the request's name, if any.
DispatchOutcome answer_open_family(const BoundFamily& family, const BoundMethod* method, const RouteRequest& request) {
  if (method != nullptr) return answer_method(family, *method, request);
  if (family.fallback) {
    const RouteCall call(request, family.invalid ? &*family.invalid : nullptr);
    return family.fallback(call);
  }
  return DispatchOutcome::response(unknown_method_response(request.request_id, request.correlation_id));
}

DispatchOutcome unknown_method_text(const InboundRequest& request) {
  return DispatchOutcome::response_text(unknown_method_response_text(request.request_id, request.correlation_id));
}

// The first clash of `family` with itself or with the families bound before it.
std::optional<std::string> clash(const BoundFamily& family, const std::vector<std::unique_ptr<BoundFamily>>& earlier) {
  const std::string named = "route family \"" + family.name + "\"";
  if (family.prefixes.empty() && family.exact.empty() && (!family.own_methods || family.methods.empty())) {
    return named + " takes no method";
  }
  for (std::size_t i = 0; i < family.methods.size(); ++i) {
    const BoundMethod& method = family.methods[i];
    const std::string quoted = "method \"" + method.name + "\"";
    for (std::size_t j = 0; j < i; ++j) {
      if (family.methods[j].name == method.name) return quoted + " is registered twice by " + named;
    }
    for (const auto& other : earlier) {
      if (other->find(method.name) != nullptr) {
        return quoted + " is registered by route family \"" + other->name + "\" and by " + named;
      }
    }
    if (!family.takes(method.name)) return quoted + " of " + named + " is outside its routes";
    if (may_refuse(method) && family.invalid_of(method) == nullptr) {
      return quoted + " of " + named + " has no invalid-params answer";
    }
  }
  // A route (and so a method) that an earlier family takes would never reach this one.
  std::vector<std::string_view> routes(family.prefixes.begin(), family.prefixes.end());
  routes.insert(routes.end(), family.exact.begin(), family.exact.end());
  for (const BoundMethod& method : family.methods) routes.push_back(method.name);
  for (std::string_view route : routes) {
    for (const auto& other : earlier) {
      if (other->takes(route)) {
        return "\"" + std::string(route) + "\" of " + named + " is taken by route family \"" + other->name + "\" first";
      }
    }
  }
  return std::nullopt;
}

}  // namespace

json::Value route_error_response(const RouteRequest& request, const RouteError& error) {
  return route_error_response(request.request_id, request.correlation_id, error);
}

json::Value route_error_response(std::string_view request_id, std::string_view correlation_id, const RouteError& error) {
  return error_response(request_id, correlation_id, error.code, error.message_key, error.category, error.params,
                        error.retryable);
}

RouteError route_error_of(const core::AppErrorV1& error) {
  const json::Value category = core::cant_fail(json::to_value(error.category), "an enum always writes");
  RouteError out{error.code, error.message_key, category.as_string(), {}};
  out.retryable = error.retryable;
  if (error.params) {
    for (const auto& [name, value] : *error.params) out.params.push_back(EnvelopeParam{name, value});
  }
  return out;
}

RouteError submission_refusal(const core::AppErrorV1& error, RouteError otherwise) {
  return orchestrator::is_task_journal_refusal(error) ? route_error_of(error) : std::move(otherwise);
}

json::Value map_persistence_error(std::string_view request_id, std::string_view correlation_id,
                                  const orchestrator::TaskStoreError& error) {
  using orchestrator::TaskStoreError;
  std::string_view code = codes::provider::kPersistenceFailed;
  std::string_view category = "internal";
  if (error.is<TaskStoreError::RevisionConflict>()) {
    code = codes::task::kRevisionConflict;
    category = "conflict";
  } else if (error.is<TaskStoreError::UnknownTask>()) {
    code = codes::task::kNotFound;
    category = "validation";
  } else if (error.is<TaskStoreError::IdempotencyConflict>()) {
    code = codes::command::kIdConflict;
    category = "conflict";
  } else if (error.is<TaskStoreError::LeaseFenceMismatch>()) {
    code = codes::project::kLeaseConflict;
  } else if (error.is<TaskStoreError::LeaseInspectionRequired>()) {
    code = codes::project::kInspectRequired;
  } else if (error.is<TaskStoreError::JournalRecoveryRequired>()) {
    return route_error_response(request_id, correlation_id,
                                route_error_of(orchestrator::journal_recovery_required_error()));
  }
  return error_response(request_id, correlation_id, code, "errors.provider.persistence", category, {},
                        orchestrator::is_task_store_busy(error));
}

json::Value RouteCall::invalid_params() const {
  if (invalid_ == nullptr) return unknown_method_response(request.request_id, request.correlation_id);
  return fail(*invalid_);
}

std::optional<std::string> RouteCall::command_id() const {
  const json::Value* id = request.payload.get("commandId");
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::nullopt;
  return id->as_string();
}

bool RouteCall::kind_is(std::string_view kind) const { return detail::payload_kind_is(request.payload, kind); }

TELVO_HOT DispatchOutcome answer_of(const RouteCall& call, orchestrator::StoreResult<DispatchOutcome> answer) {
  if (!answer.has_value()) {
    return DispatchOutcome::response(
        map_persistence_error(call.request.request_id, call.request.correlation_id, answer.error()));
  }
  return std::move(answer).value();
}

DispatchOutcome answer_of(const RouteCall& call, Result<json::Value, core::AppErrorV1> answer) {
  if (!answer.has_value()) return DispatchOutcome::response(call.fail(route_error_of(answer.error())));
  return DispatchOutcome::response(success_response(call.request.request_id, std::move(answer).value()));
}

DispatchOutcome answer_of(const RouteCall& call, RouteAnswer answer) {
  if (!answer.has_value()) return DispatchOutcome::response(call.refusal_response(answer.error()));
  return DispatchOutcome::response(success_response(call.request.request_id, std::move(answer).value()));
}

DispatchOutcome answer_of(const RouteCall& call, OperationAnswer answer) {
  if (!answer.has_value()) return DispatchOutcome::response(call.refusal_response(answer.error()));
  return DispatchOutcome::response(
      operation_response(call.request.request_id, call.request.method, std::move(answer->result)));
}

void RouteBinder::route_prefix(std::string_view prefix) { family_.prefixes.emplace_back(prefix); }

void RouteBinder::route_method(std::string_view name) { family_.exact.emplace_back(name); }

void RouteBinder::route_own_methods() { family_.own_methods = true; }

void RouteBinder::invalid_params(RouteError error) { family_.invalid = std::move(error); }

void RouteBinder::kind_refusal(RouteError error) { family_.kind_refusal = std::move(error); }

void RouteBinder::form_refusal(RouteError error) { family_.form_refusal = std::move(error); }

void RouteBinder::lane(Lane lane) { family_.lane = lane; }

void RouteBinder::after_document_lane() {
  family_.after_document_lane = true;
  family_.document_family = true;
}

void RouteBinder::read_busy(RouteError busy) { family_.read_busy = std::move(busy); }
void RouteBinder::read_unavailable(ErrorResponseBuilder respond) { family_.read_unavailable = respond; }

void RouteBinder::set_gate(std::function<bool()> available, RouteError unavailable) {
  family_.available = std::move(available);
  family_.unavailable = std::move(unavailable);
}

void RouteBinder::add_method(std::string_view name, MethodRules rules, ParamsTaken taken, ParamsRecord record,
                             MethodFn fn, TextMethodFn from_text, RefuseFn refuse_form) {
  if (rules.after_document_lane) family_.document_family = true;
  family_.methods.push_back(detail::BoundMethod{std::string(name), std::move(rules), taken != ParamsTaken::none, taken,
                                                record, std::move(fn), std::move(from_text), std::move(refuse_form)});
}

void RouteBinder::set_fallback(std::function<DispatchOutcome(const RouteCall&)> fn) {
  family_.fallback = std::move(fn);
}

RouteTable::RouteTable() = default;
RouteTable::RouteTable(RouteTable&&) noexcept = default;
RouteTable::~RouteTable() = default;

Result<RouteTable, std::string> RouteTable::build(const std::vector<RouteFamily>& families,
                                                  const RouteFacilities& facilities) {
  RouteTable table;
  for (const RouteFamily& family : families) {
    RouteModulePtr module = family.make(facilities);
    auto bound = std::make_unique<BoundFamily>();
    bound->name = family.name;
    RouteBinder binder(*bound);
    module->bind(binder);
    if (auto refused = clash(*bound, table.families_)) return unexpected(std::move(*refused));
    table.modules_.push_back(std::move(module));
    table.families_.push_back(std::move(bound));
  }
  table.index_ = std::make_unique<detail::MethodIndex>(table.families_);
  return table;
}

TELVO_HOT ResolvedRequest RouteTable::resolved_to(std::string_view method, std::size_t family,
                                                  std::size_t bound) const {
  ResolvedRequest out = routed(method);
  out.family = family;
  out.bound = bound;
  if (const BoundFamily* taking = family_at(out)) {
    const BoundMethod* registered = method_at(out);
    out.family_name = taking->name;
    out.reads_params = registered != nullptr || taking->fallback != nullptr;
    out.reads_params_text = registered != nullptr && registered->reads_params && registered->answer_from_text != nullptr;
  }
  return out;
}

TELVO_HOT const BoundFamily* RouteTable::family_at(const ResolvedRequest& resolved) const {
  return resolved.family < families_.size() ? families_[resolved.family].get() : nullptr;
}

TELVO_HOT const BoundMethod* RouteTable::method_at(const ResolvedRequest& resolved) const {
  const BoundFamily* family = family_at(resolved);
  return family != nullptr && resolved.bound < family->methods.size() ? &family->methods[resolved.bound] : nullptr;
}

TELVO_HOT ResolvedRequest RouteTable::resolve(std::string_view method) const {
  const detail::MethodIndex::Route route = index_ ? index_->find(method) : detail::MethodIndex::Route{};
  return resolved_to(method, route.family, route.bound);
}

std::vector<std::string> RouteTable::method_names() const {
  std::vector<std::string> names;
  for (const auto& family : families_) {
    for (const BoundMethod& method : family->methods) names.push_back(method.name);
  }
  return names;
}

std::vector<MethodShape> RouteTable::method_shapes() const {
  std::vector<MethodShape> shapes;
  for (const auto& family : families_) {
    for (const BoundMethod& method : family->methods) {
      MethodShape shape;
      shape.name = method.name;
      shape.family = family->name;
      shape.rules = method.rules;
      shape.params = method.taken;
      if (method.taken == ParamsTaken::record) {
        const json::RecordTable& table = method.record.table();
        shape.record = std::string(table.name());
        shape.refuses_unknown = table.unknown() == json::UnknownKeys::refuse;
        const std::shared_ptr<void> scratch = method.record.scratch();
        shape.members = json::record_shape(table, scratch.get());
      }
      if (family->available) shape.unavailable = family->unavailable;
      if (const RouteError* invalid = family->invalid_of(method)) shape.invalid = *invalid;
      const RouteError* kind = family->refusal_of(method, family->kind_refusal);
      if (!method.rules.kind.empty() && kind != nullptr && shape.invalid != *kind) shape.kind_refusal = *kind;
      const RouteError* form = family->refusal_of(method, family->form_refusal);
      if (method.reads_params && method.rules.params != ParamsForm::lenient && form != nullptr && shape.invalid != *form) {
        shape.form_refusal = *form;
      }
      shapes.push_back(std::move(shape));
    }
  }
  return shapes;
}

TELVO_HOT Admission RouteTable::admission(const ResolvedRequest& request, std::string_view kind) const {
  const BoundFamily* family = family_at(request);
  if (family == nullptr) return {};
  const BoundMethod* bound = method_at(request);
  Admission admitted = family->admission_of(bound);
  if (admitted.lane == Lane::read_workers && (bound == nullptr || (!bound->rules.kind.empty() && kind != bound->rules.kind))) {
    admitted.lane = Lane::loop;
  }
  if (admitted.lane != Lane::loop && admitted.lane != Lane::read_workers) {
    admitted.after_document_lane = false;
    admitted.document_family = false;
  }
  return admitted;
}

bool RouteTable::uses_read_workers() const {
  for (const auto& family : families_) {
    if (family->available && !family->available()) continue;
    if (family->lane == Lane::read_workers) return true;
    for (const BoundMethod& method : family->methods) {
      if (family->admission_of(&method).lane == Lane::read_workers) return true;
    }
  }
  return false;
}

RouteTable::ReadRefusalErrors RouteTable::read_refusals(const std::optional<ResolvedRequest>& resolved) const {
  ReadRefusalErrors out{RouteError{std::string(codes::provider::kPersistenceFailed), "errors.provider.persistence",
                                   "internal"},
                        std::nullopt};
  if (const BoundFamily* family = resolved ? family_at(*resolved) : nullptr) {
    if (family->available) {
      out.unavailable = family->unavailable;
      out.unavailable_response = family->read_unavailable;
    }
    out.busy = family->read_busy;
  }
  return out;
}

TELVO_HOT DispatchOutcome RouteTable::answer(InboundRequest&& request, AnswerSpool* spool) const {
  const BoundFamily* family = request.route ? family_at(*request.route) : nullptr;
  if (family == nullptr) return unknown_method_text(request);
  const ResolvedRequest& route = *request.route;
  const BoundMethod* method = method_at(route);
  // Answers that read nothing of the payload.
  if (!is_open(*family)) {
    return DispatchOutcome::response(route_error_response(request.request_id, request.correlation_id, family->unavailable));
  }
  if (method == nullptr && !family->fallback) return unknown_method_text(request);
  if (method != nullptr && method->rules.params_only) {
    static const json::Value kNoPayload;
    // Where the decoder found them, else looked for.
    const std::optional<InboundRequest::ParamsPlace> place = request.params_place;
    const std::string_view params_text = place ? std::string_view(request.payload_text).substr(place->at, place->size)
                                               : payload_params_text(request.payload_text);
    const RouteRequest call{
        route.method, kNoPayload, std::move(request.request_id), std::move(request.correlation_id), nullptr,
        params_text,  spool};
    return answer_method(*family, *method, call);
  }
  std::string_view params_text;
  json::Value payload = request_payload_tree(request, route.reads_params_text ? &params_text : nullptr);
  // The text goes once the tree holds the params: a large request is not held twice.
  if (params_text.empty()) std::string().swap(request.payload_text);
  json::Value* params = payload.is_object() ? payload.as_object().find("params") : nullptr;
  const RouteRequest call{route.method, payload, std::move(request.request_id), std::move(request.correlation_id),
                          params, params_text, spool};
  return answer_open_family(*family, method, call);
}

}  // namespace telvo::provider_host
