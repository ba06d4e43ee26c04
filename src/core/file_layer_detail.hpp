// What core's file layer leaves to each system's implementation (file_posix.cpp / fs_posix.cpp on
// Linux, file_win32.cpp / fs_win32.cpp on Windows) beside the functions of core/file.hpp,
// core/fs.hpp and core/path_compare.hpp. Included by core's file layer only.
#pragma once

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/file.hpp"
#include "core/file_observer.hpp"
#include "core/io_error.hpp"
#include "core/result.hpp"

namespace telvo::core::detail {

// Copies the rest of `from` into `to` inside the kernel; none when these files refuse it before
// anything was copied (the caller then reads and writes).
Result<std::optional<std::uint64_t>, IoError> copy_in_kernel(File& from, File& to);

// This process's id, for names of temporary files.
std::uint64_t current_process_id();

// The IoError of a std::error_code of the system category (errno on Linux, a Windows error code on
// Windows).
IoError io_error_of_system_code(int code);

// The folder that holds `path`: its parent, or the working folder for a bare name (the folder a
// change to `path` is flushed in).
inline std::filesystem::path folder_of(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// A path's text: its bytes on Linux, UTF-8 on Windows (what is not UTF-8 as U+FFFD); for messages
// and for the relative paths safe_join takes.
std::string path_text(const std::filesystem::path& path);

// `error` as the failure of one step of a durable write on `path`: the same kind and codes, the
// message "{step} {path}: {message}".
inline IoError failed_step(IoError error, std::string_view step, const std::filesystem::path& path) {
  error.message = std::string(step) + " " + path_text(path) + ": " + error.message;
  return error;
}

// Whether two components of compared paths name the same entry: byte for byte on Linux, without
// letter case on Windows.
bool same_name(const std::filesystem::path& a, const std::filesystem::path& b);

// Why this system refuses `part` as one component of an outside relative path (safe_join): none
// when it is a plain name here.
std::optional<std::string_view> refused_component(std::string_view part);

bool is_flush(FileChange change);

// Makes the change `make` (a callable answering a Result) as `event`, told to the installed
// observer before and after; without one, `make` runs alone. A flush the observer skips answers
// success unmade; a change it fails answers EIO unmade. An opened file's descriptor goes into the
// event told after.
template <typename Make>
auto observed(FileEvent event, Make&& make) -> decltype(make()) {
  FileObserver* observer = file_observer();
  if (observer == nullptr) return make();
  using Answer = decltype(make());
  const FileChangeVerdict verdict = observer->before(event);
  if (verdict == FileChangeVerdict::Fail) {
    observer->after(event, false);
    return unexpected(IoError::from_errno(EIO));
  }
  if constexpr (std::is_same_v<Answer, Result<void, IoError>>) {
    if (verdict == FileChangeVerdict::Skip && is_flush(event.change)) {
      observer->after(event, true);
      return {};
    }
  }
  Answer answer = make();
  if constexpr (std::is_same_v<Answer, Result<File, IoError>>) {
    if (answer) event.descriptor = answer->descriptor();
  }
  observer->after(event, answer.has_value());
  return answer;
}

inline FileEvent path_event(FileChange change, const std::filesystem::path& path,
                            const std::filesystem::path* second = nullptr) {
  return FileEvent{change, &path, second, -1, 0};
}

inline FileEvent descriptor_event(FileChange change, int descriptor, std::uint64_t bytes = 0) {
  return FileEvent{change, nullptr, nullptr, descriptor, bytes};
}

}  // namespace telvo::core::detail
