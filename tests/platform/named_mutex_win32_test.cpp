#include "platform/named_mutex.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <thread>

#include "platform/win32_test_child.hpp"

namespace telvo::platform {
namespace {

using testing::TestChild;

std::string unique_name(const char* what) {
  return std::string("Local\\TELVO.Test.") + what + "." + std::to_string(::GetCurrentProcessId());
}

TEST(NamedMutexWin32Test, TryFormIsBusyWhileAnotherProcessHoldsIt) {
  const std::string name = unique_name("busy");
  TestChild holder({"mutex", name});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  ASSERT_EQ(holder.read_line(), "held");
  auto busy = NamedMutexGuard::try_acquire(name);
  ASSERT_TRUE(busy.has_value()) << busy.error().message;
  EXPECT_FALSE(busy->has_value());
  EXPECT_EQ(holder.finish(), 0);  // releases it

  auto taken = NamedMutexGuard::try_acquire(name);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->has_value());
}

TEST(NamedMutexWin32Test, AnAbandonedMutexAnswersBusyOnceAndIsFreeAfterwards) {
  // The holding thread ends without releasing it (its guard lives on): the mutex is abandoned.
  const std::string name = unique_name("abandoned");
  std::optional<NamedMutexGuard> left_behind;
  std::thread([&] {
    auto guard = NamedMutexGuard::try_acquire(name);
    if (guard && guard->has_value()) left_behind.emplace(std::move(**guard));
  }).join();
  ASSERT_TRUE(left_behind.has_value());
  auto abandoned = NamedMutexGuard::try_acquire(name);
  ASSERT_TRUE(abandoned.has_value());
  EXPECT_FALSE(abandoned->has_value());
  auto taken = NamedMutexGuard::try_acquire(name);
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->has_value());
}

TEST(NamedMutexWin32Test, AHolderThatEndsWithoutReleasingFreesTheMutex) {
  // Windows reports the mutex abandoned once (busy), Wine releases it outright: either way it is
  // free by the second try and never an error.
  const std::string name = unique_name("ended");
  TestChild holder({"mutex-abandon", name});
  ASSERT_TRUE(holder.started()) << holder.start_error();
  ASSERT_EQ(holder.read_line(), "held");
  EXPECT_EQ(holder.finish(), 0);
  auto first = NamedMutexGuard::try_acquire(name);
  ASSERT_TRUE(first.has_value());
  if (!first->has_value()) {
    auto second = NamedMutexGuard::try_acquire(name);
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(second->has_value());
  }
}

TEST(NamedMutexWin32Test, HeldGuardKeepsOtherThreadsAndProcessesOut) {
  const std::string name = unique_name("held");
  auto guard = NamedMutexGuard::acquire(name);
  ASSERT_TRUE(guard.has_value()) << guard.error().message;
  bool other_thread_got_it = true;
  std::thread([&] {
    auto other = NamedMutexGuard::try_acquire(name);
    other_thread_got_it = !other || other->has_value();
  }).join();
  EXPECT_FALSE(other_thread_got_it);
  TestChild waiter({"mutex", name});
  ASSERT_TRUE(waiter.started()) << waiter.start_error();
  { NamedMutexGuard released = std::move(*guard); }
  EXPECT_EQ(waiter.read_line(), "held");  // its wait ended when the guard went
  EXPECT_EQ(waiter.finish(), 0);
}

TEST(NamedMutexWin32Test, BadNameIsAnError) {
  // A backslash names a namespace: an unknown one cannot be created.
  auto refused = NamedMutexGuard::try_acquire("NoSuchNamespace\\TELVO.Test");
  EXPECT_FALSE(refused.has_value());
}

}  // namespace
}  // namespace telvo::platform
