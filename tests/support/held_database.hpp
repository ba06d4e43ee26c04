// Another program's write transaction on a SQLite database (BEGIN EXCLUSIVE), held until the
// object goes: a store's write waits its busy time-out for it, then fails busy.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "core/sqlite_file.hpp"

namespace telvo::testing {

class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& database) : db_(core::open_sqlite_file(database).value()) {
    EXPECT_TRUE(db_.exec("BEGIN EXCLUSIVE").has_value()) << "the other connection's lock";
  }
  HeldDatabase(const HeldDatabase&) = delete;
  HeldDatabase& operator=(const HeldDatabase&) = delete;
  ~HeldDatabase() { (void)db_.exec("ROLLBACK"); }

 private:
  core::Connection db_;
};

}  // namespace telvo::testing
