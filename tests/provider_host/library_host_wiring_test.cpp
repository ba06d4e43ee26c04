// How the host wires the library's maintenance to library downloads: one copy-writes lock for
// both, the reconcile follow-up of the event pumps proving stored copies into the proof map that
// the library views read, and the proofs read back when the next host starts.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "acquisition/library_download_service.hpp"
#include "acquisition/library_maintenance.hpp"
#include "acquisition/library_product_files.hpp"
#include "bdl_store/bdl_store.hpp"
#include "bdl_store/local_artifacts.hpp"
#include "bdl_store/managed_library_files.hpp"
#include "bdl_store/product_downloadables.hpp"
#include "bdl_store/product_observations.hpp"
#include "bdl_store/warehouse_operations.hpp"
#include "core/sha256.hpp"
#include "provider_host/host.hpp"
#include "support/temp_dir.hpp"

namespace telvo::provider_host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The runtime keeps ended tasks in its table: idle means every task there has ended.
bool all_ended(const std::vector<orchestrator::RuntimeTaskStatus>& tasks) {
  for (const auto& task : tasks) {
    if (!orchestrator::is_terminal_state(task.state)) return false;
  }
  return true;
}

constexpr const char* kAt = "2026-01-01T00:00:00.000Z";

class LibraryHostWiringTest : public ::testing::Test {
 protected:
  HostInputs inputs() {
    HostInputs in;
    in.task_database = dir.path() / "data" / "tasks.db";
    in.bdl_store = library;
    in.warehouse = WarehouseSettings{root};
    return in;
  }
  StartedHost start() {
    auto started = start_host(inputs());
    EXPECT_TRUE(started.has_value());
    return std::move(started).value();
  }
  static void wait_idle(ProviderHost& host) {
    for (int i = 0; i < 2000; ++i) {
      auto active = host.runtimes.acquisition->list_active_runtime_tasks();
      if (active.has_value() && all_ended(*active)) return;
      std::this_thread::sleep_for(5ms);
    }
    std::string still;
    auto active = host.runtimes.acquisition->list_active_runtime_tasks();
    if (active.has_value()) {
      for (const auto& task : *active) {
        still += task.task_id + ":" + std::string(orchestrator::task_state_name(task.state)) + " ";
      }
    }
    ADD_FAILURE() << "the acquisition runtime did not become idle: " << still;
  }
  static acquisition::ProofMap proofs(ProviderHost& host) {
    return *host.acquisition.maintenance_locks->library_checks.lock_or_fatal();
  }

  // A downloaded library file of booth:1 and an imported copy of the same content elsewhere in
  // the warehouse; returns the imported copy's id.
  std::string downloaded_and_imported_copy() {
    bdl_store::ProductObservation o;
    o.product_id = "booth:1";
    o.native_product_id = "1";
    o.source_url = "https://booth.pm/ja/items/1";
    o.status = bdl_store::ProductStatus::Complete;
    o.title = "Product 1";
    o.content_hash = "sha256:" + std::string(64, 'a');
    o.observed_at = kAt;
    o.processor_version = "catalog-sync/0.1";
    EXPECT_TRUE(bdl_store::record_product_observation(*library, o).has_value());
    EXPECT_TRUE(bdl_store::upsert_product_downloadables(*library, "booth:1", {{42, "L.zip"}}, kAt, std::nullopt,
                                                        std::nullopt)
                    .has_value());
    const std::string content = "library";
    const std::string sha = core::sha256_content_hash(content);
    EXPECT_TRUE(bdl_store::ensure_local_artifact(*library, {sha, 7, std::nullopt, std::nullopt, kAt}).has_value());
    fs::create_directories(root / "whi-00000000000000aa");
    std::ofstream(root / "whi-00000000000000aa" / "L.zip") << content;
    EXPECT_TRUE(bdl_store::bind_new_managed_library_file(*library, {"whi-00000000000000aa", "L.zip", "L.zip",
                                                                     (root / "whi-00000000000000aa/L.zip").string(),
                                                                     sha, "dl-1", kAt, 42})
                    .has_value());
    auto item = bdl_store::insert_warehouse_item(*library, "Imported", "imported_material", kAt);
    EXPECT_TRUE(item.has_value());
    fs::create_directories(root / item->warehouse_item_id);
    std::ofstream(root / item->warehouse_item_id / "L.zip") << content;
    auto copy = bdl_store::insert_artifact_copy(*library, item->warehouse_item_id, sha, "L.zip",
                                                (root / item->warehouse_item_id / "L.zip").string(),
                                                bdl_store::CopyRole::Original, kAt);
    EXPECT_TRUE(copy.has_value());
    return copy ? copy->copy_id : "";
  }

  telvo::testing::TempDir dir;
  fs::path root = dir.path() / "warehouse";
  std::shared_ptr<bdl_store::BdlStore> library =
      bdl_store::open_bdl_store(dir.path() / "data" / "bdl" / "bdl.db").value();
};

TEST_F(LibraryHostWiringTest, DownloadsAndMaintenanceShareOneCopyWritesLock) {
  StartedHost started = start();
  ProviderHost& host = *started.host;
  ASSERT_TRUE(host.acquisition.maintenance);
  EXPECT_EQ(host.acquisition.maintenance->locks, host.acquisition.maintenance_locks.get());
  EXPECT_EQ(host.acquisition.maintenance_locks->copy_writes.shared(), host.library_downloads->copy_writes);
  // While a download holds it, maintenance cannot take it.
  std::unique_lock<acquisition::CopyWritesLock> held(*host.library_downloads->copy_writes);
  EXPECT_FALSE(host.library_downloads->copy_writes->try_lock_for(10ms));
  held.unlock();
  auto guard = host.acquisition.maintenance_locks->copy_writes.lock();
  EXPECT_TRUE(guard.has_value());
}

TEST_F(LibraryHostWiringTest, ReconcileFollowUpProvesCopiesSeenByViewsAndAfterRestart) {
  const std::string copy_id = downloaded_and_imported_copy();
  {
    StartedHost started = start();
    ProviderHost& host = *started.host;
    EXPECT_TRUE(proofs(host).empty());
    host.acquisition_follow_ups->handle_library_reconcile_sources("sync:run-1");
    wait_idle(host);
    const acquisition::ProofMap map = proofs(host);
    ASSERT_EQ(map.count(copy_id), 1u);
    EXPECT_EQ(map.at(copy_id).outcome, "present");
    // The product's copy set attributes the imported copy by its proved content.
    auto copies = acquisition::product_copy_ids(*library, root, host.acquisition.maintenance_locks->library_checks,
                                                "booth:1");
    ASSERT_TRUE(copies.has_value()) << copies.error();
    EXPECT_EQ(copies->count(copy_id), 1u);
  }
  StartedHost again = start();
  const acquisition::ProofMap reloaded = proofs(*again.host);
  ASSERT_EQ(reloaded.count(copy_id), 1u);
  EXPECT_EQ(reloaded.at(copy_id).outcome, "present");
}

}  // namespace
}  // namespace telvo::provider_host
