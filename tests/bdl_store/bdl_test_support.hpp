// Shared fixtures of the library database tests: a store in a fresh temporary directory, a
// second raw connection to the same file for arranging and inspecting rows, and a valid product
// observation to vary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bdl_store/bdl_store.hpp"
#include "bdl_store/product_observations.hpp"
#include "core/sqlite.hpp"
#include "support/sqlite_text.hpp"
#include "support/temp_dir.hpp"

namespace telvo::bdl_store::test {

inline core::Connection open_raw(const std::filesystem::path& path) {
  auto db = core::Connection::open(path.string());
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error().message);
  auto connection = std::move(db).value();
  (void)connection.set_busy_timeout(std::chrono::seconds(5));
  (void)connection.exec("PRAGMA foreign_keys = ON");
  return connection;
}

inline void exec_sql(core::Connection& db, const std::string& sql) {
  auto done = db.exec(sql);
  ASSERT_TRUE(done.has_value()) << sql << ": " << done.error().message;
}

// The first column of the first row as text ("NULL" for NULL, "<no row>" without a row).
inline std::string query_text(core::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  if (!statement) return "<error: " + statement.error().message + ">";
  auto step = statement->step();
  if (!step) return "<error: " + step.error().message + ">";
  if (*step == core::Step::Done) return "<no row>";
  return telvo::testing::column_as_text(*statement, 0);
}

inline std::int64_t query_int(core::Connection& db, const std::string& sql) {
  auto statement = db.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << sql;
  EXPECT_EQ(*statement->step(), core::Step::Row) << sql;
  return *statement->read_int64(0);
}

inline std::string sha(char digit) { return "sha256:" + std::string(64, digit); }

// A valid, complete observation of booth:<native>.
inline ProductObservation observation(const std::string& native = "1001") {
  ProductObservation o;
  o.product_id = "booth:" + native;
  o.native_product_id = native;
  o.source_url = "https://booth.pm/ja/items/" + native;
  o.status = ProductStatus::Complete;
  o.title = "Product " + native;
  o.content_hash = sha('a');
  o.observed_at = "2026-01-01T00:00:00.000Z";
  o.processor_version = "catalog-sync/0.1";
  return o;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_ / "bdl" / "bdl.db";
    auto opened = open_bdl_store(path_);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    store_ = std::move(opened).value();
    raw_.emplace(open_raw(path_));
  }

  BdlStore& store() { return *store_; }
  core::Connection& raw() { return *raw_; }

  std::int64_t record(const ProductObservation& o) {
    auto revision = record_product_observation(*store_, o);
    EXPECT_TRUE(revision.has_value()) << revision.error().to_string();
    return revision.value_or(-1);
  }

  std::string text(const std::string& sql) { return query_text(*raw_, sql); }

  testing::TempDir dir_;
  std::filesystem::path path_;
  std::shared_ptr<BdlStore> store_;
  std::optional<core::Connection> raw_;  // made once the store has created the file
};

}  // namespace telvo::bdl_store::test
