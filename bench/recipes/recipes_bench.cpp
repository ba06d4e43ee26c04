// Recipes against their natural peers, seeded, one run each:
//   material_plan - the material plan of a 64-material recipe against a library of 10,000 held
//                   packages: the held rows and the owned products' download names read from
//                   SQLite, then the material resolution, the recipe load and the plan digest,
//                   against a plain SQLite program reading the same rows with the same
//                   statements. The rows are read by the plain program's own code on both sides
//                   (the library listing of the adapter refuses more than 4,096 local sources),
//                   so `resolution_share` is the part of our time spent past the rows.
//   resolve       - `recipe.resolve`'s task body over a job recipe of 500 assets naming warehouse
//                   items (one in 20 unknown, each a missing-asset evidence record), published as
//                   a draft plan, against a plain SQLite program running the same statements on
//                   an open connection (default mode, then per asset the item row, its artifact
//                   facts and each fact's mapped products) with rows read into plain structs;
//                   `ratio_all_found` is the same recipe with every item present (no evidence
//                   records); `evidence_group_ms` and `evidence_single_ms` store the 25 records of
//                   one resolution as the resolution does (one group, one folder flush) and one
//                   by one (a folder flush each), in the same run
//   share_digest  - the canonical digest of a 256 KiB shared recipe, against nlohmann-json
//                   (sorted std::map objects) dumped and hashed with core's SHA-256; `ratio`
//                   starts from the record, `ratio_value` from a value tree already built.
// Medians of alternating samples; each reports `ratio` (ours / anchor, wall time). A smoke run: 500
// held packages, 40 assets, a shared recipe of 16 KiB, one sample.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "acquisition/job_recipes/recipe_resolution.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "bench_files.hpp"
#include "bench_smoke.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/time.hpp"
#include "orchestrator/documents/ids_and_digests.hpp"
#include "orchestrator/documents/production_evidence.hpp"
#include "orchestrator/kelm_engine/engine_seams.hpp"
#include "orchestrator/kelm_engine/production_service.hpp"
#include "orchestrator/kelm_recipe/recipe_digests.hpp"
#include "orchestrator/kelm_recipe/recipe_header.hpp"
#include "orchestrator/kelm_recipe/recipe_lines.hpp"
#include "orchestrator/kelm_recipe/recipe_materials.hpp"
#include "orchestrator/kelm_recipe/saved_recipe_store.hpp"
#include "orchestrator/kelm_production_fakes.hpp"
#include "orchestrator/recipe_document_store.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = telvo::json;
namespace orch = telvo::orchestrator;
using telvo::bench::Scratch;
using telvo::bench::seconds_of;

constexpr std::uint64_t kSeed = 39;
const int kHeld = telvo::bench::smoke_or(10'000, 500);
constexpr int kMaterials = 64;
const int kSamples = telvo::bench::smoke_or(15, 1);

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "recipes bench: %s\n", what.c_str());
  std::exit(1);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string product_number(int package) { return std::to_string(100000 + package / 2); }

// ---- The library: held packages (two per BOOTH product) and each product's download names.

void exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) die(message ? message : sql);
}

void write_library(const fs::path& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) die("open " + path.string());
  exec(db,
       "CREATE TABLE held_packages(source_id TEXT PRIMARY KEY, package_name TEXT NOT NULL,"
       " sha256 TEXT NOT NULL, product_ids TEXT NOT NULL);"
       "CREATE TABLE downloadables(product_id TEXT NOT NULL, anchor_text TEXT NOT NULL);"
       "CREATE INDEX downloadables_product ON downloadables(product_id);"
       "BEGIN;");
  sqlite3_stmt* held = nullptr;
  sqlite3_stmt* names = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO held_packages VALUES(?1, ?2, ?3, ?4)", -1, &held, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO downloadables VALUES(?1, ?2)", -1, &names, nullptr);
  for (int i = 0; i < kHeld; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "s-%05d", i);
    const std::string name = "Pkg" + std::to_string(i) + ".unitypackage";
    const std::string sha = telvo::core::sha256_hex("package " + std::to_string(i));
    const std::string product = product_number(i);
    sqlite3_bind_text(held, 1, id, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(held, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(held, 3, sha.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(held, 4, product.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(held) != SQLITE_DONE) die("insert held");
    sqlite3_reset(held);
    sqlite3_bind_text(names, 1, product.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(names, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(names) != SQLITE_DONE) die("insert downloadable");
    sqlite3_reset(names);
  }
  sqlite3_finalize(held);
  sqlite3_finalize(names);
  exec(db, "COMMIT;");
  sqlite3_close(db);
}

struct LibraryRows {
  std::vector<orch::HeldPackage> held;
  orch::OwnedDownloadNames owned;
};

std::string column_text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text != nullptr ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                         : std::string();
}

// The plain program: every held row, then the download names of each product the recipe names.
LibraryRows read_library_rows(const fs::path& path, const orch::ProductionRecipe& recipe) {
  LibraryRows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("open library");
  sqlite3_stmt* held = nullptr;
  sqlite3_prepare_v2(db, "SELECT source_id, package_name, sha256, product_ids FROM held_packages ORDER BY source_id",
                     -1, &held, nullptr);
  rows.held.reserve(kHeld);
  while (sqlite3_step(held) == SQLITE_ROW) {
    orch::HeldPackage package;
    package.source_id = column_text(held, 0);
    package.package_name = column_text(held, 1);
    package.sha256 = column_text(held, 2);
    package.booth_product_ids.push_back(column_text(held, 3));
    rows.held.push_back(std::move(package));
  }
  sqlite3_finalize(held);
  sqlite3_stmt* names = nullptr;
  sqlite3_prepare_v2(db, "SELECT anchor_text FROM downloadables WHERE product_id = ?1 ORDER BY rowid", -1, &names,
                     nullptr);
  for (const orch::RecipeMaterial& material : recipe.materials) {
    if (!material.booth_product_id) continue;
    sqlite3_bind_text(names, 1, material.booth_product_id->c_str(), -1, SQLITE_TRANSIENT);
    std::vector<std::string>& list = rows.owned[*material.booth_product_id];
    list.clear();
    while (sqlite3_step(names) == SQLITE_ROW) list.push_back(column_text(names, 0));
    sqlite3_reset(names);
  }
  sqlite3_finalize(names);
  sqlite3_close(db);
  return rows;
}

// 64 materials on distinct held packages picked by the seed: half matched by digest, a quarter
// by their product with a choice, a quarter by their product and a uniquely named file.
struct BenchRecipe {
  orch::ProductionRecipe recipe;
  std::map<std::string, std::string> choices;
};

BenchRecipe make_recipe() {
  std::mt19937_64 random(kSeed);
  std::vector<int> picks(static_cast<std::size_t>(kHeld));
  for (int i = 0; i < kHeld; ++i) picks[i] = i;
  std::shuffle(picks.begin(), picks.end(), random);
  BenchRecipe out;
  orch::ProductionRecipe& recipe = out.recipe;
  recipe.format_version = "0.5";
  recipe.recipe_id = "r-bench";
  recipe.title = "Bench line";
  recipe.editor_version = orch::testing::kFakeEditorVersion;
  for (int m = 0; m < kMaterials; ++m) {
    const int package = picks[m];
    orch::RecipeMaterial material;
    material.id = "m" + std::to_string(m);
    material.package_name = "Pkg" + std::to_string(package) + ".unitypackage";
    material.sha256 = telvo::core::sha256_hex("package " + std::to_string(package));
    if (m % 2 == 1) {
      material.booth_product_id = product_number(package);
      material.sha256 = telvo::core::sha256_hex("an older release " + std::to_string(package));
      if (m % 4 == 1) out.choices[material.id] = "s-" + std::string(5 - std::to_string(package).size(), '0') +
                                                 std::to_string(package);
    }
    recipe.materials.push_back(std::move(material));
    if (m == 0) {
      recipe.avatar = {"m0", "Assets/Avatar/Avatar.prefab", {}};
    } else {
      orch::RecipeOutfit outfit;
      outfit.material_id = "m" + std::to_string(m);
      outfit.prefab_path = "Assets/Outfit" + std::to_string(m) + "/main.prefab";
      recipe.outfits.push_back(std::move(outfit));
    }
  }
  recipe.packages = {{std::string(orch::kAvatarsSdkPackageId), "3.7.0"},
                     {std::string(orch::kModularAvatarPackageId), "1.10.0"}};
  return out;
}

void BM_MaterialPlan(benchmark::State& state) {
  Scratch scratch("recipes");
  const fs::path library = scratch.root() / "library.db";
  write_library(library);
  const BenchRecipe bench = make_recipe();

  auto adapter = std::make_shared<orch::testing::FakeKelmUnityAdapter>();
  std::shared_ptr<telvo::core::Clock> clock = std::make_shared<telvo::core::SystemClock>();
  orch::KelmProductionService service(scratch.root() / "kelm-production", adapter, clock);
  auto saved = orch::save_stored_recipe_document(orch::saved_recipe_documents(orch::saved_recipe_store_of(service)),
                                                 "r-bench", json::to_value(bench.recipe).value(), 0);
  if (!saved) die("save recipe");

  std::vector<double> ours;
  std::vector<double> rows_part;
  std::vector<double> plain;
  std::size_t ready = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      double rows_seconds = 0;
      ours.push_back(seconds_of([&] {
        LibraryRows rows;
        rows_seconds = seconds_of([&] { rows = read_library_rows(library, bench.recipe); });
        auto resolved = orch::apply_recipe_material_choices(bench.recipe, rows.held, rows.owned, bench.choices);
        if (!resolved) die("resolution: " + resolved.error().message_key);
        adapter->recipe_candidates = std::move(*resolved);
        auto plan = orch::build_recipe_material_plan(service, "r-bench", bench.choices);
        if (!plan) die("plan: " + plan.error().message_key);
        ready = static_cast<std::size_t>(std::count_if(plan->materials.begin(), plan->materials.end(), [](const auto& r) {
          return r.status == orch::RecipeMaterialStatus::ready;
        }));
        benchmark::DoNotOptimize(plan->plan_digest);
      }));
      rows_part.push_back(rows_seconds);
      plain.push_back(seconds_of([&] { benchmark::DoNotOptimize(read_library_rows(library, bench.recipe)); }));
    }
  }
  state.counters["ratio"] = median(ours) / median(plain);
  state.counters["resolution_share"] = 1.0 - median(rows_part) / median(ours);
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["plain_ms"] = median(plain) * 1e3;
  state.counters["ready"] = static_cast<double>(ready);
}
BENCHMARK(BM_MaterialPlan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

const int kAssets = telvo::bench::smoke_or(500, 40);
constexpr const char* kNow = "2026-03-01T00:00:00.000Z";

// The warehouse side of the resolve arm: a migrated library database with one item per asset,
// each holding one original copy, two of them mapped to a product.
std::vector<std::string> fill_warehouse(telvo::bdl_store::BdlStore& store) {
  namespace bdl = telvo::bdl_store;
  std::vector<std::string> items;
  for (int i = 0; i < kAssets; ++i) {
    auto item = bdl::insert_warehouse_item(store, "Item " + std::to_string(i), "downloaded_material", kNow);
    if (!item) die("item: " + item.error().to_string());
    const std::string sha = telvo::core::sha256_content_hash("warehouse package " + std::to_string(i));
    const std::string name = "Item" + std::to_string(i) + ".unitypackage";
    if (!bdl::ensure_local_artifact(store, {sha, 1024 * 1024 + i, name, std::nullopt, kNow})) die("artifact");
    auto copy = bdl::insert_artifact_copy(store, item->warehouse_item_id, sha, name,
                                          "/warehouse/" + item->warehouse_item_id + "/" + name,
                                          bdl::CopyRole::Original, kNow);
    if (!copy) die("copy: " + copy.error().to_string());
    items.push_back(item->warehouse_item_id);
  }
  return items;
}

// A job recipe: one asset per item (every 20th naming an item that is not there), an instance
// per asset, and a bone attachment per instance.
json::Value job_recipe(const std::vector<std::string>& items, bool with_missing) {
  json::Array assets;
  json::Array instances;
  json::Array relations;
  for (int i = 0; i < kAssets; ++i) {
    const std::string n = std::to_string(i);
    json::Object source_ref;
    source_ref.insert("warehouseItemId", json::Value(with_missing && i % 20 == 19 ? "wi-gone-" + n : items[i]));
    source_ref.insert("role", json::Value("original"));
    json::Object asset;
    asset.insert("id", json::Value("a" + n));
    asset.insert("sourceRef", json::Value(std::move(source_ref)));
    assets.emplace_back(std::move(asset));
    json::Object instance;
    instance.insert("id", json::Value("i" + n));
    instance.insert("assetId", json::Value("a" + n));
    instances.emplace_back(std::move(instance));
    json::Object relation;
    relation.insert("id", json::Value("rel" + n));
    relation.insert("kind", json::Value(i == 0 ? "set_object_active" : "attach_to_bone"));
    relation.insert("assetInstanceId", json::Value("i" + n));
    relation.insert("bone", json::Value("Hips/Spine/Chest"));
    relations.emplace_back(std::move(relation));
  }
  json::Object target;
  target.insert("avatarInstanceId", json::Value("i0"));
  json::Object recipe;
  recipe.insert("recipeId", json::Value("jr-bench"));
  recipe.insert("title", json::Value("Bench job recipe"));
  recipe.insert("assets", json::Value(std::move(assets)));
  recipe.insert("instances", json::Value(std::move(instances)));
  recipe.insert("relations", json::Value(std::move(relations)));
  recipe.insert("target", json::Value(std::move(target)));
  return json::Value(std::move(recipe));
}

struct PlainFact {
  std::string relative_path;
  std::string sha256;
  std::string state;
  std::int64_t size = 0;
  std::string role;
  std::vector<std::string> products;
};

// The plain program of the resolve arm: the same statements, prepared once on an open
// connection; gives the number of items found.
class PlainWarehouse {
 public:
  explicit PlainWarehouse(const fs::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) die("open warehouse");
    prepare(&mode_, "SELECT value FROM bdl_meta WHERE key = ?1");
    prepare(&item_,
            "SELECT warehouse_item_id, display_name, folder_name, kind, artifact_mode, created_at "
            "FROM warehouse_items WHERE warehouse_item_id = ?1");
    prepare(&facts_,
            "SELECT c.relative_path, c.artifact_sha256, a.inspection_state, a.size_bytes, a.suggested_file_name, "
            "a.inspected_at, a.rejection_reason, c.role FROM artifact_copies c "
            "JOIN local_artifacts a ON a.artifact_sha256 = c.artifact_sha256 "
            "WHERE c.warehouse_item_id = ?1 ORDER BY c.relative_path");
    prepare(&products_, "SELECT product_id FROM artifact_mappings WHERE artifact_sha256 = ?1 ORDER BY product_id");
  }
  ~PlainWarehouse() {
    for (sqlite3_stmt* s : {mode_, item_, facts_, products_}) sqlite3_finalize(s);
    sqlite3_close(db_);
  }
  PlainWarehouse(const PlainWarehouse&) = delete;
  PlainWarehouse& operator=(const PlainWarehouse&) = delete;

  std::size_t resolve(const std::vector<std::string>& item_ids) {
    sqlite3_bind_text(mode_, 1, "warehouse_global_default_mode", -1, SQLITE_STATIC);
    std::string mode;
    if (sqlite3_step(mode_) == SQLITE_ROW) mode = column_text(mode_, 0);
    sqlite3_reset(mode_);
    std::size_t found = 0;
    for (const std::string& id : item_ids) {
      sqlite3_bind_text(item_, 1, id.c_str(), -1, SQLITE_STATIC);
      const bool present = sqlite3_step(item_) == SQLITE_ROW;
      std::string kind = present ? column_text(item_, 3) : std::string();
      sqlite3_reset(item_);
      if (!present) continue;
      std::vector<PlainFact> facts;
      sqlite3_bind_text(facts_, 1, id.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(facts_) == SQLITE_ROW) {
        PlainFact fact{column_text(facts_, 0), column_text(facts_, 1), column_text(facts_, 2),
                       sqlite3_column_int64(facts_, 3), column_text(facts_, 7), {}};
        sqlite3_bind_text(products_, 1, fact.sha256.c_str(), -1, SQLITE_STATIC);
        while (sqlite3_step(products_) == SQLITE_ROW) fact.products.push_back(column_text(products_, 0));
        sqlite3_reset(products_);
        facts.push_back(std::move(fact));
      }
      sqlite3_reset(facts_);
      found += facts.empty() ? 0 : 1;
    }
    return found;
  }

 private:
  void prepare(sqlite3_stmt** statement, const char* sql) {
    if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* mode_ = nullptr;
  sqlite3_stmt* item_ = nullptr;
  sqlite3_stmt* facts_ = nullptr;
  sqlite3_stmt* products_ = nullptr;
};

void BM_Resolve(benchmark::State& state) {
  Scratch scratch("recipe-resolve");
  const fs::path db_path = scratch.root() / "bdl.db";
  auto opened = telvo::bdl_store::open_bdl_store(db_path);
  if (!opened) die("library: " + opened.error().to_string());
  const std::vector<std::string> items = fill_warehouse(**opened);
  const json::Value recipe = job_recipe(items, true);
  std::vector<std::string> named;
  for (const json::Value& asset : recipe.get("assets")->as_array()) {
    named.push_back(asset.get("sourceRef")->get("warehouseItemId")->as_string());
  }

  auto clock = std::make_shared<telvo::core::SystemClock>();
  telvo::acquisition::RecipeResolveServices services;
  services.library = *opened;
  services.recipes = {scratch.root() / "production" / "recipes", [clock] { return clock->now_timestamp(); }};
  services.plans = {scratch.root() / "production" / "plans", {}};
  services.evidence = {scratch.root() / "production" / "evidence", {}};
  services.clock = clock;
  if (!orch::save_stored_recipe_document(services.recipes, "jr-bench", recipe, 0)) die("save job recipe");
  if (!orch::save_stored_recipe_document(services.recipes, "jr-found", job_recipe(items, false), 0)) die("save");
  PlainWarehouse plain_store(db_path);

  std::vector<double> ours;
  std::vector<double> ours_found;
  std::vector<double> plain;
  std::vector<double> evidence_group;
  std::vector<double> evidence_single;
  const orch::JobDocumentStore grouped{scratch.root() / "evidence-group", {}};
  const orch::JobDocumentStore single{scratch.root() / "evidence-single", {}};
  auto missing_records = [&clock] {
    std::vector<orch::ProductionEvidenceV01> records;
    for (int i = 0; i < kAssets / 20; ++i) {
      records.push_back(orch::new_production_evidence(orch::new_uuid_v7_text(), orch::ProductionEvidenceKind::missing_asset,
                                                      {"warehouse:wi-gone-" + std::to_string(i), {}},
                                                      clock->now_timestamp(), "no entry", {"lr-bench", {}}));
    }
    return records;
  };
  std::uint64_t missing = 0;
  std::size_t found = 0;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      const auto group_records = missing_records();
      evidence_group.push_back(seconds_of([&] {
        for (const auto& stored : orch::store_production_evidence(grouped, group_records)) {
          if (!stored) die("evidence group");
        }
      }));
      const auto single_records = missing_records();
      evidence_single.push_back(seconds_of([&] {
        for (const auto& record : single_records) {
          if (!orch::store_production_evidence(single, record)) die("evidence");
        }
      }));
      ours.push_back(seconds_of([&] {
        auto result = telvo::acquisition::resolve_recipe_to_draft_plan(services, "jr-bench", "corr-bench");
        if (!result) die("resolve: " + result.error().code);
        missing = result->get("missingCount")->as_unsigned();
      }));
      ours_found.push_back(seconds_of([&] {
        if (!telvo::acquisition::resolve_recipe_to_draft_plan(services, "jr-found", "corr-bench")) die("resolve");
      }));
      plain.push_back(seconds_of([&] { found = plain_store.resolve(named); }));
    }
  }
  state.counters["ratio"] = median(ours) / median(plain);
  // Every asset found: no evidence records, only the plan published.
  state.counters["ratio_all_found"] = median(ours_found) / median(plain);
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["plain_ms"] = median(plain) * 1e3;
  state.counters["missing"] = static_cast<double>(missing);
  state.counters["found"] = static_cast<double>(found);
  state.counters["evidence_group_ms"] = median(evidence_group) * 1e3;
  state.counters["evidence_single_ms"] = median(evidence_single) * 1e3;
}
BENCHMARK(BM_Resolve)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A shared recipe of about 256 KiB: 64 materials with statements and the fits of 63 outfits.
orch::SharedRecipe big_shared_recipe() {
  orch::SharedRecipe shared;
  shared.format_version = "0.5";
  shared.recipe = make_recipe().recipe;
  for (const orch::RecipeMaterial& material : shared.recipe.materials) {
    if (material.booth_product_id) {
      shared.sources[material.id] = orch::BoothRecipeSource{*material.booth_product_id, std::string("Shop")};
    } else {
      shared.sources[material.id] = std::string("gumroad:") + material.id;
    }
  }
  orch::RecipeAdjustments adjustments;
  adjustments.sdk_fixes = {"fix-a", "fix-b"};
  std::mt19937_64 random(kSeed);
  std::uniform_real_distribution<double> offset(-0.05, 0.05);
  int object = 0;
  const std::size_t size = telvo::bench::smoke_or<std::size_t>(256 * 1024, 16 * 1024);
  while (json::to_compact_string(json::to_value(shared).value()).size() < size) {
    const int outfit = 1 + object % (kMaterials - 1);
    if (adjustments.fits.size() < static_cast<std::size_t>(outfit)) {
      adjustments.fits.push_back({"m" + std::to_string(outfit), {}});
    }
    adjustments.fits[outfit - 1].objects.push_back({"Armature/Hips/Spine/Bone" + std::to_string(object),
                                                    {offset(random), offset(random), offset(random)},
                                                    {0, 0, 0, 1},
                                                    {1, 1, 1}});
    shared.recipe.adjustments = adjustments;
    object += 1;
  }
  return shared;
}

void BM_ShareDigest(benchmark::State& state) {
  const orch::SharedRecipe shared = big_shared_recipe();
  const json::Value value = json::to_value(shared).value();
  const std::string canonical = orch::write_canonical_json(value);
  const nlohmann::json peer = nlohmann::json::parse(canonical);
  std::vector<double> ours;
  std::vector<double> ours_value;
  std::vector<double> anchor;
  for (auto _ : state) {
    for (int i = 0; i < kSamples * 2; ++i) {
      ours.push_back(seconds_of([&] { benchmark::DoNotOptimize(orch::compute_shared_recipe_digest(shared)); }));
      ours_value.push_back(seconds_of([&] { benchmark::DoNotOptimize(orch::digest_json_value(value)); }));
      anchor.push_back(seconds_of([&] { benchmark::DoNotOptimize(telvo::core::sha256_hex(peer.dump())); }));
    }
  }
  state.counters["ratio"] = median(ours) / median(anchor);
  state.counters["ratio_value"] = median(ours_value) / median(anchor);
  state.counters["ours_ms"] = median(ours) * 1e3;
  state.counters["anchor_ms"] = median(anchor) * 1e3;
  state.counters["bytes"] = static_cast<double>(canonical.size());
  // 1 when nlohmann's text is byte for byte the canonical text (the two spell numbers alike).
  state.counters["same_text"] = peer.dump() == canonical ? 1 : 0;
}
BENCHMARK(BM_ShareDigest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
