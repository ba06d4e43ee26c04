// Owned Windows handles: a ScopedHandle closes its handle exactly once, when it goes or is reset,
// and moves, never copies. Its traits say what "no handle" is for one kind of handle and how that
// kind closes: kernel objects (files, pipes, processes, jobs, mutexes: CloseHandle), directory
// searches (FindClose), registry keys (RegCloseKey) and CNG's algorithm providers and hash objects
// (BCrypt). Other components give their own kinds traits here too (WinHTTP's handles). Included
// by *_win32.cpp files only.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <utility>

namespace telvo::core::win32 {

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

// Kernel objects. The calls that make them answer failure with null (CreateJobObjectW, OpenProcess,
// CreateMutexW) or with INVALID_HANDLE_VALUE (CreateFileW, CreateToolhelp32Snapshot): both count as
// none.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { ::CloseHandle(handle); }
};

// FindFirstFileExW's searches, which answer failure with INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Handle = HANDLE;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static bool is_valid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void close(Handle handle) { ::FindClose(handle); }
};

// Keys opened with RegOpenKeyExW (never the predefined roots, which are not closed).
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static void close(Handle handle) { ::RegCloseKey(handle); }
};

// Algorithm providers opened with BCryptOpenAlgorithmProvider.
struct BcryptAlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static void close(Handle handle) { ::BCryptCloseAlgorithmProvider(handle, 0); }
};

// Hash objects made by BCryptCreateHash.
struct BcryptHashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static void close(Handle handle) { ::BCryptDestroyHash(handle); }
};

using UniqueHandle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;
using RegistryKey = ScopedHandle<RegistryKeyTraits>;
using BcryptAlgorithm = ScopedHandle<BcryptAlgorithmTraits>;
using BcryptHash = ScopedHandle<BcryptHashTraits>;

}  // namespace telvo::core::win32
