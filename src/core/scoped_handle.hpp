// An owned system handle: a ScopedHandle closes its handle exactly once, when it goes or is reset,
// and moves, never copies. Its traits say what "no handle" is for one kind of handle and how that
// kind closes (Windows' kinds: core/file_handle_win32.hpp; POSIX descriptors:
// core/file_descriptor_posix.hpp). Any thread; one owner at a time.
#pragma once

#include <utility>

namespace telvo::core {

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
  // Gives the handle up without closing it.
  Handle release() { return std::exchange(handle_, Traits::none()); }
  void reset(Handle handle = Traits::none()) {
    const Handle old = std::exchange(handle_, handle);
    if (Traits::is_valid(old)) Traits::close(old);
  }

 private:
  Handle handle_ = Traits::none();
};

}  // namespace telvo::core
