// The owned handle type: each handle is closed exactly once, whoever ends up owning it, and
// closing leaves the thread's last error as the call before it set it.
#include "core/file_handle_win32.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace telvo::core::win32 {
namespace {

// Handles that are numbers, with the numbers closed recorded.
struct CountedTraits {
  using Handle = int;
  using KeptError = LastErrorKept;
  static inline std::vector<int> closed;
  static Handle none() { return -1; }
  static bool is_valid(Handle handle) { return handle >= 0; }
  static bool close(Handle handle) {
    closed.push_back(handle);
    return true;
  }
};
using Counted = ScopedHandle<CountedTraits>;

TEST(ScopedHandleWin32, ClosesEachHandleOnceWhoeverOwnsIt) {
  CountedTraits::closed.clear();
  {
    Counted first(1);
    Counted second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), 1);
    Counted third(2);
    third = std::move(second);  // 2 closes, 1 moves on
    EXPECT_EQ(CountedTraits::closed, std::vector<int>{2});
    Counted& same = third;
    third = std::move(same);  // itself: nothing closes
    Counted given_up(3);
    EXPECT_EQ(given_up.release(), 3);
    Counted reset(4);
    reset.reset(5);
    EXPECT_EQ(CountedTraits::closed, (std::vector<int>{2, 4}));
    reset.reset(5);  // the one it holds: kept, not closed and held dead
    EXPECT_EQ(CountedTraits::closed, (std::vector<int>{2, 4}));
    EXPECT_EQ(reset.get(), 5);
  }
  EXPECT_EQ(CountedTraits::closed, (std::vector<int>{2, 4, 5, 1}));
}

TEST(ScopedHandleWin32, ResetLeavesTheLastErrorAsItWasAndCloseTellsOfAFailure) {
  struct FailingTraits {
    using Handle = int;
    using KeptError = LastErrorKept;
    static Handle none() { return -1; }
    static bool is_valid(Handle handle) { return handle >= 0; }
    static bool close(Handle) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
  };
  ScopedHandle<FailingTraits> shut(3);
  EXPECT_FALSE(shut.close());  // the close's answer, and its error for the caller to read
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(shut.valid());
  {
    ScopedHandle<FailingTraits> owned(1);
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    owned.reset(2);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    ::SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(ScopedHandleWin32, KernelHandleIsClosedAndNoneValuesAreNot) {
  // The closing is seen at the pipe's other end, not by asking about the handle's value: another
  // thread may be given the same value as soon as it is closed.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  UniqueHandle reader(read_end);
  {
    UniqueHandle writer(write_end);
    UniqueHandle moved = std::move(writer);
    EXPECT_TRUE(::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, nullptr, nullptr));
  }
  EXPECT_FALSE(::PeekNamedPipe(reader.get(), nullptr, 0, nullptr, nullptr, nullptr));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(UniqueHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(UniqueHandle(nullptr).valid());
  EXPECT_FALSE(FindHandle().valid());
  EXPECT_EQ(FindHandle().get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(RegistryKey().valid());
}

}  // namespace
}  // namespace telvo::core::win32
