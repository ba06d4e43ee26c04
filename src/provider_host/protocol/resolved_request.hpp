// A request's method resolved once by the route table (provider_host/routing/route_module.hpp,
// RouteTable::resolve): the family that takes it, the method the family registered under that
// name, and how its answer reads the payload's `params`.
//
// Only a resolver makes one (RequestResolver::routed), and only the frame decoder asks the
// resolver for a frame's request: the frame carries it (InboundRequest::route) to the frame loop,
// the ordering rule of long lines (provider_host/routing/family_stores.hpp, may_answer_before), the
// lanes, the read workers and the dispatcher, which ask the table nothing further. It names the
// family and the method by their places in the table that resolved it and is valid with that table
// only. It sits below the routing floor so that the frame can carry it.
//
// Plain data once made; any thread. The table resolves on any thread (it does not change once
// built).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/hot_path.hpp"

namespace telvo::provider_host {

// The place of no family, and of no registered method.
inline constexpr std::size_t kNoRoute = static_cast<std::size_t>(-1);

class ResolvedRequest {
 public:
  // The payload's `method`; empty when it has none or it is not a text (no family takes that).
  std::string method;
  // The place, in routing order, of the first family whose routes take the method, even one
  // unavailable or without the name registered; kNoRoute when no family does.
  std::size_t family = kNoRoute;
  // The place, in that family, of the method it registered under the name; kNoRoute: the
  // family's fallback or "unknown method" answers it.
  std::size_t bound = kNoRoute;
  // The family's name, as in the family list (held by the table); none when no family takes the
  // method.
  std::optional<std::string_view> family_name;
  // The answer may read the payload's `params` (the family registered the name or has a
  // fallback), while the family is available.
  bool reads_params = false;
  // The registered method reads its params record from their text (a record read by its table,
  // taken over: MethodRules::take_params), so that a frame may hold them as text for it.
  bool reads_params_text = false;

 private:
  friend class RequestResolver;
  ResolvedRequest() = default;
};

// What resolves methods for the frame decoder: the route table.
class RequestResolver {
 public:
  virtual ResolvedRequest resolve(std::string_view method) const = 0;

 protected:
  ~RequestResolver() = default;
  // A method resolved to no family (filled in further by the resolver).
  TELVO_HOT static ResolvedRequest routed(std::string_view method) {
    ResolvedRequest out;
    out.method = std::string(method);
    return out;
  }
};

}  // namespace telvo::provider_host
