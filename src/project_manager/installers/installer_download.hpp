// The one download path of every installer: a partial file created new beside the cache (never
// through a link), the body streamed into it chunk by chunk under the installer's size rules
// while it is counted and hashed, progress at most once per whole second plus a first and a last
// report (each report is where a cancellation is noticed), a check of the finished file from
// disk, the set-aside of a rejected cached installer, publication under the final name by a hard
// link, and the acquisition record written atomically. Each installer maps the failures to its
// own codes.
//
// Runs on the calling thread (the deployment step's); nothing is shared between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file.hpp"
#include "core/io_error.hpp"
#include "core/json_value.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "platform/http/http_client.hpp"

namespace telvo::project_manager {

// A progress report: bytes so far and the expected total when known. None goes on; a code ends
// the operation with that code.
using ByteProgress = std::function<std::optional<std::string>(std::uint64_t completed,
                                                              std::optional<std::uint64_t> total)>;

// Reports at most once per whole second of the clock's monotonic reading.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(const core::Clock& clock) : clock_(clock), last_(clock.monotonic_now()) {}
  // True (and the clock restarts) when a whole second has passed since the last report.
  bool due();

 private:
  const core::Clock& clock_;
  core::Clock::Monotonic last_;
};

// A download file created new (O_EXCL, a link there is never followed) and removed, ignoring
// errors, when the guard ends, whatever happened to its data meanwhile.
class PartialFile {
 public:
  static Result<PartialFile, core::IoError> create(std::filesystem::path path);
  PartialFile(PartialFile&& other) noexcept;
  PartialFile& operator=(PartialFile&&) = delete;
  PartialFile(const PartialFile&) = delete;
  ~PartialFile();

  const std::filesystem::path& path() const { return path_; }
  core::File& file() { return file_; }

 private:
  PartialFile(std::filesystem::path path, core::File file) : path_(std::move(path)), file_(std::move(file)) {}
  std::filesystem::path path_;
  core::File file_;
};

struct InstallerDownload {
  std::string url;
  std::vector<platform::http::HttpHeader> headers;  // the Referer where the installer sends one
  std::optional<std::string> user_agent;
  platform::http::RedirectDecision redirect;  // the installer's own rule
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{0};
  std::optional<std::chrono::seconds> read_timeout;  // no data for that long ends the request
  std::uint64_t max_bytes = 0;                       // the running total never passes it
  // A declared length must lie in [min_declared, max_declared] and equal exact_declared when set.
  std::uint64_t min_declared = 0;
  std::uint64_t max_declared = 0;
  std::optional<std::uint64_t> exact_declared;
  ByteProgress progress;  // empty: no reports
};

struct DownloadedBody {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> declared;
  std::string sha256;  // of the bytes received, lower-case hex
};

struct DownloadFailure {
  enum class Kind {
    request,          // no response (connection, TLS, refused scheme), or a body read failed
    timed_out,        // the same through a time-out
    status,           // a final status other than 200 (a declined redirect included)
    declared_length,  // the declared length breaks the rules
    oversize,         // the running total passed max_bytes (the chunk was not written)
    length_mismatch,  // nothing arrived, or not what was declared
    write,            // writing or flushing the partial file failed
    sink,             // a progress report answered `code`
  };
  Kind kind = Kind::request;
  long status = 0;
  std::optional<std::string> location;  // the Location header of a final 3xx
  std::string response_url;             // the URL that answered
  std::string code;                     // sink: the code the report answered
  std::string message;
};

// GET `rules.url` into `file`: the status must be 200; then the body, chunk by chunk; at the
// end the total must be non-zero and equal a declared length; the last report; the file's data
// flushed to the disk.
Result<DownloadedBody, DownloadFailure> download_to_file(platform::http::HttpClient& client,
                                                         const InstallerDownload& rules, core::File& file,
                                                         const core::Clock& clock);

struct FileDigestRules {
  std::uint64_t min_size = 1;
  std::uint64_t max_size = 0;  // the size and the running count never pass it
  std::size_t block = 262'144;
  bool md5 = false;
  ByteProgress progress;  // empty: no reports; else a first (0, size), throttled ones
};

struct DigestedFile {
  core::File file;  // still open: later checks, and the run, use this descriptor
  std::uint64_t size = 0;
  std::string sha256;
  std::string md5;  // with FileDigestRules::md5
};

struct DigestFailure {
  enum class Kind { unreadable, size, read, sink };
  Kind kind = Kind::unreadable;
  std::string code;  // sink
};

// Opens the file once (links followed, regular files only), checks its size rule, reads it whole
// into SHA-256 (and MD5), and requires the count to equal the size taken at the start.
Result<DigestedFile, DigestFailure> digest_file(const std::filesystem::path& path, const FileDigestRules& rules,
                                                const core::Clock& clock);

// A private copy of a verified installer, made from the descriptor that was verified, in a new
// folder only this user may enter (0700) inside `parent`; the run starts the copy, so a file
// swapped in under the cached name after its check is never run. Both go when the guard ends.
class PrivateRunCopy {
 public:
  static Result<PrivateRunCopy, core::IoError> make(core::File& verified, const std::filesystem::path& parent,
                                                    std::string_view folder_name, std::string_view file_name);
  PrivateRunCopy(PrivateRunCopy&& other) noexcept;
  PrivateRunCopy& operator=(PrivateRunCopy&&) = delete;
  PrivateRunCopy(const PrivateRunCopy&) = delete;
  ~PrivateRunCopy();

  const std::filesystem::path& program() const { return program_; }

 private:
  PrivateRunCopy(std::filesystem::path folder, std::filesystem::path program)
      : folder_(std::move(folder)), program_(std::move(program)) {}
  std::filesystem::path folder_;
  std::filesystem::path program_;
};

// "<stem>-<stamp>.rejected.exe" and "<stem>-<stamp>.partial.exe" in `folder`.
std::filesystem::path rejected_name(const std::filesystem::path& folder, std::string_view stem, std::string_view stamp);
std::filesystem::path partial_name(const std::filesystem::path& folder, std::string_view stem, std::string_view stamp);

// Nanoseconds since 1970 in decimal; none for a clock before 1970.
std::optional<std::string> installer_stamp(const core::Clock& clock);

// Moves a cached installer aside (replacing a file of that name).
Result<void, core::IoError> set_aside(const std::filesystem::path& installer, const std::filesystem::path& rejected);

// Gives the verified download its final name; fails when anything is there already.
Result<void, core::IoError> publish_by_link(const std::filesystem::path& partial, const std::filesystem::path& installer);

// "acquisition.json" in `folder`: the record indented by two spaces, no trailing newline,
// replacing an older one atomically.
Result<void, core::IoError> write_acquisition_record(const std::filesystem::path& folder, const json::Value& record);

}  // namespace telvo::project_manager
