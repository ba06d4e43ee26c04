// Routing a request frame: the host's route table finding a method's family by its index, over
// every registered method and some names no family takes; decoding a request frame with its
// method resolved (its payload checked and kept as text, no tree built); and the tree its handler
// gets, built from that text.
// The families are bound without their parts, as the host binds them before its services exist.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "provider_host/protocol/frame_protocol.hpp"
#include "provider_host/routing/route_facilities.hpp"
#include "provider_host/routing/route_families.hpp"
#include "provider_host/routing/route_module.hpp"

namespace {

namespace host = telvo::provider_host;

const host::RouteTable& host_routes() {
  static const host::RouteTable table = host::RouteTable::build(host::route_families(), host::RouteFacilities{}).value();
  return table;
}

// Every registered method, then as many names no family takes.
std::vector<std::string> method_mix() {
  std::vector<std::string> names = host_routes().method_names();
  const std::size_t registered = names.size();
  for (std::size_t i = 0; i < registered; ++i) names.push_back("bench.unknown" + std::to_string(i));
  return names;
}

void BM_ResolveMethod_Index(benchmark::State& state) {
  const std::vector<std::string> names = method_mix();
  for (auto _ : state) {
    for (const std::string& name : names) benchmark::DoNotOptimize(host_routes().resolve(name).family);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * names.size()));
}

const std::string kUnknownFrame =
    R"({"frameVersion":"0.1","frameId":"b","kind":"request","payload":{"contractVersion":"0.1","requestId":"r",)"
    R"("correlationId":"c","kind":"query","method":"bench.unknown","params":{"projectPath":"/p","packages":)"
    R"([{"packageId":"a","version":"1.0"},{"packageId":"b","version":null}]}}})";

void BM_DecodeUnknownRequest_Resolved(benchmark::State& state) {
  for (auto _ : state) {
    auto frame = host::decode_inbound_frame(kUnknownFrame, {.resolver = &host_routes()});
    benchmark::DoNotOptimize(frame->request->route->family);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_RequestPayloadTree(benchmark::State& state) {
  const auto frame = host::decode_inbound_frame(kUnknownFrame);
  for (auto _ : state) {
    auto payload = host::request_payload_tree(*frame->request);
    benchmark::DoNotOptimize(payload.is_object());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

BENCHMARK(BM_ResolveMethod_Index)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeUnknownRequest_Resolved)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_RequestPayloadTree)->Unit(benchmark::kNanosecond);

}  // namespace
