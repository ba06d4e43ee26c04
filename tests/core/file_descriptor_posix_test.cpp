// The owned descriptor and folder listing types: each is closed exactly once, whoever ends up
// owning it, and closing leaves errno as the call before it set it.
#include "core/file_descriptor_posix.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

namespace telvo::core::posix {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A fresh descriptor of its own (the read end of a pipe whose write end is closed at once).
int fresh_descriptor() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  ::close(ends[1]);
  return ends[0];
}

TEST(UniqueDescriptorPosix, ClosesEachDescriptorOnceWhoeverOwnsIt) {
  const int a = fresh_descriptor(), b = fresh_descriptor(), c = fresh_descriptor(), d = fresh_descriptor();
  ASSERT_TRUE(a >= 0 && b >= 0 && c >= 0 && d >= 0);
  {
    UniqueDescriptor first(a);
    UniqueDescriptor second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), a);
    UniqueDescriptor third(b);
    third = std::move(second);  // b closes, a moves on
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
    UniqueDescriptor& same = third;
    third = std::move(same);  // itself: nothing closes
    EXPECT_TRUE(is_open(a));
    UniqueDescriptor given_up(c);
    EXPECT_EQ(given_up.release(), c);
    EXPECT_FALSE(given_up.valid());
    UniqueDescriptor reset(d);
    reset.reset(c);
    EXPECT_FALSE(is_open(d));
    EXPECT_TRUE(is_open(c));
    reset.reset(c);  // the one it holds: kept open, not closed and held dead
    EXPECT_TRUE(is_open(c));
    EXPECT_EQ(reset.get(), c);
  }
  EXPECT_FALSE(is_open(a));
  EXPECT_FALSE(is_open(c));
}

TEST(UniqueDescriptorPosix, CloseAnswersWhatCloseAnswersAndNeverClosesTwice) {
  const int fd = fresh_descriptor();
  ASSERT_GE(fd, 0);
  UniqueDescriptor owned(fd);
  EXPECT_EQ(owned.close(), 0);
  EXPECT_FALSE(owned.valid());
  EXPECT_FALSE(is_open(fd));
  EXPECT_EQ(owned.close(), 0);  // nothing held: nothing closed
  EXPECT_EQ(UniqueDescriptor().close(), 0);

  // A number that names nothing: close reports it, and the owner holds nothing after.
  const int stale = fresh_descriptor();
  ASSERT_GE(stale, 0);
  ::close(stale);
  UniqueDescriptor dangling(stale);
  errno = 0;
  EXPECT_EQ(dangling.close(), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(dangling.valid());
}

TEST(UniqueDirectoryPosix, ClosesItsListingWhenReset) {
  UniqueDirectory listing(::opendir("/"));
  ASSERT_TRUE(listing.valid());
  const int fd = ::dirfd(listing.get());
  UniqueDirectory moved(std::move(listing));
  EXPECT_FALSE(listing.valid());
  EXPECT_TRUE(is_open(fd));
  moved.reset();
  EXPECT_FALSE(moved.valid());
  EXPECT_FALSE(is_open(fd));
  UniqueDirectory closed(::opendir("/"));
  ASSERT_TRUE(closed.valid());
  EXPECT_TRUE(closed.close());  // closedir's answer
  EXPECT_FALSE(closed.valid());
  EXPECT_TRUE(closed.close());  // nothing held
  EXPECT_FALSE(UniqueDirectory().valid());
}

// A close that fails (as closing a number already closed does) on the way out of a failed call
// leaves the call's errno for the caller to read.
TEST(UniqueDescriptorPosix, ClosingLeavesErrnoAsItWas) {
  struct FailingTraits {
    using Handle = int;
    using KeptError = ErrnoKept;
    static Handle none() { return -1; }
    static bool is_valid(Handle handle) { return handle >= 0; }
    static bool close(Handle) {
      errno = EBADF;
      return false;
    }
  };
  {
    ScopedHandle<FailingTraits> owned(1);
    errno = ENOENT;
    owned.reset(2);
    EXPECT_EQ(errno, ENOENT);
    errno = EACCES;
  }
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
}  // namespace telvo::core::posix
