#include "project_manager/installers/installer_download.hpp"

#include <string>

#include "core/ascii.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/utf16.hpp"
#include "project_manager/installers/trust_checks.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
namespace http = platform::http;

bool ProgressThrottle::due() {
  const core::Clock::Monotonic now = clock_.monotonic_now();
  if (now - last_ < std::chrono::seconds(1)) return false;
  last_ = now;
  return true;
}

Result<PartialFile, core::IoError> PartialFile::create(fs::path path) {
  TELVO_TRY(core::File file, core::open_new_file(path, 0600));
  return PartialFile(std::move(path), std::move(file));
}

PartialFile::PartialFile(PartialFile&& other) noexcept : path_(std::move(other.path_)), file_(std::move(other.file_)) {
  other.path_.clear();
}

PartialFile::~PartialFile() {
  if (path_.empty()) return;
  (void)file_.close();
  (void)core::remove_file_if_exists(path_);
}

namespace {

std::optional<std::string> find_header(const std::vector<http::HttpHeader>& headers, std::string_view name) {
  for (const http::HttpHeader& header : headers) {
    if (core::ascii_iequals(header.name, name)) return header.value;
  }
  return std::nullopt;
}

DownloadFailure failure_of(DownloadFailure::Kind kind, std::string message = {}) {
  DownloadFailure failure;
  failure.kind = kind;
  failure.message = std::move(message);
  return failure;
}

DownloadFailure status_failure(long status, const std::vector<http::HttpHeader>& headers, std::string_view url) {
  DownloadFailure failure = failure_of(DownloadFailure::Kind::status, "status " + std::to_string(status));
  failure.status = status;
  if (status >= 300 && status <= 399) failure.location = find_header(headers, "Location");
  failure.response_url = std::string(url);
  return failure;
}

DownloadFailure sink_failure(std::string code) {
  DownloadFailure failure = failure_of(DownloadFailure::Kind::sink);
  failure.code = std::move(code);
  return failure;
}

}  // namespace

Result<DownloadedBody, DownloadFailure> download_to_file(http::HttpClient& client, const InstallerDownload& rules,
                                                         core::File& file, const core::Clock& clock) {
  http::HttpRequest request;
  request.url = rules.url;
  request.headers = rules.headers;
  request.user_agent = rules.user_agent;
  request.redirect = rules.redirect;
  request.limits.connect = rules.connect_timeout;
  request.limits.total = rules.total_timeout;
  request.limits.stall_time = rules.read_timeout.value_or(std::chrono::seconds(0));
  request.limits.stall_bytes_per_second = 1;
  request.limits.max_body = std::uint64_t{1} << 62;  // the rules below bound the body

  std::optional<DownloadFailure> failure;
  DownloadedBody body;
  core::Sha256 sha;
  ProgressThrottle throttle(clock);

  request.on_head = [&](const http::HttpResponseHead& head) {
    if (head.status != 200) {
      static const std::vector<http::HttpHeader> kNone;
      failure = status_failure(head.status, head.headers != nullptr ? *head.headers : kNone, head.url);
      return false;
    }
    body.declared = head.declared_length;
    if (const auto declared = head.declared_length) {
      if (*declared < rules.min_declared || *declared > rules.max_declared ||
          (rules.exact_declared && *declared != *rules.exact_declared)) {
        failure = failure_of(DownloadFailure::Kind::declared_length, "declared " + std::to_string(*declared));
        return false;
      }
    }
    if (rules.progress) {
      if (auto code = rules.progress(0, body.declared)) {
        failure = sink_failure(std::move(*code));
        return false;
      }
    }
    return true;
  };
  const http::BodySink sink = [&](std::string_view chunk) {
    if (chunk.size() > rules.max_bytes - body.bytes) {
      failure = failure_of(DownloadFailure::Kind::oversize, "more than " + std::to_string(rules.max_bytes) + " bytes");
      return false;
    }
    body.bytes += chunk.size();
    sha.update(chunk);
    if (auto written = file.write_all(chunk); !written.has_value()) {
      failure = failure_of(DownloadFailure::Kind::write, written.error().to_string());
      return false;
    }
    if (rules.progress && throttle.due()) {
      if (auto code = rules.progress(body.bytes, body.declared)) {
        failure = sink_failure(std::move(*code));
        return false;
      }
    }
    return true;
  };

  auto response = client.get_to(request, sink);
  if (failure) return unexpected(std::move(*failure));
  if (!response.has_value()) {
    const bool timed_out = response.error().kind == http::HttpErrorKind::Timeout;
    return unexpected(failure_of(timed_out ? DownloadFailure::Kind::timed_out : DownloadFailure::Kind::request,
                                 response.error().message));
  }
  if (response->status != 200) return unexpected(status_failure(response->status, response->headers, response->url));
  if (body.bytes == 0 || (body.declared && *body.declared != body.bytes)) {
    return unexpected(failure_of(DownloadFailure::Kind::length_mismatch, std::to_string(body.bytes) + " bytes"));
  }
  if (rules.progress) {
    if (auto code = rules.progress(body.bytes, body.declared)) return unexpected(sink_failure(std::move(*code)));
  }
  if (auto synced = file.sync(); !synced.has_value()) {
    return unexpected(failure_of(DownloadFailure::Kind::write, synced.error().to_string()));
  }
  body.sha256 = sha.finish_hex();
  return body;
}

Result<DigestedFile, DigestFailure> digest_file(const fs::path& path, const FileDigestRules& rules,
                                                const core::Clock& clock) {
  using Kind = DigestFailure::Kind;
  auto opened = core::open_regular_file(path);
  if (!opened.has_value()) return unexpected(DigestFailure{Kind::unreadable, {}});
  DigestedFile digested;
  digested.file = std::move(*opened);
  auto status = digested.file.status();
  if (!status.has_value()) return unexpected(DigestFailure{Kind::unreadable, {}});
  digested.size = status->size;
  if (digested.size < rules.min_size || digested.size > rules.max_size) {
    return unexpected(DigestFailure{Kind::size, {}});
  }
  if (rules.progress) {
    if (auto code = rules.progress(0, digested.size)) return unexpected(DigestFailure{Kind::sink, std::move(*code)});
  }
  digested.file.advise_sequential();
  core::Sha256 sha;
  std::optional<Md5> md5;
  if (rules.md5) md5.emplace();
  ProgressThrottle throttle(clock);
  std::string buffer(rules.block, '\0');
  std::uint64_t count = 0;
  for (;;) {
    auto got = digested.file.read_some(buffer);
    if (!got.has_value()) return unexpected(DigestFailure{Kind::read, {}});
    if (*got == 0) break;
    count += *got;
    if (count > rules.max_size) return unexpected(DigestFailure{Kind::read, {}});
    const std::string_view piece(buffer.data(), *got);
    sha.update(piece);
    if (md5) md5->update(piece);
    if (rules.progress && throttle.due()) {
      if (auto code = rules.progress(count, digested.size)) return unexpected(DigestFailure{Kind::sink, std::move(*code)});
    }
  }
  if (count != digested.size) return unexpected(DigestFailure{Kind::read, {}});
  digested.sha256 = sha.finish_hex();
  if (md5) digested.md5 = md5->finish_hex();
  return digested;
}

Result<PrivateRunCopy, core::IoError> PrivateRunCopy::make(core::File& verified, const fs::path& parent,
                                                           std::string_view folder_name, std::string_view file_name) {
  const fs::path folder = parent / core::path_from_utf8(folder_name);
  TELVO_TRY_VOID(core::create_new_directory(folder, 0700));
  PrivateRunCopy copy(folder, folder / core::path_from_utf8(file_name));
  TELVO_TRY_VOID(verified.seek(0));
  TELVO_TRY(core::File target, core::open_new_file(copy.program_, 0700));
  TELVO_TRY(const std::uint64_t copied, core::copy_file_contents(verified, target));
  (void)copied;
  TELVO_TRY_VOID(target.sync());
  TELVO_TRY_VOID(target.close());
  return copy;
}

PrivateRunCopy::PrivateRunCopy(PrivateRunCopy&& other) noexcept
    : folder_(std::move(other.folder_)), program_(std::move(other.program_)) {
  other.folder_.clear();
  other.program_.clear();
}

PrivateRunCopy::~PrivateRunCopy() {
  if (!program_.empty()) (void)core::remove_file_if_exists(program_);
  if (!folder_.empty()) (void)core::remove_empty_directory(folder_);
}

fs::path rejected_name(const fs::path& folder, std::string_view stem, std::string_view stamp) {
  return folder / core::path_from_utf8(std::string(stem) + "-" + std::string(stamp) + ".rejected.exe");
}

fs::path partial_name(const fs::path& folder, std::string_view stem, std::string_view stamp) {
  return folder / core::path_from_utf8(std::string(stem) + "-" + std::string(stamp) + ".partial.exe");
}

std::optional<std::string> installer_stamp(const core::Clock& clock) {
  const core::SystemTime now = clock.now();
  if (now < core::SystemTime{}) return std::nullopt;
  return core::to_decimal(core::unix_nanos(now));
}

Result<void, core::IoError> set_aside(const fs::path& installer, const fs::path& rejected) {
  return core::replace_file(installer, rejected);
}

Result<void, core::IoError> publish_by_link(const fs::path& partial, const fs::path& installer) {
  return core::link_new_name(partial, installer);
}

Result<void, core::IoError> write_acquisition_record(const fs::path& folder, const json::Value& record) {
  return core::write_file_atomic(folder / "acquisition.json", json::to_pretty_string(record));
}

}  // namespace telvo::project_manager
