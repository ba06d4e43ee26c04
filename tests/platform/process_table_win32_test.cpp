#include "platform/process_table.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>

#include "core/unicode_case.hpp"
#include "core/utf16.hpp"
#include "platform/win32_test_child.hpp"

namespace telvo::platform {
namespace {

TEST(ToolhelpProcessTableTest, ReadsThisProcessAndFindsItByName) {
  const auto table = system_process_table();
  const std::uint32_t self = ::GetCurrentProcessId();
  auto identity = table->read_process_identity(self);
  ASSERT_TRUE(identity.has_value()) << identity.error().message;
  wchar_t own[MAX_PATH];
  ::GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_EQ(identity->image_path, core::path_utf8_lossy(std::filesystem::path(own)));
  EXPECT_NE(identity->creation_time, 0u);
  auto again = table->read_process_identity(self);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(same_process(*identity, *again));

  auto entries = table->list_processes();
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  EXPECT_TRUE(std::is_sorted(entries->begin(), entries->end(), [](const auto& a, const auto& b) {
    return a.identity.process_id < b.identity.process_id;
  }));
  EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [&](const ProcessEntry& e) {
    return e.identity == *identity && e.image_name == "platform_tests.exe";
  }));

  // The names alone come from a snapshot of their own; other suites start and end processes
  // meanwhile, so only this process is sure to be in both.
  auto names = table->list_process_names();
  ASSERT_TRUE(names.has_value()) << names.error().message;
  EXPECT_NE(std::find(names->begin(), names->end(), ProcessName{identity->process_id, "platform_tests.exe"}),
            names->end());

  const std::string name = core::to_full_lower_case("PLATFORM_TESTS.EXE");
  auto found = find_running_process(*table, name);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_NE(std::find(found->begin(), found->end(), *identity), found->end());
}

TEST(ToolhelpProcessTableTest, AnEndedProcessIsNoLongerThere) {
  const auto table = system_process_table();
  std::uint32_t pid = 0;
  {
    testing::TestChild child({"sleep", "600000"});
    ASSERT_TRUE(child.started()) << child.start_error();
    pid = static_cast<std::uint32_t>(child.pid());
    auto entry = table->read_process_entry(pid);
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    EXPECT_EQ(entry->image_name, "platform_test_child.exe");
    testing::shared_job()->kill_all();
  }
  auto gone = table->read_process_identity(pid);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code, no_such_process_error().code);
}

}  // namespace
}  // namespace telvo::platform
