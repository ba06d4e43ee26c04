// Owned POSIX descriptors and folder listings: a UniqueDescriptor is a ScopedHandle
// (core/scoped_handle.hpp) of a descriptor, closed exactly once, when it goes, is reset or is
// closed; negative numbers are none. A UniqueDirectory owns an opendir/fdopendir listing the same
// way (closedir), none being null. Linux frees a descriptor even when close fails (EINTR too), so a
// close is never tried again; a close through either owner leaves errno as it was. No tool for a
// child between fork and exec, which keeps to raw calls. Included by *_posix.cpp files and
// Linux-only programs only.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include "core/scoped_handle.hpp"

namespace telvo::core::posix {

using core::ErrnoKept;

struct DescriptorTraits {
  using Handle = int;
  using KeptError = ErrnoKept;
  static Handle none() { return -1; }
  static bool is_valid(Handle descriptor) { return descriptor >= 0; }
  static bool close(Handle descriptor) { return ::close(descriptor) == 0; }
};

class UniqueDescriptor : public ScopedHandle<DescriptorTraits> {
 public:
  using ScopedHandle::ScopedHandle;

  // Closes now and answers what close answers: 0, or -1 with errno set. Closing nothing is 0.
  int close() noexcept {
    const int descriptor = release();
    return descriptor >= 0 ? ::close(descriptor) : 0;
  }
};

struct DirectoryTraits {
  using Handle = DIR*;
  using KeptError = ErrnoKept;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle listing) { return listing != nullptr; }
  static bool close(Handle listing) { return ::closedir(listing) == 0; }
};

using UniqueDirectory = ScopedHandle<DirectoryTraits>;

}  // namespace telvo::core::posix
