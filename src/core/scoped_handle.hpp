// An owned system handle: a ScopedHandle closes its handle exactly once, when it goes or is reset,
// and moves, never copies. Its traits say what "no handle" is for one kind of handle, how that
// kind closes and which error report of the system a close must leave as it found it
// (`KeptError`: saved when made, put back when it goes), so that closing a handle on the way out
// of a failed call never changes the error the caller reads next, as Chromium's ScopedHandle
// keeps the last error over its Set() (Windows' kinds: core/file_handle_win32.hpp; POSIX
// descriptors and folder listings: core/file_descriptor_posix.hpp). Any thread; one owner at a
// time.
#pragma once

#include <cerrno>
#include <utility>

namespace telvo::core {

// errno as it was when this was made, put back when it goes: the KeptError of descriptors.
class ErrnoKept {
 public:
  ErrnoKept() = default;
  ErrnoKept(const ErrnoKept&) = delete;
  ErrnoKept& operator=(const ErrnoKept&) = delete;
  ~ErrnoKept() { errno = saved_; }

 private:
  int saved_ = errno;
};

template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  ScopedHandle() = default;
  explicit ScopedHandle(Handle handle) noexcept : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }

  bool valid() const { return Traits::is_valid(handle_); }
  Handle get() const { return handle_; }
  // Gives the handle up without closing it: the caller owns it from then on.
  [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::none()); }
  // Closes the handle held, if any, and holds `handle`; the system's error report is as before.
  // Given the handle it already holds, it keeps it open (as Chromium's Set does): closing it would
  // leave this owner holding a dead value that its next reset closes a second time.
  void reset(Handle handle = Traits::none()) {
    if (handle == handle_) return;
    const Handle old = std::exchange(handle_, handle);
    if (Traits::is_valid(old)) {
      const typename Traits::KeptError kept;
      (void)Traits::close(old);
    }
  }
  // Closes the handle held now and answers whether the system closed it (true when none was held);
  // the system's error report is what the close left, for the caller to read.
  bool close() {
    const Handle old = release();
    return !Traits::is_valid(old) || Traits::close(old);
  }

 private:
  Handle handle_ = Traits::none();
};

}  // namespace telvo::core
