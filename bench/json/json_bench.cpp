// Throughput of our JSON parser and compact writer against nlohmann-json (and, where the
// rapidjson-dev headers are installed, RapidJSON's DOM parser) on the same bytes: a ~1 MiB
// frame (one compact line) and a ~4 MiB stored document (indented), both made of many small
// records. Figures are bytes of JSON text per second. The writers fill one reused output buffer
// in both arms. BM_TreeMemory: the heap a parsed tree keeps per byte of its text, for the 1 MiB
// frame and a 15 MB frame of 400,000 small objects (aim: at most 6x), beside RapidJSON's.
// BM_FrameParamsMemory: the heap of the typed-parameters path of one 15 MB request frame of
// 400,000 small objects, stage by stage as the provider holds them: the line, the frame's parsed
// tree, the params the dispatcher moves out of it for the method (params_copy_x: what moving
// left behind), and the typed record read from them; `peak_x` is the heap's high-water mark over
// the whole parse and read, counted by this program's operator new and delete, plus the line
// (aim: at most 6x); `held_x` is the stages' sum at the end, over the line.
// BM_FrameParamsTextMemory: the same frame as the provider now takes a long line: the whole line
// checked without a tree, the params kept as text (the line then let go), and the typed record
// read from that text, its list counted first; `peak_x` as above.
// BM_ParseAimAgainstRapidJson: our parse of the frame and of the document against RapidJSON's, taken
// in turn, CPU time (aim: within 1.3x each).
// A smoke run takes a 64 KiB frame, a 256 KiB document and 20,000 small objects.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_smoke.hpp"
#include "core/json_codec.hpp"
#include "core/json_parse.hpp"
#include "core/json_text_reader.hpp"
#include "core/json_value_check.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"

#ifdef TELVO_BENCH_RAPIDJSON
#include <rapidjson/document.h>
#endif

// The typed parameters of the large frame: a project path and a list of small objects.
namespace telvo_bench_json {
struct PackageEntry {
  std::string package_id;
  std::optional<std::string> version;
};
TELVO_JSON_DECLARE_RECORD(PackageEntry);
TELVO_JSON_RECORD(PackageEntry, "PackageEntry", refuse_unknown, field<&R::package_id>("packageId"),
                  field<&R::version>("version").required())
struct PackageParams {
  std::string project_path;
  std::vector<PackageEntry> packages;
};
TELVO_JSON_DECLARE_RECORD(PackageParams);
TELVO_JSON_RECORD(PackageParams, "PackageParams", refuse_unknown, field<&R::project_path>("projectPath"),
                  field<&R::packages>("packages"))

// The same read from text with the list counted before it is filled, as the provider's package
// list reads.
struct CountedPackages {
  using List = std::vector<PackageEntry>;
  static telvo::json::WriteResult write(const List& v) { return telvo::json::Codec<List>::write(v); }
  static telvo::Result<void, telvo::json::ReadError> read(telvo::json::Value& v, List& out) {
    return telvo::json::Codec<List>::read(v, out);
  }
  static telvo::Result<void, telvo::json::ReadError> read_text(telvo::json::TextIn& in, List& out) {
    return telvo::json::read_counted_array_text(in, out, [](telvo::json::TextIn& text, List& list) {
      return telvo::json::Codec<PackageEntry>::read_text(text, list.emplace_back());
    });
  }
};
struct TextPackageParams {
  std::string project_path;
  std::vector<PackageEntry> packages;
};
TELVO_JSON_DECLARE_RECORD(TextPackageParams);
TELVO_JSON_RECORD(TextPackageParams, "PackageParams", refuse_unknown, field<&R::project_path>("projectPath"),
                  field<&R::packages>("packages").with<CountedPackages>())
}  // namespace telvo_bench_json

// The heap's high-water mark over one stretch of work: while `active`, operator new and delete
// count every block with malloc's word of bookkeeping before it, as mallinfo does. Off during
// the timed benchmarks (one branch per call).
namespace heap_watch {
bool active = false;
std::int64_t current = 0;
std::int64_t peak = 0;
void start() {
  current = 0;
  peak = 0;
  active = true;
}
std::size_t stop() {
  active = false;
  return static_cast<std::size_t>(peak);
}
}  // namespace heap_watch

void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  if (heap_watch::active) {
    heap_watch::current += static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
    heap_watch::peak = std::max(heap_watch::peak, heap_watch::current);
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (p != nullptr && heap_watch::active) {
    heap_watch::current -= static_cast<std::int64_t>(malloc_usable_size(p) + sizeof(std::size_t));
  }
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using telvo::json::Array;
using telvo::json::Object;
using telvo::json::Value;

Value make_record(std::mt19937& rng, std::uint64_t i) {
  static const char* const kStates[] = {"queued", "running", "succeeded", "failed", "cancelled"};
  Object r;
  r.reserve(12);
  r.set("id", "task-" + std::to_string(100000 + i));
  r.set("state", kStates[rng() % 5]);
  r.set("progress", static_cast<double>(rng() % 10000) / 10000.0);
  r.set("attempt", static_cast<std::uint64_t>(rng() % 10));
  r.set("delta", -static_cast<std::int64_t>(rng() % 100000) - 1);
  r.set("createdAt", "2026-12-14T04:20:22.123Z");
  r.set("path", "Assets/Avatars/Outfit " + std::to_string(rng() % 500) + "/Prefabs/Body.prefab");
  r.set("note", (rng() % 4 == 0) ? Value("line one\nline \"two\"\ttabbed") : Value());
  r.set("ok", rng() % 2 == 0);
  r.set("size", static_cast<std::uint64_t>(rng()) * 97u);
  Array tags;
  for (std::uint32_t k = 0, n = rng() % 4; k < n; ++k) tags.emplace_back("tag" + std::to_string(k));
  r.set("tags", Value(std::move(tags)));
  Object scale;
  scale.set("x", 1.0 + static_cast<double>(rng() % 1000) / 997.0);
  scale.set("y", 1e-7 * static_cast<double>(rng() % 50));
  scale.set("z", 1.0);
  r.set("scale", Value(std::move(scale)));
  return Value(std::move(r));
}

Value make_records(std::size_t target_bytes, bool pretty) {
  std::mt19937 rng(42);
  Array items;
  std::size_t bytes = 0;
  for (std::uint64_t i = 0; bytes < target_bytes; ++i) {
    Value rec = make_record(rng, i);
    bytes += (pretty ? telvo::json::to_pretty_string(rec) : telvo::json::to_compact_string(rec)).size() + 2;
    items.push_back(std::move(rec));
  }
  Object root;
  root.set("id", "frame-1");
  root.set("kind", "reply");
  root.set("items", Value(std::move(items)));
  return Value(std::move(root));
}

const std::string& frame_text() {
  static const std::string text =
      telvo::json::to_compact_string(make_records(telvo::bench::smoke_or(1 << 20, 64 << 10), false));
  return text;
}

const std::string& document_text() {
  static const std::string text =
      telvo::json::to_pretty_string(make_records(telvo::bench::smoke_or(4 << 20, 256 << 10), true));
  return text;
}

void ours_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = telvo::json::parse_json_value_from_slice(text);
    if (!v.has_value()) {
      state.SkipWithError(v.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void nlohmann_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void ours_write(benchmark::State& state, const std::string& text) {
  const Value value = *telvo::json::parse_json_value_from_slice(text);
  std::size_t bytes = 0;
  // One output buffer for every iteration in both arms: a fresh 1 MiB string would measure the
  // allocator returning and refaulting pages, not the writer.
  std::string out;
  for (auto _ : state) {
    out.clear();
    telvo::json::write_json_value(value, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void nlohmann_write(benchmark::State& state, const std::string& text) {
  const nlohmann::json value = nlohmann::json::parse(text);
  std::size_t bytes = 0;
  std::string out;
  for (auto _ : state) {
    out.clear();
    nlohmann::detail::serializer<nlohmann::json> writer(
        nlohmann::detail::output_adapter<char, std::string>(out), ' ');
    writer.dump(value, false, false, 0);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

#ifdef TELVO_BENCH_RAPIDJSON
void rapidjson_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    if (document.HasParseError()) {
      state.SkipWithError("rapidjson parse error");
      return;
    }
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
void BM_Frame1MiB_Parse_RapidJson(benchmark::State& s) { rapidjson_parse(s, frame_text()); }
void BM_Document4MiB_Parse_RapidJson(benchmark::State& s) { rapidjson_parse(s, document_text()); }
BENCHMARK(BM_Frame1MiB_Parse_RapidJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document4MiB_Parse_RapidJson)->Unit(benchmark::kMillisecond);

// Our parse of each text against RapidJSON's in the same run, the two taken in turn so that a
// busy machine disturbs both alike: thread CPU time, median of the rounds (aim: within 1.3x).
double thread_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
template <typename Parse>
double cpu_ms_of(Parse&& parse) {
  const double from = thread_cpu_ms();
  parse();
  return thread_cpu_ms() - from;
}
double median_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}
void BM_ParseAimAgainstRapidJson(benchmark::State& state) {
  const int rounds = telvo::bench::smoke_or(31, 1);
  for (auto _ : state) {
    struct Arm {
      const char* name;
      const char* counter;
      const std::string* text;
    };
    for (const Arm& arm : {Arm{"1 MiB frame", "frame_x_rapidjson", &frame_text()},
                           Arm{"4 MiB document", "document_x_rapidjson", &document_text()}}) {
      const char* name = arm.name;
      const std::string* text = arm.text;
      std::vector<double> ours, theirs;
      for (int i = 0; i < rounds; ++i) {
        ours.push_back(cpu_ms_of([&] {
          auto v = telvo::json::parse_json_value_from_slice(*text);
          if (!v) state.SkipWithError("parse error");
          benchmark::DoNotOptimize(v);
        }));
        theirs.push_back(cpu_ms_of([&] {
          rapidjson::Document document;
          document.Parse(text->data(), text->size());
          benchmark::DoNotOptimize(document);
        }));
      }
      const double ratio = median_of(ours) / std::max(median_of(theirs), 1e-6);
      state.counters[arm.counter] = ratio;
      std::fprintf(stderr, "aim: parse of the %s: CPU p50 %.2f ms = %.2fx RapidJSON's (%.2f ms, this run) (aim <= 1.3x; %s)\n",
                   name, median_of(ours), ratio, median_of(theirs), ratio <= 1.3 ? "met" : "MISSED");
    }
  }
}
BENCHMARK(BM_ParseAimAgainstRapidJson)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

const int kSmallObjects = telvo::bench::smoke_or(400000, 20000);

// 400,000 small objects in one compact line, about 15 MB: a large page ingest or download batch.
const std::string& small_objects_text() {
  static const std::string text = [] {
    std::string out = "{\"items\":[";
    for (int i = 0; i < kSmallObjects; ++i) {
      if (i > 0) out += ',';
      out += "{\"id\":" + std::to_string(100000 + i) + ",\"name\":\"item-" + std::to_string(i) + "\",\"ok\":true}";
    }
    return out + "]}";
  }();
  return text;
}

// Small chunks in use plus the large blocks malloc maps on their own (a big array's storage).
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Heap held by a parsed tree of `text`, per byte of text.
double tree_ratio(const std::string& text) {
  const std::size_t before = heap_in_use();
  auto value = telvo::json::parse_json_value_from_slice(text);
  const std::size_t after = heap_in_use();
  benchmark::DoNotOptimize(value);
  return static_cast<double>(after - before) / static_cast<double>(text.size());
}

void BM_TreeMemory(benchmark::State& state) {
  const std::string& small = small_objects_text();
  const std::string& frame = frame_text();
  for (auto _ : state) {
    state.counters["ours_small_objects_x"] = tree_ratio(small);
    state.counters["ours_frame_x"] = tree_ratio(frame);
#ifdef TELVO_BENCH_RAPIDJSON
    for (const std::string* text : {&small, &frame}) {
      const std::size_t before = heap_in_use();
      auto document = std::make_unique<rapidjson::Document>();
      document->Parse(text->data(), text->size());
      const double ratio = static_cast<double>(heap_in_use() - before) / static_cast<double>(text->size());
      state.counters[text == &small ? "rapidjson_small_objects_x" : "rapidjson_frame_x"] = ratio;
    }
#endif
  }
  state.counters["small_objects_MB"] = static_cast<double>(small.size()) / 1e6;
}
BENCHMARK(BM_TreeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// One request frame line of 400,000 small objects in its params, about 15 MB.
const std::string& params_frame_text() {
  static const std::string text = [] {
    std::string out =
        R"({"frameVersion":"0.1","frameId":"m","kind":"request","payload":{"contractVersion":"0.1",)"
        R"("requestId":"r","correlationId":"c","kind":"query","method":"packages.previewInstall",)"
        R"("params":{"projectPath":"/projects/bench","packages":[)";
    for (int i = 0; i < kSmallObjects; ++i) {
      if (i > 0) out += ',';
      out += R"({"packageId":"p)" + std::to_string(100000 + i) + R"(","version":"1.0"})";
    }
    return out + "]}}}";
  }();
  return text;
}

void BM_FrameParamsMemory(benchmark::State& state) {
  const std::string& line = params_frame_text();
  const double size = static_cast<double>(line.size());
  for (auto _ : state) {
    const std::size_t start = heap_in_use();
    heap_watch::start();
    auto frame = telvo::json::parse_json_value_from_slice(line);
    if (!frame) {
      state.SkipWithError(frame.error().to_string().c_str());
      return;
    }
    const std::size_t tree = heap_in_use() - start;
    // Moved out of the frame, as the dispatcher hands a taking method its params.
    Value params = std::move(*frame->as_object().find("payload")->as_object().find("params"));
    const std::size_t copy = heap_in_use() - start - tree;
    telvo_bench_json::PackageParams record;
    auto read = telvo::json::Codec<telvo_bench_json::PackageParams>::read(params, record);
    const std::size_t all = heap_in_use() - start;
    const std::size_t peak = heap_watch::stop();
    if (!read || record.packages.size() != static_cast<std::size_t>(kSmallObjects)) {
      state.SkipWithError("the params did not read");
      return;
    }
    state.counters["tree_x"] = static_cast<double>(tree) / size;
    state.counters["params_copy_x"] = static_cast<double>(copy) / size;
    state.counters["record_x"] = static_cast<double>(all - tree - copy) / size;
    state.counters["held_x"] = (static_cast<double>(all) + size) / size;
    state.counters["peak_x"] = (static_cast<double>(peak) + size) / size;
    benchmark::DoNotOptimize(record);
  }
  state.counters["frame_MB"] = size / 1e6;
}
BENCHMARK(BM_FrameParamsMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_FrameParamsTextMemory(benchmark::State& state) {
  const std::string& line = params_frame_text();
  const double size = static_cast<double>(line.size());
  const std::string_view marker = R"("params":)";
  const std::size_t params_at = line.find(marker) + marker.size();
  for (auto _ : state) {
    const std::size_t start = heap_in_use();
    heap_watch::start();
    telvo::json::JsonTextReader reader(line, telvo::json::InputKind::ByteSlice);
    if (!telvo::json::check_value(reader)) {
      state.SkipWithError("the frame did not check");
      return;
    }
    std::string params(line, params_at, line.size() - 2 - params_at);  // up to the two closing braces
    const std::size_t text = heap_in_use() - start;
    auto record = telvo::json::from_slice<telvo_bench_json::TextPackageParams>(params);
    const std::size_t all = heap_in_use() - start;
    const std::size_t peak = heap_watch::stop();
    if (!record || record->packages.size() != static_cast<std::size_t>(kSmallObjects)) {
      state.SkipWithError("the params did not read");
      return;
    }
    state.counters["params_text_x"] = static_cast<double>(text) / size;
    state.counters["record_x"] = static_cast<double>(all - text) / size;
    state.counters["peak_x"] = (static_cast<double>(peak) + size) / size;
    benchmark::DoNotOptimize(record);
  }
  state.counters["frame_MB"] = size / 1e6;
}
BENCHMARK(BM_FrameParamsTextMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Frame1MiB_Parse_Ours(benchmark::State& s) { ours_parse(s, frame_text()); }
void BM_Frame1MiB_Parse_Nlohmann(benchmark::State& s) { nlohmann_parse(s, frame_text()); }
void BM_Frame1MiB_Write_Ours(benchmark::State& s) { ours_write(s, frame_text()); }
void BM_Frame1MiB_Write_Nlohmann(benchmark::State& s) { nlohmann_write(s, frame_text()); }
void BM_Document4MiB_Parse_Ours(benchmark::State& s) { ours_parse(s, document_text()); }
void BM_Document4MiB_Parse_Nlohmann(benchmark::State& s) { nlohmann_parse(s, document_text()); }
void BM_Document4MiB_Write_Ours(benchmark::State& s) { ours_write(s, document_text()); }
void BM_Document4MiB_Write_Nlohmann(benchmark::State& s) { nlohmann_write(s, document_text()); }

void BM_Document4MiB_WritePretty_Ours(benchmark::State& state) {
  const Value value = *telvo::json::parse_json_value_from_slice(document_text());
  std::size_t bytes = 0;
  std::string out;
  for (auto _ : state) {
    out.clear();
    telvo::json::write_json_value_pretty(value, out);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_Frame1MiB_Parse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1MiB_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1MiB_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame1MiB_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document4MiB_Parse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document4MiB_Parse_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document4MiB_Write_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document4MiB_Write_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Document4MiB_WritePretty_Ours)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
