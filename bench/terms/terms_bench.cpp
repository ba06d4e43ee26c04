// Terms of use, two workloads, each against its anchor in the same run:
//   PDFs     - text extraction and VN3 parsing of 200 generated terms PDFs, beside poppler's bare
//              page-text extraction of the same files;
//   checkUse - the terms.checkUse handler for 500 products of a 20,000-product library (2,000 of
//              them with a parsed VN3 document), beside a plain SQLite program reading the same
//              rows (snapshot, sources, document and items) into plain structs.
// Our arms report `ratio` (ours / anchor, thread CPU time over as many iterations of each). A smoke
// run: 10 PDFs, one product of a 40-product library.
#include <benchmark/benchmark.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "formats/pdf_text.hpp"
#include "acquisition/terms/terms_evaluation.hpp"
#include "acquisition/terms_test_support.hpp"
#include "acquisition/terms/vn3_terms_parser.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/product_observations.hpp"
#include "bdl_store/terms.hpp"
#include "library_db/library_generator.hpp"
#include "orchestrator/kelm_production/json_text_forms.hpp"

namespace {

namespace acq = telvo::acquisition;
namespace bdl = telvo::bdl_store;

// Thread CPU time: the ratio stays meaningful on a shared, loaded machine.
std::chrono::nanoseconds cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

template <typename F>
void report_ratio(benchmark::State& state, std::chrono::nanoseconds ours, F&& anchor) {
  const auto n = state.iterations();
  const auto start = cpu_now();
  for (benchmark::IterationCount i = 0; i < n; ++i) anchor();
  const auto theirs = cpu_now() - start;
  const double per = 1e6 * static_cast<double>(n);
  state.counters["anchor_ms"] = static_cast<double>(theirs.count()) / per;
  state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(theirs.count());
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "terms bench: %s\n", what.c_str());
  std::exit(1);
}

std::string sha_of(const std::string& bytes) {
  return telvo::orchestrator::hex_lower(telvo::orchestrator::sha256_digest_bytes(bytes));
}

// The i-th generated terms text: the plain permission everywhere but a few letters that take other
// wordings of the vocabulary, some letters omitted, a special note on every fifth.
acq::test::TermsTextSpec spec_of(std::size_t i) {
  static const std::vector<std::string> wordings = [] {
    std::vector<std::string> ascii;
    for (const auto& choice : acq::test::vocabulary().values) {
      bool plain = true;
      for (char c : choice.text) plain = plain && static_cast<unsigned char>(c) < 0x80;
      if (plain) ascii.push_back(choice.text);
    }
    return ascii;
  }();
  acq::test::TermsTextSpec spec;
  for (std::size_t k = 0; k < 4; ++k) {
    spec.choices[static_cast<char>('A' + (i * 7 + k * 5) % 23)] = wordings[(i + k) % wordings.size()];
  }
  if (i % 3 == 0) spec.omitted.insert(static_cast<char>('A' + i % 23));
  if (i % 5 == 0) spec.special_note = "Contact the author before commercial use " + std::to_string(i);
  return spec;
}

// ---- PDFs -------------------------------------------------------------------------------------

struct Pdf {
  std::string bytes;
  std::string sha256;
};

const std::vector<Pdf>& pdfs() {
  static const std::vector<Pdf> files = [] {
    std::vector<Pdf> out;
    for (std::size_t i = 0; i < telvo::bench::smoke_or<std::size_t>(200, 10); ++i) {
      Pdf pdf;
      pdf.bytes = acq::test::make_pdf(acq::test::make_terms_lines(spec_of(i)));
      pdf.sha256 = sha_of(pdf.bytes);
      out.push_back(std::move(pdf));
    }
    return out;
  }();
  return files;
}

void ignore_poppler_message(const std::string&, void*) {}

std::size_t poppler_bare(const std::vector<Pdf>& files) {
  std::size_t chars = 0;
  for (const Pdf& pdf : files) {
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(pdf.bytes.data(), static_cast<int>(pdf.bytes.size())));
    if (!document) die("poppler could not open a generated PDF");
    for (int p = 0; p < document->pages(); ++p) {
      std::unique_ptr<poppler::page> page(document->create_page(p));
      poppler::byte_array utf8 = page->text().to_utf8();
      chars += utf8.size();
    }
  }
  return chars;
}

std::size_t ours_parsed(const std::vector<Pdf>& files) {
  const auto& vocabulary = acq::test::vocabulary();
  std::size_t parsed = 0;
  for (const Pdf& pdf : files) {
    auto text = telvo::formats::extract_pdf_text(pdf.bytes);
    if (!text) die("a generated PDF did not extract");
    bdl::TermsDocument document = acq::parse_vn3_terms_text(*text, pdf.sha256, vocabulary);
    parsed += document.status == "parsed" ? 1 : 0;
  }
  return parsed;
}

void BM_Pdfs_Ours(benchmark::State& state) {
  poppler::set_debug_error_function(&ignore_poppler_message, nullptr);
  const auto& files = pdfs();
  state.counters["parsed"] = static_cast<double>(ours_parsed(files));
  const auto start = cpu_now();
  for (auto _ : state) benchmark::DoNotOptimize(ours_parsed(files));
  const auto ours = cpu_now() - start;
  report_ratio(state, ours, [&] { benchmark::DoNotOptimize(poppler_bare(files)); });
}

void BM_Pdfs_PopplerBare(benchmark::State& state) {
  poppler::set_debug_error_function(&ignore_poppler_message, nullptr);
  const auto& files = pdfs();
  for (auto _ : state) benchmark::DoNotOptimize(poppler_bare(files));
}

// ---- checkUse ----------------------------------------------------------------------------------

const std::size_t kProducts = telvo::bench::smoke_or<std::size_t>(20'000, 40);
const std::size_t kWithTerms = kProducts / 10;  // every tenth product
const std::size_t kChecked = kWithTerms / 4;    // every fourth of those

struct Library {
  std::filesystem::path dir;
  std::shared_ptr<bdl::BdlStore> store;
  std::vector<std::string> checked;
};

Library* g_library = nullptr;  // set once built, for the clean-up at exit

Library& library() {
  static Library lib = [] {
    Library l;
    l.dir = std::filesystem::temp_directory_path() / ("telvo-terms-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(l.dir);
    std::filesystem::create_directories(l.dir);
    auto opened = bdl::open_bdl_store(l.dir / "bdl.db");
    if (!opened) die(opened.error().to_string());
    l.store = std::move(*opened);
    const auto sync = telvo::bench::generate_library(kProducts, 20260314, "2026-01-01T00:00:00.000Z");
    std::vector<std::string> ids;
    for (const auto& observation : sync.observations) {
      auto recorded = bdl::record_product_observation(*l.store, observation);
      if (!recorded) die(recorded.error().to_string());
      if (ids.empty() || ids.back() != observation.product_id) ids.push_back(observation.product_id);
    }
    // Twenty distinct documents, shared out over the products' sources.
    std::vector<bdl::TermsDocument> documents;
    for (std::size_t d = 0; d < 20; ++d) {
      const std::string text = acq::test::make_terms_text(spec_of(d));
      documents.push_back(acq::parse_vn3_terms_text(text, sha_of(text), acq::test::vocabulary()));
    }
    for (std::size_t i = 0; i < kWithTerms && i * 10 < ids.size(); ++i) {
      const std::string& product = ids[i * 10];
      const std::string file_id = "file" + std::to_string(i);
      bdl::TermsLink link{"drive:" + file_id, "drive", "https://drive.google.com/file/d/" + file_id + "/view", file_id};
      auto linked = bdl::record_product_terms_links(*l.store, product, {link}, "2026-01-02T00:00:00.000Z");
      if (!linked) die(linked.error().to_string());
      auto stored = bdl::store_terms_fetch_result(*l.store, link.source_id, "parsed", "2026-01-02T00:00:01.000Z",
                                                  std::nullopt, documents[i % documents.size()]);
      if (!stored) die(stored.error().to_string());
      if (i % 4 == 0 && l.checked.size() < kChecked) l.checked.push_back(product);
    }
    return l;
  }();
  g_library = &lib;
  return lib;
}

// The plain program: prepared statements over the same database file, rows copied into structs.
struct PlainItem {
  std::string item, term_key, value, raw_text;
  std::optional<std::string> condition, summary_raw_text;
};
struct PlainSource {
  std::string source_id, source_kind, source_url, status;
  std::optional<std::string> google_file_id, fetched_at, problem, sha256, parser_version;
  std::string doc_status, hashtags, warnings;
  std::optional<std::string> generator_version, vn3_version, language, special_note;
  std::vector<PlainItem> items;
};
struct PlainProduct {
  std::optional<std::string> observed_at, problem;
  std::vector<PlainSource> sources;
};

std::optional<std::string> opt_text(sqlite3_stmt* s, int i) {
  if (sqlite3_column_type(s, i) == SQLITE_NULL) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}
std::string text(sqlite3_stmt* s, int i) { return opt_text(s, i).value_or(std::string()); }

class PlainTerms {
 public:
  explicit PlainTerms(const std::filesystem::path& db) {
    if (sqlite3_open_v2(db.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("plain open");
    snapshot_ = prepare("SELECT observed_at,problem FROM product_terms_snapshots WHERE product_id=?1");
    sources_ = prepare(
        "SELECT s.source_id,s.source_kind,s.source_url,s.google_file_id,s.status,s.fetched_at,s.problem,"
        "s.sha256,s.parser_version FROM product_terms_sources p JOIN terms_sources s USING(source_id) "
        "WHERE p.product_id=?1 ORDER BY s.source_id");
    document_ = prepare(
        "SELECT status,generator_version,vn3_version,language,special_note,hashtags,warnings "
        "FROM vn3_documents WHERE source_id=?1 AND sha256=?2 AND parser_version=?3");
    items_ = prepare(
        "SELECT item,term_key,value,condition,raw_text,summary_raw_text FROM vn3_document_items "
        "WHERE source_id=?1 AND sha256=?2 AND parser_version=?3 ORDER BY item");
  }
  ~PlainTerms() {
    for (sqlite3_stmt* s : {snapshot_, sources_, document_, items_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  PlainTerms(const PlainTerms&) = delete;
  PlainTerms& operator=(const PlainTerms&) = delete;

  PlainProduct read(const std::string& product_id) {
    PlainProduct p;
    bind(snapshot_, {product_id});
    if (sqlite3_step(snapshot_) == SQLITE_ROW) {
      p.observed_at = opt_text(snapshot_, 0);
      p.problem = opt_text(snapshot_, 1);
    }
    bind(sources_, {product_id});
    while (sqlite3_step(sources_) == SQLITE_ROW) {
      PlainSource s;
      s.source_id = text(sources_, 0);
      s.source_kind = text(sources_, 1);
      s.source_url = text(sources_, 2);
      s.google_file_id = opt_text(sources_, 3);
      s.status = text(sources_, 4);
      s.fetched_at = opt_text(sources_, 5);
      s.problem = opt_text(sources_, 6);
      s.sha256 = opt_text(sources_, 7);
      s.parser_version = opt_text(sources_, 8);
      p.sources.push_back(std::move(s));
    }
    for (PlainSource& s : p.sources) {
      if (!s.sha256 || !s.parser_version) continue;
      bind(document_, {s.source_id, *s.sha256, *s.parser_version});
      if (sqlite3_step(document_) != SQLITE_ROW) continue;
      s.doc_status = text(document_, 0);
      s.generator_version = opt_text(document_, 1);
      s.vn3_version = opt_text(document_, 2);
      s.language = opt_text(document_, 3);
      s.special_note = opt_text(document_, 4);
      s.hashtags = text(document_, 5);
      s.warnings = text(document_, 6);
      bind(items_, {s.source_id, *s.sha256, *s.parser_version});
      while (sqlite3_step(items_) == SQLITE_ROW) {
        s.items.push_back({text(items_, 0), text(items_, 1), text(items_, 2), text(items_, 4), opt_text(items_, 3),
                           opt_text(items_, 5)});
      }
    }
    return p;
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
    return s;
  }
  static void bind(sqlite3_stmt* s, std::initializer_list<std::string> values) {
    sqlite3_reset(s);
    int i = 1;
    for (const std::string& v : values) sqlite3_bind_text(s, i++, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* snapshot_ = nullptr;
  sqlite3_stmt* sources_ = nullptr;
  sqlite3_stmt* document_ = nullptr;
  sqlite3_stmt* items_ = nullptr;
};

std::size_t plain_read(PlainTerms& plain, const std::vector<std::string>& products) {
  std::size_t items = 0;
  for (const std::string& id : products) {
    PlainProduct p = plain.read(id);
    for (const PlainSource& s : p.sources) items += s.items.size();
  }
  return items;
}

void BM_CheckUse_Ours(benchmark::State& state) {
  Library& lib = library();
  PlainTerms plain(lib.dir / "bdl.db");
  state.counters["products"] = static_cast<double>(lib.checked.size());
  const auto start = cpu_now();
  for (auto _ : state) {
    auto check = acq::handle_terms_check_use(*lib.store, "vrchat_personal", lib.checked);
    if (!check) state.SkipWithError("checkUse failed");
    benchmark::DoNotOptimize(check);
  }
  const auto ours = cpu_now() - start;
  report_ratio(state, ours, [&] { benchmark::DoNotOptimize(plain_read(plain, lib.checked)); });
}

void BM_CheckUse_PlainSqlite(benchmark::State& state) {
  Library& lib = library();
  PlainTerms plain(lib.dir / "bdl.db");
  for (auto _ : state) benchmark::DoNotOptimize(plain_read(plain, lib.checked));
}

BENCHMARK(BM_Pdfs_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pdfs_PopplerBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUse_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckUse_PlainSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (g_library) {
    g_library->store.reset();
    std::filesystem::remove_all(g_library->dir);
  }
  return 0;
}
