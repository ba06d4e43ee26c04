// The completed-downloads listing: files that are gone or have another size, ties on the
// completion time, adopted items, and a stored history that breaks the rules.
#include "bdl_store/completed_downloads.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bdl_store/download_events.hpp"
#include "support/system_limits.hpp"
#include "warehouse_test_support.hpp"

namespace telvo::bdl_store::test {
namespace {

using Kind = DownloadEventKind;

class CompletedDownloadsTest : public WarehouseTest {
 protected:
  std::string file(const std::string& name, std::size_t bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path.string();
  }
  // started, then completed at `at` with `path` and `bytes`.
  void complete(const std::string& id, const std::string& at, const std::string& path,
                std::uint64_t bytes) {
    ok(insert_download_event(raw(), event(id, Kind::Started, "2026-01-01T00:00:00.000Z")));
    DownloadEventV01 done = completed_event(id, at, path, bytes);
    done.suggested_file_name = id + ".zip";
    done.source_url = "https://booth.pm/downloadables/last-" + id;
    ok(insert_download_event(raw(), done));
  }
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& row : ok(list_completed_downloads(store()))) ids.push_back(row.download_id);
    return ids;
  }
};

TEST_F(CompletedDownloadsTest, ListsOnlyFilesStillThereWithTheReceivedSize) {
  struct Case {
    std::string id;
    std::size_t on_disk;  // bytes written; 0 writes nothing
    std::uint64_t received;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"exact", 10, 10, true},   {"short", 9, 10, false},       {"long", 11, 10, false},
      {"missing", 0, 10, false}, {"missing-zero", 0, 0, false},
  };
  for (const Case& c : cases) {
    const std::string path =
        c.on_disk > 0 ? file(c.id, c.on_disk) : (dir_ / ("absent-" + c.id)).string();
    complete(c.id, "2026-01-02T00:00:00.000Z", path, c.received);
  }
  // A directory is no file.
  complete("directory", "2026-01-02T00:00:00.000Z", dir_.path().string(), 4096);
  // A NUL character ends no path early.
  complete("nul", "2026-01-02T00:00:00.000Z", file("x", 3) + std::string(1, '\0') + "y", 3);

  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"exact"}));
  EXPECT_EQ(text("SELECT COUNT(*) FROM download_events"), "14");

  // A link to a file of the right size is not followed.
  TELVO_SKIP_WITHOUT_SYMLINKS();
  std::filesystem::create_symlink(file("target", 4), dir_ / "link");
  complete("linked", "2026-01-02T00:00:00.000Z", (dir_ / "link").string(), 4);
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"exact"}));
  EXPECT_EQ(text("SELECT COUNT(*) FROM download_events"), "16");
}

TEST_F(CompletedDownloadsTest, RowsSortByCompletionTimeThenIdWithAdoptedItems) {
  complete("b", "2026-01-03T00:00:00.000Z", file("b", 1), 1);
  complete("a", "2026-01-03T00:00:00.000Z", file("a", 1), 1);
  complete("c", "2026-01-02T00:00:00.000Z", file("c", 2), 2);
  ok(insert_download_event(raw(), event("unfinished", Kind::Started, "t")));

  const std::string first = add_item();
  const std::string second = add_item();
  add_artifact('a', 1, std::string("a"));
  add_artifact('b', 1, std::string("a"));
  add_copy(second, 'a', "1");
  add_copy(second, 'a', "2");
  add_copy(second, 'b', "3");
  add_copy(first, 'b', "1");

  const auto rows = ok(list_completed_downloads(store()));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].download_id, "c");
  EXPECT_EQ(rows[1], (CompletedDownloadRow{"a",
                                           "https://booth.pm/downloadables/last-a",
                                           "a.zip",
                                           1,
                                           "2026-01-03T00:00:00.000Z",
                                           {first, second}}));
  EXPECT_EQ(rows[2].download_id, "b");
  EXPECT_TRUE(rows[2].adopted_warehouse_item_ids.empty());
}

TEST_F(CompletedDownloadsTest, AHistoryThatBreaksTheRulesFailsTheListing) {
  complete("good", "2026-01-02T00:00:00.000Z", file("good", 1), 1);
  complete("bad", "2026-01-02T00:00:00.000Z", file("bad", 1), 1);
  ok(insert_download_event(raw(),
                           completed_event("bad", "2026-01-03T00:00:00.000Z", file("bad", 1), 1)));
  EXPECT_EQ(err(list_completed_downloads(store())),
            BdlError::corrupt_value("download_events",
                                    "download bad: Completed event is illegal here: completion "
                                    "only concludes an active or resumed transfer"));
}

}  // namespace
}  // namespace telvo::bdl_store::test
