// The folder import on Windows: an entry of the source that the Win32 path cannot reach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "acquisition/warehouse/warehouse_import.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "zip_test_support.hpp"

namespace telvo::acquisition::test {
namespace {

namespace fs = std::filesystem;

class DeviceNameClock final : public core::Clock {
 public:
  std::string now_timestamp() const override { return "2026-03-02T00:00:00.000Z"; }
};

using WarehouseImportWin32Test = ArchiveStoreFixture;

// A file named like a device ("CON", made through the "\\?\" form) has no metadata that its Win32
// path reaches: like any entry whose metadata cannot be read it fails the whole import before an
// item is made, and the failure names the entry.
TEST_F(WarehouseImportWin32Test, AnEntryThatCannotBeReadFailsTheImportByItsName) {
  const fs::path source = dir_ / "Device Names";
  fs::create_directories(source);
  write_bytes(source / "a.unitypackage", "a");
  const fs::path device_named = source / "CON";
  const fs::path verbatim(L"\\\\?\\" + device_named.native());
  { std::ofstream(verbatim, std::ios::binary) << "x"; }
  if (!core::link_status(verbatim)) GTEST_SKIP() << "this system makes no file named CON";
  // The temporary folder's removal reaches the file by its Win32 path too: it goes here.
  struct Removal {
    fs::path path;
    ~Removal() { (void)core::remove_file(path); }
  } removal{verbatim};
  if (core::link_status(device_named)) GTEST_SKIP() << "this system reads the file CON through its Win32 path";

  DeviceNameClock clock;
  ImportContext context;
  context.warehouse_root = root_;
  context.store = store_.get();
  context.clock = &clock;
  const std::string items_before = query("SELECT count(*) FROM warehouse_items");
  const auto result = intake_import_source(context, source, true, false, {}, {});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, WarehouseImportErrc::Io);
  // The folder is walked in its canonical form, which names the entry.
  const fs::path named = core::canonical_path(source).value() / "CON";
  const std::string reason = format_import_error(result.error());
  EXPECT_EQ(reason.rfind("warehouse import failed: " + path_text(named) + ": ", 0), 0u) << reason;
  EXPECT_EQ(query("SELECT count(*) FROM warehouse_items"), items_before);
}

}  // namespace
}  // namespace telvo::acquisition::test
