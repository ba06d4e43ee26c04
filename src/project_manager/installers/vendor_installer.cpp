#include "project_manager/installers/vendor_installer.hpp"

#include "core/fs.hpp"
#include "core/json_value.hpp"
#include "core/utf16.hpp"
#include "platform/http/url_parts.hpp"
#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/installer_download.hpp"
#include "project_manager/installers/trust_checks.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
namespace codes = installer_codes;
using orchestrator::DeploymentActivity;
using orchestrator::DeploymentActivityPhase;

namespace {

using Code = std::optional<std::string>;

Code vendor_report(DeploymentProgressSink& sink, DeploymentActivityPhase phase, std::optional<std::uint64_t> completed = {},
            std::optional<std::uint64_t> total = {}, std::optional<std::string> cause = {}) {
  DeploymentActivity activity;
  activity.phase = phase;
  activity.source = orchestrator::EditorSource::official;
  activity.completed_bytes = completed;
  activity.total_bytes = total;
  activity.cause = std::move(cause);
  return sink.report_activity(activity);
}

ByteProgress reporting(DeploymentProgressSink& sink, DeploymentActivityPhase phase) {
  return [&sink, phase](std::uint64_t done, std::optional<std::uint64_t> total) { return vendor_report(sink, phase, done, total); };
}

struct Verified {
  core::File file;
  std::string sha256;
};

// The size rule, the whole file into SHA-256 with "verifying" reports, the pinned digest, then
// the signer.
Result<Verified, std::string> verify_installer(const fs::path& path, const VendorInstallerSpec& spec,
                                               const VendorInstallerTools& tools, DeploymentProgressSink& sink) {
  FileDigestRules rules;
  rules.min_size = spec.min_size;
  rules.max_size = spec.max_size;
  rules.progress = reporting(sink, DeploymentActivityPhase::verifying);
  auto digested = digest_file(path, rules, tools.clock);
  if (!digested.has_value()) {
    if (digested.error().kind == DigestFailure::Kind::sink) return unexpected(digested.error().code);
    return unexpected(std::string(codes::kInstallerIntegrityFailed));
  }
  if (spec.expected_sha256 && digested->sha256 != *spec.expected_sha256) {
    return unexpected(std::string(codes::kInstallerIntegrityFailed));
  }
  if (spec.require_mz) {
    char head[2] = {0, 0};
    auto got = digested->file.read_at(std::span<char>(head, 2), 0);
    if (!got.has_value() || *got != 2 || head[0] != 'M' || head[1] != 'Z') {
      return unexpected(std::string(codes::kInstallerIntegrityFailed));
    }
  }
  if (!spec.signers.empty() && !verify_installer_signer(tools.verifier, path, digested->file, spec.signers)) {
    return unexpected(std::string(codes::kInstallerIntegrityFailed));
  }
  if (auto code = vendor_report(sink, DeploymentActivityPhase::verifying, digested->size, digested->size)) {
    return unexpected(std::move(*code));
  }
  return Verified{std::move(digested->file), std::move(digested->sha256)};
}

std::string download_code(const DownloadFailure& failure) {
  switch (failure.kind) {
    case DownloadFailure::Kind::sink: return failure.code;
    case DownloadFailure::Kind::oversize:
    case DownloadFailure::Kind::length_mismatch: return std::string(codes::kInstallerIntegrityFailed);
    default: return std::string(codes::kInstallerDownloadFailed);
  }
}

// Steps up to the final verification: the cached installer, or a fresh download promoted into
// its place. The verified installer's descriptor, or a code.
Result<Verified, std::string> acquire(const VendorInstallerSpec& spec, const std::string& stamp,
                                      const VendorInstallerTools& tools, DeploymentProgressSink& sink) {
  const fs::path& installer = spec.installer;
  const fs::path folder = installer.parent_path();
  if (core::file_status(installer).has_value()) {
    auto cached = verify_installer(installer, spec, tools, sink);
    if (cached.has_value()) return verify_installer(installer, spec, tools, sink);
    if (cached.error() != codes::kInstallerIntegrityFailed) return unexpected(cached.error());
    if (auto code = vendor_report(sink, DeploymentActivityPhase::cache_rejected, {}, {}, cached.error())) {
      return unexpected(std::move(*code));
    }
    if (!set_aside(installer, rejected_name(folder, spec.stem, stamp)).has_value()) {
      return unexpected(std::string(codes::kInstallerDownloadFailed));
    }
  }
  auto partial = PartialFile::create(partial_name(folder, spec.stem, stamp));
  if (!partial.has_value()) return unexpected(std::string(codes::kInstallerDownloadFailed));
  if (auto code = vendor_report(sink, DeploymentActivityPhase::downloading)) return unexpected(std::move(*code));
  InstallerDownload rules;
  rules.url = spec.url;
  if (!spec.referer.empty()) rules.headers = {{"Referer", spec.referer}};
  rules.user_agent = spec.user_agent;
  rules.redirect = spec.redirect ? spec.redirect : [url = spec.url](std::string_view target, std::size_t visited) {
    return guard_same_host_redirect(url, target, visited);
  };
  rules.connect_timeout = std::chrono::seconds(30);
  rules.read_timeout = std::chrono::seconds(60);
  rules.total_timeout = spec.total_timeout;
  rules.max_bytes = spec.exact_declared.value_or(spec.max_declared);
  rules.min_declared = 1;
  rules.max_declared = spec.max_declared;
  rules.exact_declared = spec.exact_declared;
  rules.progress = reporting(sink, DeploymentActivityPhase::downloading);
  auto body = download_to_file(*tools.client, rules, partial->file(), tools.clock);
  (void)partial->file().close();
  if (!body.has_value()) return unexpected(download_code(body.error()));

  TELVO_TRY(const Verified downloaded, verify_installer(partial->path(), spec, tools, sink));
  // Another verified installer in place wins (the download is then not used); a rejected one is
  // moved aside first.
  bool keep_existing = false;
  if (core::file_status(installer).has_value()) {
    auto existing = verify_installer(installer, spec, tools, sink);
    if (existing.has_value()) {
      keep_existing = true;
    } else if (existing.error() != codes::kInstallerIntegrityFailed) {
      return unexpected(existing.error());
    } else if (!set_aside(installer, rejected_name(folder, spec.stem, stamp)).has_value()) {
      return unexpected(std::string(codes::kInstallerDownloadFailed));
    }
  }
  if (!keep_existing && !publish_by_link(partial->path(), installer).has_value()) {
    return unexpected(std::string(codes::kInstallerDownloadFailed));
  }
  if (!write_acquisition_record(folder, spec.acquisition(downloaded.sha256)).has_value()) {
    return unexpected(std::string(codes::kInstallerDownloadFailed));
  }
  return verify_installer(installer, spec, tools, sink);
}

// The failure report of a code, unless it is one that is returned as it is.
std::string with_failure_report(DeploymentProgressSink& sink, DeploymentActivityPhase phase, std::string code,
                                std::initializer_list<std::string_view> passed_through) {
  for (std::string_view kept : passed_through) {
    if (code == kept) return code;
  }
  if (auto answered = vendor_report(sink, phase, {}, {}, code)) return std::move(*answered);
  return code;
}

Code run_installer(const VendorInstallerSpec& spec, const std::string& stamp, Verified& verified,
                   const VendorInstallerTools& tools, DeploymentProgressSink& sink) {
  auto copy = PrivateRunCopy::make(verified.file, spec.installer.parent_path(), "run-" + stamp,
                                   core::path_utf8_lossy(spec.installer.filename()));
  if (!copy.has_value()) return std::string(codes::kProcessFailed);
  if (spec.blocked_while_running && spec.blocked_while_running()) return std::string(codes::kToolRunning);
  if (auto code = vendor_report(sink, DeploymentActivityPhase::installing)) return code;
  Result<platform::ProcessOutcome, platform::ElevatedStartError> outcome =
      unexpected(platform::ElevatedStartError{platform::ElevatedStartFailure::os, "no runner"});
  if (spec.elevated) {
    platform::ElevatedInstallerRequest request;
    request.program = core::path_utf8_lossy(copy->program());
    request.args = {"/S"};
    request.timeout = std::chrono::seconds(1800);
    outcome = tools.launcher.start_elevated_installer(request);
  } else if (tools.runner != nullptr) {
    platform::ProcessSpec process = platform::new_process_spec();
    process.program = copy->program();
    process.args = {"/S"};
    process.timeout = std::chrono::seconds(1800);
    process.max_output_bytes = 65'536;
    auto ran = tools.runner->run_process(process);
    if (ran.has_value()) outcome = std::move(*ran);
  }
  if (!outcome.has_value()) {
    switch (outcome.error().kind) {
      case platform::ElevatedStartFailure::declined: return std::string(codes::kElevationDeclined);
      case platform::ElevatedStartFailure::elevation_required: return std::string(codes::kElevationRequired);
      default: return std::string(codes::kProcessFailed);
    }
  }
  if (outcome->timed_out) return std::string(codes::kInstallerTimedOut);
  if (outcome->cancelled) return std::string(codes::kCancelled);
  if (outcome->exit_code != 0) return std::string(codes::kInstallFailed);
  return vendor_report(sink, DeploymentActivityPhase::inspecting);
}

}  // namespace

bool guard_same_host_redirect(std::string_view installer_url, std::string_view target, std::size_t urls_visited) {
  if (urls_visited > 2) return false;
  const auto to = platform::http::parse_url_parts(target);
  const auto from = platform::http::parse_url_parts(installer_url);
  return to && from && to->scheme == "https" && !to->host.empty() && to->host == from->host;
}

std::optional<std::string> run_vendor_installer(const VendorInstallerSpec& spec, const VendorInstallerTools& tools,
                                                DeploymentProgressSink& sink) {
  if (spec.blocked_while_running && spec.blocked_while_running()) return std::string(codes::kToolRunning);
  const fs::path folder = spec.installer.parent_path();
  if (!check_install_location(folder)) return std::string(codes::kInvalidLocation);
  const std::initializer_list<std::string_view> kept_while_acquiring = {codes::kCancelled, codes::kInvalidLocation};
  if (!core::ensure_directories(folder).has_value()) {
    return with_failure_report(sink, DeploymentActivityPhase::source_failed, std::string(codes::kInstallerDownloadFailed),
                               kept_while_acquiring);
  }
  const std::optional<std::string> stamp = installer_stamp(tools.clock);
  if (!stamp) {
    return with_failure_report(sink, DeploymentActivityPhase::source_failed, std::string(codes::kInstallerDownloadFailed),
                               kept_while_acquiring);
  }
  auto verified = acquire(spec, *stamp, tools, sink);
  if (!verified.has_value()) {
    return with_failure_report(sink, DeploymentActivityPhase::source_failed, std::move(verified.error()),
                               kept_while_acquiring);
  }
  if (auto code = run_installer(spec, *stamp, *verified, tools, sink)) {
    return with_failure_report(sink, DeploymentActivityPhase::installation_failed, std::move(*code),
                               {codes::kCancelled, codes::kElevationRequired, codes::kElevationDeclined,
                                codes::kToolRunning});
  }
  return std::nullopt;
}

}  // namespace telvo::project_manager
