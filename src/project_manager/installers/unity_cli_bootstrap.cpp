#include "project_manager/installers/unity_cli_bootstrap.hpp"

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/fs.hpp"
#include "core/utf16.hpp"
#include "core/utf8.hpp"
#include "project_manager/installers/install_paths.hpp"
#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/installer_download.hpp"
#include "project_manager/installers/trust_checks.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
namespace codes = installer_codes;
using orchestrator::DeploymentInstaller;

bool UnityCliRelease::pinned() const {
  return !download_url.empty() && expected_sha256.size() == 64 && core::is_lower_hex(expected_sha256) &&
         expected_size > 0;
}

UnityCliRelease builtin_unity_cli_release() { return UnityCliRelease{}; }

fs::path unity_cli_executable_path(const fs::path& provider_data_root) {
  return provider_data_root / "environment" / "unity-cli" / "1.0.0-beta.11" / "bin" / "unity.exe";
}

namespace {

fs::path partial_path(const fs::path& executable) { return executable.parent_path() / "unity.exe.partial"; }

// Nothing there; any other answer than "not found" counts as something.
bool nothing_at(const fs::path& path) {
  auto status = core::link_status(path);
  return !status.has_value() && status.error().is_not_found();
}

bool can_verify(const UnityCliBootstrap& bootstrap) {
  return bootstrap.release.pinned() && bootstrap.verifier.available();
}

}  // namespace

std::optional<DeploymentInstaller> plan_unity_cli_bootstrap(const fs::path& provider_data_root,
                                                            std::string_view editor_root,
                                                            const UnityCliBootstrap& bootstrap) {
  if (!can_verify(bootstrap)) return std::nullopt;
  const fs::path executable = unity_cli_executable_path(provider_data_root);
  if (!nothing_at(executable) || !nothing_at(partial_path(executable))) return std::nullopt;
  if (!executable.has_parent_path() || !check_install_location(executable.parent_path())) return std::nullopt;
  if (!core::path_utf8(executable)) return std::nullopt;
  return DeploymentInstaller{orchestrator::InstallerKind::unity_cli_bootstrap, core::path_utf8_lossy(executable), "1.0.0-beta.11",
                             bootstrap.release.expected_sha256, std::string(editor_root)};
}

bool guard_unity_cli_redirect(const UnityCliRelease& release, std::string_view target, std::size_t urls_visited) {
  if (urls_visited > 2) return false;
  return target == release.download_url || (!release.alternate_url.empty() && target == release.alternate_url);
}

bool verify_unity_cli_download(const fs::path& path, const UnityCliBootstrap& bootstrap) {
  FileDigestRules rules;
  rules.min_size = bootstrap.release.expected_size;
  rules.max_size = bootstrap.release.expected_size;
  rules.block = 65'536;
  auto digested = digest_file(path, rules, bootstrap.clock);
  if (!digested.has_value() || digested->sha256 != bootstrap.release.expected_sha256) return false;
  return verify_installer_signer(bootstrap.verifier, path, digested->file, kUnityVendorSigners);
}

std::optional<std::string> bootstrap_unity_cli(const fs::path& provider_data_root, const DeploymentInstaller& planned,
                                               const UnityCliBootstrap& bootstrap) {
  if (!can_verify(bootstrap) || bootstrap.client == nullptr) return std::string(codes::kInstallerUnavailable);
  auto plan = plan_unity_cli_bootstrap(provider_data_root, planned.editor_root, bootstrap);
  if (!plan || *plan != planned) return std::string(codes::kPlanChanged);
  const fs::path executable = unity_cli_executable_path(provider_data_root);
  if (!executable.has_parent_path()) return std::string(codes::kInvalidLocation);
  const fs::path folder = executable.parent_path();
  if (!core::ensure_directories(folder).has_value()) return std::string(codes::kCliAcquisitionFailed);
  if (!check_install_location(folder)) return std::string(codes::kInvalidLocation);

  auto partial = PartialFile::create(partial_path(executable));
  if (!partial.has_value()) return std::string(codes::kCliAcquisitionFailed);
  const UnityCliRelease& release = bootstrap.release;
  InstallerDownload rules;
  rules.url = release.download_url;
  rules.redirect = [release](std::string_view target, std::size_t visited) {
    return guard_unity_cli_redirect(release, target, visited);
  };
  rules.connect_timeout = std::chrono::seconds(30);
  rules.total_timeout = std::chrono::seconds(600);
  rules.max_bytes = release.expected_size;
  rules.max_declared = release.expected_size;
  rules.exact_declared = release.expected_size;
  auto body = download_to_file(*bootstrap.client, rules, partial->file(), bootstrap.clock);
  (void)partial->file().close();
  if (!body.has_value()) {
    using Kind = DownloadFailure::Kind;
    const Kind kind = body.error().kind;
    const bool integrity = kind == Kind::oversize || kind == Kind::length_mismatch;
    return std::string(integrity ? codes::kCliIntegrityFailed : codes::kCliAcquisitionFailed);
  }
  if (body->bytes != release.expected_size || body->sha256 != release.expected_sha256) {
    return std::string(codes::kCliIntegrityFailed);
  }
  if (!verify_unity_cli_download(partial->path(), bootstrap)) return std::string(codes::kCliIntegrityFailed);
  if (!publish_by_link(partial->path(), executable).has_value()) return std::string(codes::kCliAcquisitionFailed);
  return std::nullopt;
}

}  // namespace telvo::project_manager
