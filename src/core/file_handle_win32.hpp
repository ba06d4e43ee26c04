// Owned Windows handles: ScopedHandle (core/scoped_handle.hpp) with the traits of each kind, what
// "no handle" is for it and how it closes: kernel objects (files, pipes, processes, jobs, mutexes:
// CloseHandle), directory searches (FindClose), registry keys (RegCloseKey) and CNG's algorithm
// providers and hash objects (BCrypt). A close leaves the thread's last error as it was
// (LastErrorKept). Other components give their own kinds traits here too (WinHTTP's handles).
// Included by *_win32.cpp files only.
#pragma once

#include <io.h>
#include "core/windows_api_win32.hpp"
#include <bcrypt.h>

#include "core/scoped_handle.hpp"

namespace telvo::core::win32 {

using core::ScopedHandle;

// The thread's last error (GetLastError) as it was when this was made, put back when it goes.
class LastErrorKept {
 public:
  LastErrorKept() = default;
  LastErrorKept(const LastErrorKept&) = delete;
  LastErrorKept& operator=(const LastErrorKept&) = delete;
  ~LastErrorKept() { ::SetLastError(saved_); }

 private:
  DWORD saved_ = ::GetLastError();
};

// Kernel objects. The calls that make them answer failure with null (CreateJobObjectW, OpenProcess,
// CreateMutexW) or with INVALID_HANDLE_VALUE (CreateFileW, CreateToolhelp32Snapshot): both count as
// none.
struct KernelHandleTraits {
  using Handle = HANDLE;
  using KeptError = LastErrorKept;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static bool close(Handle handle) { return ::CloseHandle(handle) != FALSE; }
};

// FindFirstFileExW's searches, which answer failure with INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Handle = HANDLE;
  using KeptError = LastErrorKept;
  static Handle none() { return INVALID_HANDLE_VALUE; }
  static bool is_valid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static bool close(Handle handle) { return ::FindClose(handle) != FALSE; }
};

// Keys opened with RegOpenKeyExW (never the predefined roots, which are not closed).
struct RegistryKeyTraits {
  using Handle = HKEY;
  using KeptError = LastErrorKept;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static bool close(Handle handle) { return ::RegCloseKey(handle) == ERROR_SUCCESS; }
};

// Algorithm providers opened with BCryptOpenAlgorithmProvider.
struct BcryptAlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  using KeptError = LastErrorKept;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static bool close(Handle handle) { return BCRYPT_SUCCESS(::BCryptCloseAlgorithmProvider(handle, 0)); }
};

// Hash objects made by BCryptCreateHash.
struct BcryptHashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  using KeptError = LastErrorKept;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static bool close(Handle handle) { return BCRYPT_SUCCESS(::BCryptDestroyHash(handle)); }
};

// The handle behind a C runtime descriptor, still owned by the descriptor; null for a negative
// one, which the runtime is never asked about.
inline HANDLE handle_of_descriptor(int descriptor) {
  return descriptor < 0 ? nullptr : reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

using UniqueHandle = ScopedHandle<KernelHandleTraits>;
using FindHandle = ScopedHandle<FindHandleTraits>;
using RegistryKey = ScopedHandle<RegistryKeyTraits>;
using BcryptAlgorithm = ScopedHandle<BcryptAlgorithmTraits>;
using BcryptHash = ScopedHandle<BcryptHashTraits>;

}  // namespace telvo::core::win32
