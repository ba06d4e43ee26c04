#include "library_generator.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>

namespace telvo::bench {

namespace {

constexpr std::array<std::string_view, 24> kSentences = {
    "アバター向けの衣装です。",
    "このモデルはVRChatでの使用を想定して調整されています。",
    "ご購入前に必ず利用規約をご確認ください。",
    "マテリアルとテクスチャを同梱しています。",
    "改変の際は元データのバックアップを取ってから作業してください。",
    "商用利用については規約の記載に従ってください。",
    "ボーンとウェイトは設定済みです。",
    "揺れものの設定を含みます。PhysBoneに対応しています。",
    "シェーダーはlilToonを推奨します。",
    "Modular Avatarを使って簡単に着せ替えができます。",
    "同梱物：unitypackage、テクスチャ（PSD）、説明書（PDF）。",
    "不具合がありましたらショップまでお問い合わせください。",
    "対応アバター：桔梗、セレスティア、マヌカ、ルーシュ。",
    "ポリゴン数は約二万です。",
    "色違いのテクスチャを五種類ご用意しました。",
    "アップデートで新しいバリエーションを追加する予定です。",
    "本商品はデータ販売のみとなります。",
    "導入方法は説明書をご覧ください。",
    "表情やポーズの調整にも対応しています。",
    "ぜひ撮影や交流でお使いください。",
    "Quest版には対応しておりません。",
    "二次配布は禁止です。",
    "クレジット表記は任意です。",
    "ご不明な点はお気軽にどうぞ。",
};

constexpr std::array<std::string_view, 10> kNouns = {
    "ワンピース", "パーカー", "ブーツ", "髪型",   "アクセサリー",
    "制服",       "水着",     "ドレス", "ネイル", "しっぽ",
};

std::string hex64(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 64; ++i) out += kHex[rng() & 0xf];
  return out;
}

std::string description(std::mt19937_64& rng) {
  const std::size_t target = 2048 + rng() % 2049;
  std::string text;
  while (text.size() < target) {
    text += kSentences[rng() % kSentences.size()];
    if (rng() % 5 == 0) text += "\n";
  }
  return text;
}

}  // namespace

LibrarySync generate_library(std::size_t products, std::uint64_t seed,
                             const std::string& observed_at) {
  std::mt19937_64 rng(seed);
  LibrarySync sync;
  sync.products = products;
  std::vector<bdl_store::ProductObservation> second_library;

  std::vector<std::uint64_t> natives(products);
  for (std::size_t i = 0; i < products; ++i) natives[i] = 1'000'000 + i * 7;
  std::shuffle(natives.begin(), natives.end(), rng);

  for (std::size_t i = 0; i < products; ++i) {
    bdl_store::ProductObservation o;
    o.native_product_id = std::to_string(natives[i]);
    o.product_id = "booth:" + o.native_product_id;
    o.source_url = "https://booth.pm/ja/items/" + o.native_product_id;
    o.final_url = o.source_url;
    o.status = bdl_store::ProductStatus::Complete;
    o.source_locale = "ja";
    const bool lacks_facts = rng() % 10 < 3;
    if (!lacks_facts) {
      o.source_category = "3Dモデル";
      o.shop_url = "https://shop" + std::to_string(i % 500) + ".booth.pm/";
      o.source_published_at = "2025-06-01T00:00:00.000Z";
    }
    o.shop_name = "ショップ " + std::to_string(i % 500);
    std::string title = "【VRChat想定】" + std::string(kNouns[rng() % kNouns.size()]);
    if (rng() % 3 == 0) title += " for Avatar";
    o.title = title + " #" + std::to_string(i);
    o.description = description(rng);
    const int availability = static_cast<int>(rng() % 3);
    if (availability == 0) o.availability = "https://schema.org/InStock";
    if (availability == 1) o.availability = "https://schema.org/SoldOut";
    const int price = 500 + static_cast<int>(rng() % 50) * 100;
    o.price_amount = std::to_string(price);
    o.price_currency = "JPY";
    for (int k = 0; k < 6; ++k) {
      o.image_urls.push_back("https://booth.pximg.net/c/620x620/" + o.native_product_id + "_" +
                             std::to_string(k) + ".jpg");
    }
    for (int k = 0; k < 3; ++k) {
      bdl_store::ObservedSubproduct sub;
      sub.variation_id = std::to_string(natives[i] * 10 + static_cast<std::uint64_t>(k));
      sub.name = std::string(kNouns[(i + static_cast<std::size_t>(k)) % kNouns.size()]) +
                 " カラー" + std::to_string(k + 1);
      sub.price_amount = std::to_string(price + k * 500);
      sub.price_currency = "JPY";
      sub.availability = "https://schema.org/InStock";
      o.subproducts.push_back(std::move(sub));
    }
    o.content_hash = "sha256:" + hex64(rng);
    o.observed_at = observed_at;
    o.run_id = "sync-1";
    o.processor_version = "catalog-sync/0.1";
    const int roll = static_cast<int>(rng() % 100);
    o.library_type = roll < 60 ? "bought" : roll < 85 ? "gifts" : "free_downloads";
    if (rng() % 10 == 0) {
      bdl_store::ProductObservation other = o;
      other.library_type = *o.library_type == "gifts" ? "bought" : "gifts";
      second_library.push_back(std::move(other));
    }
    sync.observations.push_back(std::move(o));
  }
  for (auto& o : second_library) sync.observations.push_back(std::move(o));
  return sync;
}

}  // namespace telvo::bench

// ---- the large warehouse ----------------------------------------------------------------------

namespace telvo::bench {

namespace {

class Loader {
 public:
  explicit Loader(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) fail("open");
    sqlite3_busy_timeout(db_, 5000);
    exec("PRAGMA foreign_keys = ON");
    exec("BEGIN IMMEDIATE");
  }
  ~Loader() {
    for (auto& entry : statements_) sqlite3_finalize(entry.second);
    sqlite3_close(db_);
  }
  void commit() { exec("COMMIT"); }

  // Runs `sql` (prepared once) with the values in order; nullopt binds NULL.
  using Value = std::optional<std::string>;
  void run(const char* sql, std::initializer_list<Value> values) {
    sqlite3_stmt*& s = statements_[sql];
    if (s == nullptr && sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) fail(sql);
    sqlite3_reset(s);
    int i = 1;
    for (const Value& v : values) {
      if (v) {
        sqlite3_bind_text(s, i, v->data(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(s, i);
      }
      ++i;
    }
    if (sqlite3_step(s) != SQLITE_DONE) fail(sql);
  }

 private:
  void exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
  }
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db_));
  }
  sqlite3* db_ = nullptr;
  std::map<const char*, sqlite3_stmt*> statements_;
};

std::string hex_id(const char* prefix, std::size_t width, std::uint64_t n) {
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%s%0*llx", prefix, static_cast<int>(width),
                static_cast<unsigned long long>(n));
  return buffer;
}

// Artifact identities by kind: 1 originals of downloads, 2 members, 3 generated, 4 imported.
std::string artifact(int kind, std::size_t n) {
  return hex_id("sha256:", 64, (static_cast<std::uint64_t>(kind) << 40) + n);
}

std::string at(std::uint64_t seconds) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "2026-01-%02lluT%02llu:%02llu:%02llu.000Z",
                static_cast<unsigned long long>(1 + seconds / 86400 % 28),
                static_cast<unsigned long long>(seconds / 3600 % 24),
                static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60));
  return buffer;
}

std::string product(std::size_t n, const WarehouseShape& shape) {
  return "booth:" + std::to_string(9'000'000 + n % shape.products);
}

constexpr const char* kEvent =
    "INSERT INTO download_events (download_id, attempt, kind, source_url, url_chain, "
    "suggested_file_name, stored_path, expected_bytes, received_bytes, resumable, occurred_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, CAST(?8 AS INTEGER), CAST(?9 AS INTEGER), 1, ?10)";

// One download's history; returns whether it completed.
std::size_t load_history(Loader& load, std::mt19937_64& rng, std::size_t i,
                         const std::string& files_dir, bool write_files, std::size_t& files) {
  const std::string id = bench_download_id(i);
  const std::string url = "https://booth.pm/downloadables/" + std::to_string(i + 1);
  const int roll = static_cast<int>(rng() % 100);
  const bool redirected = roll >= 85 && roll < 92;
  const std::string source = redirected ? "https://booth.pm/library/" + std::to_string(i) : url;
  const Loader::Value chain =
      redirected ? Loader::Value("[\"" + url + "\",\"https://cdn.booth.pm/f/" + id + "\"]")
                 : std::nullopt;
  const std::uint64_t bytes = 1 + rng() % 64;
  const std::string path = files_dir + "/" + id + ".zip";
  std::uint64_t t = i * 60;
  std::size_t events = 0;
  auto emit = [&](int attempt, const char* kind, Loader::Value stored, Loader::Value received) {
    load.run(kEvent, {id, std::to_string(attempt), std::string(kind), source, chain,
                      id + ".zip", stored, std::to_string(bytes), received, at(t++)});
    ++events;
  };
  auto progress = [&](int attempt, int count) {
    for (int k = 1; k <= count; ++k) {
      emit(attempt, "progress", std::nullopt, std::to_string(bytes * k / (count + 1)));
    }
  };
  emit(1, "started", std::nullopt, std::string("0"));
  if (roll >= 80 && roll < 85) {  // a second attempt
    progress(1, 4);
    emit(1, "interrupted", std::nullopt, std::nullopt);
    emit(2, "started", std::nullopt, std::string("0"));
    progress(2, 4);
  } else {
    progress(1, 10);
  }
  const int attempt = roll >= 80 && roll < 85 ? 2 : 1;
  if (roll >= 92 && roll < 96) {
    emit(attempt, "failed", std::nullopt, std::nullopt);
  } else if (roll < 96) {
    emit(attempt, "completed", path, std::to_string(bytes));
    const int disk = static_cast<int>(rng() % 100);  // 3% short, 2% missing
    if (write_files && disk >= 2) {
      std::ofstream(path, std::ios::binary) << std::string(disk < 5 ? bytes - 1 : bytes, 'x');
      ++files;
    }
  }
  return events;
}

}  // namespace

WarehouseShape scaled_shape(WarehouseShape shape, double f) {
  for (std::size_t* count : {&shape.managed_items, &shape.expanded_archives, &shape.generated_packages,
                             &shape.imported_items, &shape.adopted_items, &shape.downloads, &shape.products,
                             &shape.dependency_observations}) {
    *count = std::max<std::size_t>(1, static_cast<std::size_t>(static_cast<double>(*count) * f + 0.5));
  }
  return shape;
}

std::string bench_download_id(std::size_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "dl-%06zu", index);
  return buffer;
}

WarehouseLoad load_warehouse_workload(const std::string& db_path, const WarehouseShape& shape,
                                      std::uint64_t seed, const std::string& files_dir,
                                      bool write_files) {
  std::mt19937_64 rng(seed);
  Loader load(db_path);
  WarehouseLoad loaded;
  const std::string t0 = "2026-01-01T00:00:00.000Z";

  for (std::size_t p = 0; p < shape.products; ++p) {
    const std::string id = product(p, shape);
    load.run("INSERT OR IGNORE INTO products (product_id, native_product_id, source_url, status, "
             "content_hash, observed_at, processor_version, library_type) "
             "VALUES (?1, ?2, ?3, 'complete', ?4, ?5, 'bench', 'bought')",
             {id, id.substr(6), "https://booth.pm/ja/items/" + id.substr(6), artifact(9, p), t0});
  }
  for (std::size_t i = 0; i < shape.downloads; ++i) {
    load.run("INSERT INTO product_downloadables (downloadable_id, product_id, anchor_text, "
             "first_seen_at, last_seen_at, library_type) VALUES (CAST(?1 AS INTEGER), ?2, ?3, ?4, "
             "?4, 'bought')",
             {std::to_string(i + 1), product(i, shape), bench_download_id(i) + ".zip", t0});
    loaded.events += load_history(load, rng, i, files_dir, write_files, loaded.completed_files);
  }

  auto add_item = [&](const std::string& id, const char* kind) {
    load.run("INSERT INTO warehouse_items (warehouse_item_id, display_name, folder_name, kind, "
             "created_at) VALUES (?1, ?2, ?1, ?3, ?4)",
             {id, "Item " + id.substr(4), std::string(kind), t0});
    ++loaded.items;
  };
  auto add_artifact = [&](const std::string& sha, Loader::Value download_id) {
    load.run("INSERT INTO local_artifacts (artifact_sha256, size_bytes, inspection_state, "
             "download_id, first_seen_at) VALUES (?1, 64, 'inspected', ?2, ?3)",
             {sha, download_id, t0});
  };
  auto add_copy = [&](const std::string& copy, const std::string& item, const std::string& sha,
                      const std::string& relative, const char* role) {
    load.run("INSERT INTO artifact_copies (copy_id, artifact_sha256, warehouse_item_id, "
             "relative_path, stored_path, role, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
             {copy, sha, item, relative, "/warehouse/" + item + "/" + relative, std::string(role),
              t0});
    ++loaded.copies;
  };
  auto map_to_product = [&](const std::string& sha, std::size_t n) {
    load.run("INSERT OR IGNORE INTO artifact_mappings (artifact_sha256, product_id, channel, "
             "mapped_at) VALUES (?1, ?2, 'download', ?3)",
             {sha, product(n, shape), t0});
  };

  // Item ids interleave the kinds so that the warehouse order mixes them.
  std::uint64_t next_item = 0;
  for (std::size_t i = 0; i < shape.managed_items; ++i) {
    const std::string item = hex_id("whi-", 16, next_item++ * 7919 % 1'000'003);
    const std::string copy = "cpy-" + item;
    const std::string sha = artifact(1, i);
    add_item(item, "downloaded_material");
    add_artifact(sha, bench_download_id(i));
    add_copy(copy, item, sha, "file.zip", "original");
    map_to_product(sha, i);
    load.run("INSERT INTO managed_library_files (downloadable_id, copy_id, download_id, bound_at) "
             "VALUES (CAST(?1 AS INTEGER), ?2, ?3, ?4)",
             {std::to_string(i + 1), copy, bench_download_id(i), t0});
    if (i < shape.expanded_archives) {
      for (std::size_t m = 0; m < shape.members_per_archive; ++m) {
        const std::size_t n = i * shape.members_per_archive + m;
        const std::string member_copy = "cpy-zip-" + std::to_string(i) + "-" + std::to_string(m);
        const std::string member_path = "member-" + std::to_string(m) + ".txt";
        add_artifact(artifact(2, n), std::nullopt);
        add_copy(member_copy, item, artifact(2, n), "file/" + member_path, "original");
        load.run("INSERT INTO archive_members (copy_id, parent_copy_id, parent_sha256, "
                 "member_path) VALUES (?1, ?2, ?3, ?4)",
                 {member_copy, copy, sha, member_path});
      }
      load.run("INSERT INTO archive_expansions (parent_copy_id, parent_sha256, state, "
               "updated_at) VALUES (?1, ?2, 'expanded', ?3)",
               {copy, sha, t0});
    }
    if (i >= shape.managed_items - shape.generated_packages) {
      add_artifact(artifact(3, i), std::nullopt);
      add_copy("cpy-gen-" + std::to_string(i), item, artifact(3, i), "vpm/package.zip",
               "generated_vpm");
    }
  }
  for (std::size_t i = 0; i < shape.imported_items; ++i) {
    const std::string item = hex_id("whi-", 16, next_item++ * 7919 % 1'000'003);
    add_item(item, "imported_material");
    add_artifact(artifact(4, i), std::nullopt);
    add_copy("cpy-imp-" + std::to_string(i), item, artifact(4, i), "material.unitypackage",
             "original");
  }
  for (std::size_t i = 0; i < shape.adopted_items; ++i) {
    const std::size_t download = shape.managed_items + i;
    const std::string item = hex_id("whi-", 16, next_item++ * 7919 % 1'000'003);
    add_item(item, "downloaded_material");
    add_artifact(artifact(1, download), bench_download_id(download));
    add_copy("cpy-ado-" + std::to_string(i), item, artifact(1, download), "file.zip", "original");
    map_to_product(artifact(1, download), download);
  }

  static constexpr std::array<const char*, 4> kKinds = {"shader", "tool_package", "avatar_base",
                                                        "other"};
  static constexpr std::array<const char*, 5> kSpans = {"body", "subproduct_name", "image",
                                                        "title", "description_link"};
  static constexpr std::array<const char*, 6> kMethods = {"explicit_heading", "bullet", "one_line",
                                                          "prose", "title", "link"};
  for (std::size_t i = 0; i < shape.dependency_observations; ++i) {
    const bool resolved = rng() % 10 < 3;
    const std::size_t target = rng() % shape.products;
    load.run("INSERT INTO dependency_observations (product_id, dep_kind, dep_name, raw_quote, "
             "source_span, resolved_ref_product_id, resolution_evidence, extraction_method, "
             "extracted_by, observed_at, processor_version) "
             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'deps/1', ?9, '1')",
             {product(rng() % shape.products, shape), std::string(kKinds[rng() % 4]),
              "lilToon " + std::to_string(i % 300), "必須：lilToon 1.8 以上",
              std::string(kSpans[rng() % 5]),
              resolved ? Loader::Value(product(target, shape)) : std::nullopt,
              resolved ? Loader::Value("[{\"linkText\":\"lilToon\",\"linkUrl\":\"https://"
                                       "booth.pm/ja/items/" +
                                       std::to_string(9'000'000 + target) +
                                       "\",\"span\":\"description_link\",\"note\":null}]")
                       : std::nullopt,
              std::string(kMethods[rng() % 6]), t0});
  }
  load.commit();
  return loaded;
}

}  // namespace telvo::bench
