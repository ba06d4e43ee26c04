// Route families as modules: how a family of request methods is built, registers its methods and
// is answered.
//
// A family is one class deriving from RouteModule, in a file of its own. Its factory,
// make_<name>_family(const RouteFacilities&), is handed the host's shared facilities once at
// start-up (provider_host/routing/route_facilities.hpp) and keeps what the family uses. bind()
// then names the methods the routing table sends to the family and registers each method with a
// handler that receives its parameters as a typed record:
//
//   struct WidgetId { std::string widget_id; };   // its table beside it, in the same namespace:
//   TELVO_JSON_RECORD(WidgetId, "WidgetId", refuse_unknown, field<&R::widget_id>("widgetId"))
//
//   class WidgetFamily final : public RouteModule {
//    public:
//     explicit WidgetFamily(const RouteFacilities& f) : library_(f.library) {}
//     void bind(RouteBinder& bind) override {
//       bind.route_prefix("widget.");
//       bind.gate(this, &WidgetFamily::available, route_errors::widget_unavailable());
//       bind.invalid_params(route_errors::widget_invalid_params());
//       bind.method("widget.get", this, &WidgetFamily::get);
//       bind.method("widget.list", this, &WidgetFamily::list,
//                   {.params = ParamsForm::value_or_null, .kind = "query"});
//     }
//    private:
//     bool available() const { return library_ != nullptr; }
//     RouteAnswer get(const RouteCall& call, WidgetId params);
//     RouteAnswer list(const RouteCall& call, json::Value params);  // handed on as it is
//     std::shared_ptr<bdl_store::BdlStore> library_;
//   };
//   RouteModulePtr make_widget_family(const RouteFacilities& f) {
//     return std::make_unique<WidgetFamily>(f);
//   }
//
// Adding the family is that file and one line in provider_host/routing/route_families.def,
// TELVO_ROUTE_FAMILY(widget), at its place in the routing order.
//
// A request is answered by the first family (in the order of route_families.def) whose routes
// take its method; a method no family takes is "telvo.provider.unknown_method". Inside the
// family, in this order: the gate (the family's "unavailable"); the method (a name the family
// takes but did not register goes to its fallback, else "unknown method"); the method's rules
// (payload `kind`, `commandId`); its parameters, shaped by the rules' ParamsForm (by default an
// object, which also keeps out the array form a record's reader takes) and read by the record's
// table; the handler. Every refusal of the rules and of the reading is the method's one
// invalid-params answer (the family's, unless the method names its own); a family may answer a
// wrong `kind` and params not of the form otherwise (RouteBinder::kind_refusal, form_refusal). A
// handler that must refuse after a check that answers otherwise answers call.invalid_params()
// itself, or reads a further record with call.read<T>(). A family that has readers of its own for
// a method's params binds the method with them (RouteBinder::method_read_by): they then read the
// params on every path, and their refusal answers. Handlers answer a RouteAnswer (the value, whose
// success envelope the binder writes, or a refusal: call.refuse(error), call.refuse_params()), a
// Result<json::Value, AppErrorV1> (the value, or the service's error as the refusal), a
// DispatchOutcome (a response and an event, or an answer spooled or written as text) or a
// StoreResult<DispatchOutcome> (a task store failure answered with the persistence mapping).
// Parameter records are declared with the table language of core/json_codec.hpp in the family's
// .cpp; provider_host/routing/route_params.hpp adds the empty record and lenient members.
//
// Start-up refuses families that clash (RouteTable::build): a method registered twice, a method
// or route that an earlier family already takes, a family that takes no method.
//
// The table finds a method's family once per request (RouteTable::resolve): an index built with
// the table, keyed by the exact names first (the names families route and register), then by the
// families' prefixes in routing order. The refusals above make that the same answer as asking
// each family in turn. The frame carries what it found (provider_host/protocol/resolved_request.hpp).
//
// The rules also say where the frame loop runs a method's requests (Lane): on its own thread by
// default, on one of the lanes, or on the read workers; and whether a request waits for the
// document lane first. A family gives the lane of every name it takes (RouteBinder::lane) and a
// method may name its own (MethodRules::lane); the loop asks the table (RouteTable::admission).
// The read workers answer a request in its turn, after the loop's answers to later frames: a
// request the loop answered before a read was admitted is seen by that read, a request after it
// does not wait for it (reads run beside later writes, never behind them).
//
// Binding runs once on the start-up thread; afterwards the frame loop's thread dispatches, and
// the lanes' and the read workers' threads for the methods they run (whose handlers must be safe
// there); the work the handlers start runs wherever the family puts it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app_error.hpp"
#include "core/json_record.hpp"
#include "core/json_record_shape.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "orchestrator/tasks/task_store_error.hpp"
#include "provider_host/protocol/dispatch_outcome.hpp"
#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/protocol/resolved_request.hpp"
#include "provider_host/protocol/route_request.hpp"

namespace telvo::provider_host {

struct RouteFacilities;

// A fixed refusal: code, message key, category and the envelope's parameters (none by default);
// `retryable` where the same request may succeed later as it is (a database another connection
// holds).
struct RouteError {
  std::string code;
  std::string message_key;
  std::string category;
  std::vector<EnvelopeParam> params = {};
  bool retryable = false;
  friend bool operator==(const RouteError&, const RouteError&) = default;
};

// The error response of `error` for the request (its ids).
json::Value route_error_response(const RouteRequest& request, const RouteError& error);
json::Value route_error_response(std::string_view request_id, std::string_view correlation_id, const RouteError& error);

// The error response a family builds for a request's ids (request id, correlation id).
using ErrorResponseBuilder = json::Value (*)(std::string_view request_id, std::string_view correlation_id);

// A service's error as a refusal: its code, message key, category and parameters (in name order).
RouteError route_error_of(const core::AppErrorV1& error);

// A refused task submission as the family answers it: the task database's own refusals
// (orchestrator::is_task_journal_refusal) as they are, every other as `otherwise`.
RouteError submission_refusal(const core::AppErrorV1& error, RouteError otherwise);

// The error response of a task store failure: code and category by failure, message key
// "errors.provider.persistence".
json::Value map_persistence_error(std::string_view request_id, std::string_view correlation_id,
                                  const orchestrator::TaskStoreError& error);

// Where a method's parameter record is read from.
enum class ParamsForm : std::uint8_t {
  object,            // `params` must be an object; absent, null or any other value is invalid
  object_or_absent,  // as object, and absent reads as {}
  value,             // any value as it is (the array form of a record too); absent is invalid
  value_or_null,     // any value as it is; absent reads as null
  lenient,           // an object is read; absent or any other value reads as {}
};

// Where the frame loop runs a request (provider_host/frame_loop.hpp, page_lane.hpp).
enum class Lane : std::uint8_t {
  loop,          // the loop's own thread, in arrival order
  read_workers,  // the read pool's workers, for a request its method's rules admit; the loop otherwise
  page,          // the page lane
  production,    // the production lane
  document,      // the document lane
};

// What the frame loop asks of a request's method before it runs it.
struct Admission {
  Lane lane = Lane::loop;
  // Not run before the document lane's pending requests are answered (it may change what they
  // read); only for a request the loop or the read workers run.
  bool after_document_lane = false;
  // The method's family has requests that follow the document lane: while one of them waits in
  // the lane's queue, this request waits there too, since it may read what that one changes.
  bool document_family = false;
  friend bool operator==(const Admission&, const Admission&) = default;
};

// What a method checks before its handler runs, and where the frame loop runs it. Every member
// has a default, so that a designated initializer names only the rules a method sets.
struct MethodRules {
  ParamsForm params = ParamsForm::object;
  std::string_view kind{};  // the payload's `kind` must be this text; empty: not checked
  bool command_id = false;  // the payload's `commandId` must be a non-empty text
  // The handler needs a `commandId` too, but checks it itself, after checks of its own that answer
  // first; the binder does not. Its shape (and the methods page) say the method needs one.
  bool command_id_checked_by_handler = false;
  std::optional<RouteError> invalid{};  // this method's invalid-params answer; the family's otherwise
  // The handler takes `params` over: from a handed-over frame they are moved out (the payload's
  // member then reads null), not copied. Only for handlers that read no params from the payload.
  bool take_params = false;
  // The handler reads nothing of the payload but its params (and the request's ids): the route
  // table builds no tree of the payload and the params are read from their text, as with
  // take_params. Only for a method with ParamsForm::lenient and neither `kind` nor `commandId`.
  bool params_only = false;
  // Where the frame loop runs the method's requests; none: where it runs the family's
  // (RouteBinder::lane).
  std::optional<Lane> lane = std::nullopt;
  // As Admission::after_document_lane; the family's (RouteBinder::after_document_lane) holds too.
  bool after_document_lane = false;
};

// A handler's refusal: a fixed error, or the method's invalid-params answer.
class Refusal {
 public:
  explicit Refusal(RouteError error) : error_(std::move(error)) {}
  static Refusal invalid_params() { return Refusal(); }
  // None: the method's invalid-params answer.
  const std::optional<RouteError>& error() const { return error_; }

 private:
  Refusal() = default;
  std::optional<RouteError> error_;
};

// What most handlers answer: the success value, whose envelope the binder writes, or a refusal.
using RouteAnswer = Result<json::Value, Refusal>;

// How a method's handler takes its params.
enum class ParamsTaken : std::uint8_t {
  none,    // it reads none
  value,   // handed on as the value (its reader is further on, in the service it calls)
  record,  // read by a record's table, before the handler runs
  kind,    // read by a hand-written reader (TELVO_JSON_KIND), before the handler runs
};

// The record a method's params are read as, for its description (RouteTable::method_shapes).
struct ParamsRecord {
  const json::RecordTable& (*table)() = nullptr;
  std::shared_ptr<void> (*scratch)() = nullptr;  // a default record of the table's type
};

// What a registered method states of itself: its rules, how its params are read and what refuses
// them. The reference of the methods (docs/methods.md) is held to it by a test.
struct MethodShape {
  std::string name;
  std::string family;
  MethodRules rules;
  ParamsTaken params = ParamsTaken::none;
  std::string record;                      // the record's name (ParamsTaken::record)
  bool refuses_unknown = false;            // its reader refuses members it does not know
  std::vector<json::MemberShape> members;  // its members in its order (ParamsTaken::record)
  std::optional<RouteError> unavailable;   // the family's answer while it is not served; none: always served
  std::optional<RouteError> invalid;       // the invalid-params answer; none for a method that never refuses
  std::optional<RouteError> kind_refusal;  // the answer of a wrong `kind`, where it is not `invalid`
  std::optional<RouteError> form_refusal;  // the answer of `params` not of the form, where it is not `invalid`
};

// One request as a handler sees it.
class RouteCall {
 public:
  // `invalid`: the method's invalid-params answer; none for a method that never refuses.
  RouteCall(const RouteRequest& request, const RouteError* invalid) : request(request), invalid_(invalid) {}

  const RouteRequest& request;

  json::Value fail(const RouteError& error) const { return route_error_response(request, error); }
  // The method's invalid-params answer ("unknown method" for a method that has none).
  json::Value invalid_params() const;
  // The same two as a handler's refusal (RouteAnswer).
  static Unexpected<Refusal> refuse(RouteError error) { return unexpected(Refusal(std::move(error))); }
  static Unexpected<Refusal> refuse_params() { return unexpected(Refusal::invalid_params()); }
  // The answer a refusal stands for.
  json::Value refusal_response(const Refusal& refusal) const {
    return refusal.error() ? fail(*refusal.error()) : invalid_params();
  }
  // The payload's `commandId` when it is a non-empty text.
  std::optional<std::string> command_id() const;
  bool kind_is(std::string_view kind) const;
  // A further record read by its table (the array form too); none when it does not read (answer
  // invalid_params()).
  template <typename T>
  std::optional<T> read(json::Value value) const {
    static_assert(!std::is_same_v<T, json::Value>, "a json::Value needs no reading");
    auto read = json::from_value<T>(std::move(value));
    if (!read.has_value()) return std::nullopt;
    return std::move(read).value();
  }

 private:
  const RouteError* invalid_;
};

// A family's own reader of a method's params, in place of a record's table. `from_value` takes
// the params as the method's form shaped them (moved in, so that a large list is not copied);
// `from_text` the params text a frame holds, for a method that takes its params over (none when
// that text does not read: its tree is then read by `from_value`). What does not read is answered
// by `refusal` (none: the method's invalid-params answer).
template <typename P>
struct ParamsReader {
  std::function<std::optional<P>(json::Value params)> from_value;
  std::function<std::optional<P>(std::string_view params_text)> from_text = {};
  std::function<json::Value(const RouteRequest& request)> refusal = {};
};

// The success of a method that answers under its own name: its result, answered through
// operation_response (the "0.6" operation value of the method), or a refusal.
struct OperationResult {
  json::Value result;
};
using OperationAnswer = Result<OperationResult, Refusal>;

// What a handler's answer becomes.
DispatchOutcome answer_of(const RouteCall& call, orchestrator::StoreResult<DispatchOutcome> answer);
// A value is the success response; an error its refusal (route_error_of).
DispatchOutcome answer_of(const RouteCall& call, Result<json::Value, core::AppErrorV1> answer);
// A value is the success response; a refusal its answer.
DispatchOutcome answer_of(const RouteCall& call, RouteAnswer answer);
// A result is operation_response's answer; a refusal its answer.
DispatchOutcome answer_of(const RouteCall& call, OperationAnswer answer);

namespace detail {
template <typename H>
struct Handler;
template <typename M, typename A>
struct Handler<A (M::*)(const RouteCall&)> {
  static constexpr bool kReads = false;
  using Params = void;
};
template <typename M, typename A>
struct Handler<A (M::*)(const RouteCall&) const> : Handler<A (M::*)(const RouteCall&)> {};
template <typename M, typename A, typename P>
struct Handler<A (M::*)(const RouteCall&, P)> {
  static constexpr bool kReads = true;
  using Params = std::remove_cvref_t<P>;
};
template <typename M, typename A, typename P>
struct Handler<A (M::*)(const RouteCall&, P) const> : Handler<A (M::*)(const RouteCall&, P)> {};

template <typename P>
std::shared_ptr<void> default_params() {
  return std::make_shared<P>();
}
template <typename P>
const json::RecordTable& params_table() {
  return record_table(json::Tag<P>{});
}

using MethodFn = std::function<DispatchOutcome(const RouteCall&, json::Value params)>;
// Reads the params record from their text and answers; none when the text does not read (the
// parsed path then answers, as it would have).
using TextMethodFn = std::function<std::optional<DispatchOutcome>(const RouteCall&, std::string_view params_text)>;
// The answer of params that do not read, or are not of the method's form.
using RefuseFn = std::function<json::Value(const RouteCall&)>;
struct BoundFamily;
}  // namespace detail

// A family registers its routes and methods here, once, from RouteModule::bind.
class RouteBinder {
 public:
  // The methods the routing table sends to the family: names beginning with `prefix`, the exact
  // `name`, or exactly the names the family registers.
  void route_prefix(std::string_view prefix);
  void route_method(std::string_view name);
  void route_own_methods();

  // The invalid-params answer of the family's methods.
  void invalid_params(RouteError error);
  // The answers of a payload whose `kind` is not the method's and of `params` not of the method's
  // form, where they differ from the invalid-params answer. A method's own invalid-params answer
  // (MethodRules::invalid) covers both.
  void kind_refusal(RouteError error);
  void form_refusal(RouteError error);

  // Where the frame loop runs every request the family takes, registered or not, unless the
  // method's rules name another lane; the loop by default.
  void lane(Lane lane);
  // Every request the family takes waits for the document lane's pending requests.
  void after_document_lane();
  // The family's requests on the read workers are answered `busy` at once while the workers are
  // full. Without it they wait for room. A shutdown waits for the answers of both.
  void read_busy(RouteError busy);
  // The family's builder of what the read workers answer a request they do not run to its answer
  // (its gate answer with the request's ids); without it the table builds that answer itself.
  void read_unavailable(ErrorResponseBuilder respond);

  // While `available` is false every method the family takes is answered `unavailable`.
  template <typename M, typename F>
  void gate(M* self, F available, RouteError unavailable) {
    set_gate([self, available] { return (self->*available)(); }, std::move(unavailable));
  }

  // `handler` is (const RouteCall&) or (const RouteCall&, P), P a record read by its table or a
  // json::Value handed on as it is.
  template <typename M, typename H>
  void method(std::string_view name, M* self, H handler, MethodRules rules = {}) {
    using Traits = detail::Handler<H>;
    if constexpr (Traits::kReads) {
      using P = typename Traits::Params;
      TextMethodFn from_text;
      if constexpr (!std::is_same_v<P, json::Value>) {
        if (rules.take_params || rules.params_only) {
          from_text = [self, handler](const RouteCall& call, std::string_view text) -> std::optional<DispatchOutcome> {
            auto read = json::from_slice<P>(text);
            if (!read.has_value()) return std::nullopt;
            return answer_of(call, (self->*handler)(call, std::move(read).value()));
          };
        }
      }
      ParamsTaken taken = ParamsTaken::value;
      ParamsRecord record;
      if constexpr (json::JsonRecord<P>) {
        taken = ParamsTaken::record;
        record = ParamsRecord{&detail::params_table<P>, &detail::default_params<P>};
      } else if constexpr (!std::is_same_v<P, json::Value>) {
        taken = ParamsTaken::kind;
      }
      add_method(name, std::move(rules), taken, record, [self, handler](const RouteCall& call, json::Value params) {
        if constexpr (std::is_same_v<P, json::Value>) {
          return answer_of(call, (self->*handler)(call, std::move(params)));
        } else {
          std::optional<P> read = call.read<P>(std::move(params));
          if (!read) return DispatchOutcome::response(call.invalid_params());
          return answer_of(call, (self->*handler)(call, std::move(*read)));
        }
      }, std::move(from_text));
    } else {
      add_method(name, std::move(rules), ParamsTaken::none, {}, [self, handler](const RouteCall& call, json::Value) {
        return answer_of(call, (self->*handler)(call));
      });
    }
  }

  // As method(), with the handler's params read by `reader`, on the frame's text too. `Shape` is
  // the record whose rules the reader keeps: it describes the params (RouteTable::method_shapes).
  // Params not of the method's form are answered by the reader's refusal too.
  template <typename Shape, typename M, typename H>
  void method_read_by(std::string_view name, M* self, H handler,
                      ParamsReader<typename detail::Handler<H>::Params> reader, MethodRules rules = {}) {
    using P = typename detail::Handler<H>::Params;
    static_assert(json::JsonRecord<Shape>, "a record's table describes the params");
    auto read = std::make_shared<const ParamsReader<P>>(std::move(reader));
    RefuseFn refuse = [read](const RouteCall& call) {
      return read->refusal ? read->refusal(call.request) : call.invalid_params();
    };
    TextMethodFn from_text;
    if (rules.take_params && read->from_text) {
      from_text = [self, handler, read](const RouteCall& call, std::string_view text) -> std::optional<DispatchOutcome> {
        std::optional<P> params = read->from_text(text);
        if (!params) return std::nullopt;
        return answer_of(call, (self->*handler)(call, std::move(*params)));
      };
    }
    add_method(
        name, std::move(rules), ParamsTaken::record, ParamsRecord{&detail::params_table<Shape>, &detail::default_params<Shape>},
        [self, handler, read, refuse](const RouteCall& call, json::Value given) {
          std::optional<P> params = read->from_value(std::move(given));
          if (!params) return DispatchOutcome::response(refuse(call));
          return answer_of(call, (self->*handler)(call, std::move(*params)));
        },
        std::move(from_text), refuse);
  }

  // What answers the names the family takes but has not registered; "unknown method" without it.
  template <typename M, typename H>
  void fallback(M* self, H handler) {
    set_fallback([self, handler](const RouteCall& call) { return answer_of(call, (self->*handler)(call)); });
  }

 private:
  friend class RouteTable;
  using MethodFn = detail::MethodFn;
  using TextMethodFn = detail::TextMethodFn;
  using RefuseFn = detail::RefuseFn;

  explicit RouteBinder(detail::BoundFamily& family) : family_(family) {}
  void set_gate(std::function<bool()> available, RouteError unavailable);
  void add_method(std::string_view name, MethodRules rules, ParamsTaken taken, ParamsRecord record, MethodFn fn,
                  TextMethodFn from_text = {}, RefuseFn refuse_form = {});
  void set_fallback(std::function<DispatchOutcome(const RouteCall&)> fn);

  detail::BoundFamily& family_;
};

// One route family. Built by its factory with the facilities it keeps; bound once.
class RouteModule {
 public:
  virtual ~RouteModule() = default;
  virtual void bind(RouteBinder& bind) = 0;
};

using RouteModulePtr = std::unique_ptr<RouteModule>;

// A family of the routing table and its factory.
struct RouteFamily {
  std::string name;
  std::function<RouteModulePtr(const RouteFacilities&)> make;
};

namespace detail {
struct BoundMethod;
struct MethodIndex;
}  // namespace detail

// The bound families in routing order.
class RouteTable final : public RequestResolver {
 public:
  RouteTable();
  RouteTable(RouteTable&&) noexcept;
  ~RouteTable();

  // Builds each family from its factory, in order, and binds it; the first clash refuses the
  // whole table with a text naming it.
  static Result<RouteTable, std::string> build(const std::vector<RouteFamily>& families,
                                               const RouteFacilities& facilities);

  // The method resolved by the index: its family (the first in routing order that takes it, even
  // one unavailable or without the name registered), the method registered under the name, and
  // how the answer reads its params. Any thread.
  ResolvedRequest resolve(std::string_view method) const override;

  // The answer of the first family that takes the method of a request as it was decoded, this
  // table its resolver (none resolved: no family's); "unknown method" when none does. What its
  // handler sees of it is made here, once, wherever it runs: the payload's tree is built from its
  // text only for an answer that reads it, with the params left as text for a method that reads
  // them from text, and handed over to one that takes them over. A method no family answers is
  // answered as text. `spool`: where a route may spool a large answer.
  DispatchOutcome answer(InboundRequest&& request, AnswerSpool* spool = nullptr) const;
  // The method names the families registered, in routing order; a family's fallback may answer
  // further names it takes.
  std::vector<std::string> method_names() const;
  // The registered methods described, in routing order.
  std::vector<MethodShape> method_shapes() const;

  // Where the frame loop runs a request whose payload `kind` is `kind` (empty when it is no text),
  // by the rules of the family that takes its method (and of the method, when registered). A
  // request for the read workers whose `kind` the method's rules refuse is run on the loop, which
  // answers it at once.
  Admission admission(const ResolvedRequest& resolved, std::string_view kind) const;
  // Whether an available family runs a method on the read workers (the host then starts them).
  bool uses_read_workers() const;

  // What the read workers answer for a request they do not run to its answer: the family's gate
  // answer when it has a gate, else the persistence failure; and its busy answer
  // (RouteBinder::read_busy), if any.
  struct ReadRefusalErrors {
    RouteError unavailable;
    std::optional<RouteError> busy;
    ErrorResponseBuilder unavailable_response = nullptr;  // none: route_error_response of `unavailable`
  };
  // None resolved: no family's (a frame decoded without this table).
  ReadRefusalErrors read_refusals(const std::optional<ResolvedRequest>& resolved) const;
  ReadRefusalErrors read_refusals(std::string_view method) const { return read_refusals(resolve(method)); }

 private:
  // The method resolved to the family and registered method at these places (kNoRoute: none).
  ResolvedRequest resolved_to(std::string_view method, std::size_t family, std::size_t bound) const;
  const detail::BoundFamily* family_at(const ResolvedRequest& resolved) const;
  const detail::BoundMethod* method_at(const ResolvedRequest& resolved) const;

  std::vector<RouteModulePtr> modules_;
  std::vector<std::unique_ptr<detail::BoundFamily>> families_;
  std::unique_ptr<detail::MethodIndex> index_;
};

}  // namespace telvo::provider_host
