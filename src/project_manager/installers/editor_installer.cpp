#include "project_manager/installers/editor_installer.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_value.hpp"
#include "core/utf16.hpp"
#include "orchestrator/environment/editor_verification.hpp"
#include "platform/http/url_parts.hpp"
#include "project_manager/installers/installer_codes.hpp"
#include "project_manager/installers/installer_download.hpp"
#include "project_manager/installers/trust_checks.hpp"

namespace telvo::project_manager {

namespace fs = std::filesystem;
namespace codes = installer_codes;
using orchestrator::DeploymentActivity;
using orchestrator::EditorEdition;
using orchestrator::EditorSource;
using Phase = orchestrator::DeploymentActivityPhase;

namespace {

constexpr std::string_view kInstallerStem = "UnitySetup64";
constexpr std::size_t kMaxEditorRedirects = 6;

bool is_https(std::string_view url) {
  const auto parts = platform::http::parse_url_parts(url);
  return parts && parts->scheme == "https" && !parts->host.empty();
}

// HTTPS only, at most six redirects.
bool follow_editor_redirect(std::string_view next, std::size_t requested) {
  return requested <= kMaxEditorRedirects && is_https(next);
}

std::string source_page(EditorSource source, const EditorInstallerPins& pins) {
  return source == EditorSource::official ? pins.release_notes_page : pins.mirror_page;
}

// Visible ASCII and tabs only.
bool is_plain_header_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '\t' || (c > 0x20 && c < 0x7F); });
}

// The Location of a declined redirect, resolved against the URL that answered.
std::optional<std::string> resolve_location(std::string_view base, std::string_view location) {
  if (location.empty() || !is_plain_header_text(location)) return std::nullopt;
  return platform::http::resolve_url_reference(base, location);
}

std::string editor_download_code(const DownloadFailure& failure, const EditorInstallerPins& pins) {
  using Kind = DownloadFailure::Kind;
  switch (failure.kind) {
    case Kind::sink: return failure.code;
    case Kind::timed_out: return std::string(codes::kEditorDownloadTimeout);
    case Kind::status: {
      if (failure.status < 300 || failure.status > 399) return std::string(codes::kEditorHttpFailed);
      const std::optional<std::string> target =
          failure.location ? resolve_location(failure.response_url, *failure.location) : std::nullopt;
      if (target && is_china_cdn_host(*target, pins.china_cdn_domain)) {
        return std::string(codes::kEditorRegionalRedirect);
      }
      return std::string(codes::kEditorRedirectFailed);
    }
    case Kind::oversize:
    case Kind::length_mismatch: return std::string(codes::kEditorIntegrityFailed);
    case Kind::request:
    case Kind::declared_length:
    case Kind::write: break;
  }
  return std::string(codes::kEditorDownloadFailed);
}

using InstallerCode = std::optional<std::string>;

// The cache folder of an installer path: it needs a parent, check_install_location and creation.
InstallerCode prepare_cache_folder(const fs::path& installer) {
  if (!installer.has_parent_path()) return std::string(codes::kEditorDownloadFailed);
  const fs::path folder = installer.parent_path();
  if (!check_install_location(folder)) return std::string(codes::kInvalidLocation);
  if (!core::ensure_directories(folder).has_value()) return std::string(codes::kEditorDownloadFailed);
  return std::nullopt;
}

class EditionAttempt {
 public:
  EditionAttempt(const fs::path& root, const fs::path& editor_root, const orchestrator::EditorDownloadPolicy& policy,
                 const EditorInstallerTools& tools, EditorActivity& activity, std::vector<std::string>& attempted)
      : root_(root), editor_root_(editor_root), policy_(policy), tools_(tools), activity_(activity),
        attempted_(attempted) {}

  Result<fs::path, std::string> run(EditorEdition edition) {
    activity_.current_edition = std::string(editor_edition_version(edition));
    const fs::path cached = editor_installer_cache_path(root_, edition);
    if (auto code = prepare_cache_folder(cached)) return unexpected(std::move(*code));
    const std::optional<std::string> stamp = installer_stamp(tools_.clock);
    if (!stamp) return unexpected(std::string(codes::kEditorDownloadFailed));
    stamp_ = *stamp;

    if (core::file_status(cached).has_value()) {
      auto verified = verify_editor_installer(cached, edition, activity_, tools_);
      if (verified.has_value()) return install(std::move(*verified), cached);
      if (verified.error() != codes::kEditorIntegrityFailed) return unexpected(std::move(verified.error()));
      if (auto code = activity_.report(Phase::cache_rejected, {}, {}, {}, verified.error())) {
        return unexpected(std::move(*code));
      }
      if (!set_aside(cached, rejected_name(cached.parent_path(), kInstallerStem, stamp_)).has_value()) {
        return unexpected(std::string(codes::kEditorDownloadFailed));
      }
    }
    if (tools_.client == nullptr) return unexpected(std::string(codes::kEditorDownloadFailed));
    return acquire(edition, cached.parent_path());
  }

 private:
  Result<fs::path, std::string> acquire(EditorEdition edition, const fs::path& folder) {
    for (std::size_t i = 0; i < policy_.sources.size(); ++i) {
      const EditorSource source = policy_.sources[i];
      if (auto code = activity_.report(Phase::resolving_source, source)) return unexpected(std::move(*code));
      std::string url;
      if (source == EditorSource::official) {
        url = tools_.pins.of(edition).installer_url;
      } else {
        auto link = fetch_mirror_installer_link(*tools_.client, tools_.pins);
        if (!link.has_value()) {
          if (auto code = activity_.report(Phase::source_failed, source, {}, {}, link.error())) {
            return unexpected(std::move(*code));
          }
          continue;
        }
        url = std::move(*link);
      }
      auto partial = PartialFile::create(folder / core::path_from_utf8(std::string(kInstallerStem) + "-" + stamp_ + "-" +
                                                                       std::to_string(i) + ".partial.exe"));
      if (!partial.has_value()) return unexpected(std::string(codes::kEditorDownloadFailed));
      InstallerCode failed = download_editor_installer(*tools_.client, url, source, partial->file(), activity_, tools_);
      (void)partial->file().close();
      std::optional<VerifiedEditorInstaller> verified;
      if (!failed) {
        auto checked = verify_editor_installer(partial->path(), edition, activity_, tools_);
        if (checked.has_value()) {
          verified = std::move(*checked);
        } else {
          failed = std::move(checked.error());
        }
      }
      if (failed && *failed == codes::kCancelled) return unexpected(std::move(*failed));
      if (failed) {
        if (auto code = activity_.report(Phase::source_failed, source, {}, {}, *failed)) {
          return unexpected(std::move(*code));
        }
        continue;
      }
      return place(std::move(*verified), *partial, source, url);
    }
    return unexpected(std::string(codes::kHubFallbackRequired));
  }

  // The verified download under the detected edition's cache name.
  Result<fs::path, std::string> place(VerifiedEditorInstaller verified, const PartialFile& partial, EditorSource source,
                                      const std::string& url) {
    const EditorEdition detected = verified.edition;
    const fs::path cached = editor_installer_cache_path(root_, detected);
    if (auto code = prepare_cache_folder(cached)) return unexpected(std::move(*code));
    const fs::path folder = cached.parent_path();
    if (core::file_status(cached).has_value()) {
      auto existing = verify_editor_installer(cached, detected, activity_, tools_);
      if (existing.has_value()) return install(std::move(*existing), cached);
      if (existing.error() != codes::kEditorIntegrityFailed) return unexpected(std::move(existing.error()));
      if (!set_aside(cached, rejected_name(folder, kInstallerStem, stamp_)).has_value()) {
        return unexpected(std::string(codes::kEditorDownloadFailed));
      }
    }
    if (!publish_by_link(partial.path(), cached).has_value()) return unexpected(std::string(codes::kEditorDownloadFailed));
    json::Object record;
    record.set("source", json::Value(editor_source_name(source)));
    record.set("sourcePage", json::Value(source_page(source, tools_.pins)));
    record.set("downloadRoute", json::Value(url));
    record.set("version", json::Value(editor_edition_version(detected)));
    record.set("edition", json::Value(editor_edition_name(detected)));
    record.set("requestedChangeset", json::Value(kEditorChangeset));
    record.set("expectedMd5", json::Value(tools_.pins.of(detected).expected_md5));
    record.set("fileSha256", json::Value(verified.sha256));
    if (!write_acquisition_record(folder, json::Value(std::move(record))).has_value()) {
      return unexpected(std::string(codes::kEditorDownloadFailed));
    }
    return install(std::move(verified), cached);
  }

  Result<fs::path, std::string> install(VerifiedEditorInstaller verified, const fs::path& cached) {
    const std::string version(editor_edition_version(verified.edition));
    const fs::path target = editor_root_ / core::path_from_utf8(version);
    if (!check_install_location(target) || core::file_status(target).has_value() || fs::is_symlink(target)) {
      return unexpected(std::string(codes::kPlanChanged));
    }
    attempted_.push_back(version);
    activity_.current_edition = version;
    if (auto code = activity_.report(Phase::installing)) return unexpected(std::move(*code));
    // The run starts a private copy of the descriptor that was verified, never the cached name.
    auto copy = PrivateRunCopy::make(verified.file, cached.parent_path(), "run-" + stamp_,
                                     std::string(kEditorInstallerFile));
    if (!copy.has_value()) return unexpected(std::string(codes::kProcessFailed));
    platform::ElevatedInstallerRequest request;
    request.program = core::path_utf8_lossy(copy->program());
    request.args = {"/S"};
    request.nsis_install_dir = core::path_utf8_lossy(target);
    request.timeout = std::chrono::seconds(1800);
    auto outcome = tools_.launcher.start_elevated_installer(request);
    if (!outcome.has_value()) {
      switch (outcome.error().kind) {
        case platform::ElevatedStartFailure::declined: return unexpected(std::string(codes::kElevationDeclined));
        case platform::ElevatedStartFailure::elevation_required:
          return unexpected(std::string(codes::kElevationRequired));
        default: return unexpected(std::string(codes::kProcessFailed));
      }
    }
    if (outcome->timed_out || outcome->cancelled || outcome->exit_code != 0) {
      return unexpected(std::string(codes::kInstallFailed));
    }
    if (auto code = activity_.report(Phase::inspecting)) return unexpected(std::move(*code));
    auto installed = orchestrator::verify_unity_editor(target, tools_.versions);
    if (!installed.has_value() || installed->version != version) {
      return unexpected(std::string(codes::kVerificationFailed));
    }
    return target;
  }

  const fs::path& root_;
  const fs::path& editor_root_;
  const orchestrator::EditorDownloadPolicy& policy_;
  const EditorInstallerTools& tools_;
  EditorActivity& activity_;
  std::vector<std::string>& attempted_;
  std::string stamp_;
};

bool ends_step(std::string_view code) {
  return code == codes::kCancelled || code == codes::kPlanChanged || code == codes::kInvalidLocation ||
         code == codes::kElevationDeclined || code == codes::kElevationRequired;
}

}  // namespace

bool EditorEditionPins::pinned() const {
  return is_https(installer_url) && expected_md5.size() == 32 && core::is_lower_hex(expected_md5) &&
         expected_sha256.size() == 64 && core::is_lower_hex(expected_sha256);
}

const EditorEditionPins& EditorInstallerPins::of(EditorEdition edition) const {
  return edition == EditorEdition::china ? china : global;
}

EditorInstallerPins builtin_editor_installer_pins() { return EditorInstallerPins{}; }

std::string_view editor_edition_version(EditorEdition edition) {
  return edition == EditorEdition::china ? orchestrator::kChinaEditorVersion : orchestrator::kGlobalEditorVersion;
}

std::string_view editor_edition_name(EditorEdition edition) {
  return edition == EditorEdition::china ? "china" : "global";
}

std::string_view editor_source_name(EditorSource source) {
  return source == EditorSource::zavoririz ? "zavoririz" : "official";
}

fs::path editor_installer_cache_path(const fs::path& provider_data_root, EditorEdition edition) {
  return provider_data_root / "environment/unity-editor" / core::path_from_utf8(std::string(editor_edition_version(edition))) /
         core::path_from_utf8(kEditorInstallerFile);
}

std::optional<EditorEdition> identify_editor_installer_edition(std::string_view md5, EditorEdition expected,
                                                               const EditorInstallerPins& pins) {
  if (md5.size() != 32) return std::nullopt;
  if (md5 == pins.global.expected_md5) {
    return expected == EditorEdition::global ? std::optional(EditorEdition::global) : std::nullopt;
  }
  if (md5 == pins.china.expected_md5) return EditorEdition::china;
  return std::nullopt;
}

bool is_china_cdn_host(std::string_view url, std::string_view china_domain) {
  if (china_domain.empty()) return false;
  const auto parts = platform::http::parse_url_parts(url);
  if (!parts || parts->host.empty()) return false;
  std::string host = parts->host;
  std::string domain(china_domain);
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : domain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
}

std::optional<std::string> find_installer_link(std::string_view page, const EditorInstallerPins& pins) {
  if (page.size() > kMaxMirrorPageBytes || pins.global.installer_url.empty()) return std::nullopt;
  constexpr std::string_view kHref = "href=\"";
  std::size_t at = page.find(kHref);
  while (at != std::string_view::npos) {
    const std::size_t start = at + kHref.size();
    const std::size_t end = std::min(page.find('"', start), page.size());
    if (page.substr(start, end - start) == pins.global.installer_url) return pins.global.installer_url;
    at = page.find(kHref, start);
  }
  return std::nullopt;
}

std::optional<std::string> EditorActivity::report(Phase phase, std::optional<EditorSource> source,
                                                  std::optional<std::uint64_t> completed,
                                                  std::optional<std::uint64_t> total, std::optional<std::string> cause) {
  DeploymentActivity activity;
  activity.phase = phase;
  activity.editor_version = current_edition;
  activity.source = source;
  activity.completed_bytes = completed;
  activity.total_bytes = total;
  activity.cause = std::move(cause);
  return sink_.report_activity(activity);
}

Result<VerifiedEditorInstaller, std::string> verify_editor_installer(const fs::path& installer, EditorEdition expected,
                                                                     EditorActivity& activity,
                                                                     const EditorInstallerTools& tools) {
  FileDigestRules rules;
  rules.min_size = 1;
  rules.max_size = kMaxEditorInstallerBytes;
  rules.block = 262'144;
  rules.md5 = true;
  rules.progress = [&activity](std::uint64_t done, std::optional<std::uint64_t> total) {
    return activity.report(Phase::verifying, {}, done, total);
  };
  auto digested = digest_file(installer, rules, tools.clock);
  if (!digested.has_value()) {
    if (digested.error().kind == DigestFailure::Kind::sink) return unexpected(std::move(digested.error().code));
    return unexpected(std::string(codes::kEditorIntegrityFailed));
  }
  const std::optional<EditorEdition> edition = identify_editor_installer_edition(digested->md5, expected, tools.pins);
  if (!edition) return unexpected(std::string(codes::kEditorIntegrityFailed));
  // The MD5 only names the edition; the edition's pinned SHA-256 is what proves the file.
  const EditorEditionPins& pinned = tools.pins.of(*edition);
  if (!pinned.pinned() || digested->sha256 != pinned.expected_sha256) {
    return unexpected(std::string(codes::kEditorIntegrityFailed));
  }
  const bool china = *edition == EditorEdition::china;
  if (!verify_installer_signer(tools.verifier, installer, digested->file,
                               china ? std::span<const std::string_view>(kUnityChinaSigners)
                                     : std::span<const std::string_view>(kUnityVendorSigners))) {
    return unexpected(std::string(codes::kEditorIntegrityFailed));
  }
  activity.current_edition = std::string(editor_edition_version(*edition));
  if (auto code = activity.report(Phase::verifying, {}, digested->size, digested->size)) {
    return unexpected(std::move(*code));
  }
  return VerifiedEditorInstaller{*edition, std::move(digested->sha256), std::move(digested->file)};
}

Result<std::string, std::string> fetch_mirror_installer_link(platform::http::HttpClient& client,
                                                             const EditorInstallerPins& pins) {
  // No mirror address known: nothing is asked.
  if (!is_https(pins.mirror_page)) return unexpected(std::string(codes::kInstallerUnavailable));
  platform::http::HttpRequest request;
  request.url = pins.mirror_page;
  request.user_agent = std::string(kEditorUserAgent);
  request.redirect = follow_editor_redirect;
  request.limits.connect = std::chrono::seconds(30);
  request.limits.total = std::chrono::seconds(30);
  request.limits.max_body = std::uint64_t{1} << 62;  // bounded by the sink below
  bool declared_too_long = false;
  bool too_long = false;
  request.on_head = [&](const platform::http::HttpResponseHead& head) {
    if (head.status < 200 || head.status > 299) return false;
    if (head.declared_length && *head.declared_length > kMaxMirrorPageBytes) {
      declared_too_long = true;
      return false;
    }
    return true;
  };
  std::string page;
  const platform::http::BodySink keep = [&](std::string_view chunk) {
    if (chunk.size() > kMaxMirrorPageBytes - page.size()) {
      too_long = true;
      return false;
    }
    page.append(chunk);
    return true;
  };
  auto response = client.get_to(request, keep);
  if (too_long) return unexpected(std::string(codes::kEditorSourceChanged));  // such a page has no link
  if (!response.has_value() || declared_too_long) return unexpected(std::string(codes::kEditorDownloadFailed));
  if (response->status < 200 || response->status > 299) return unexpected(std::string(codes::kEditorDownloadFailed));
  auto link = find_installer_link(core::utf8_lossy(page), pins);
  if (!link) return unexpected(std::string(codes::kEditorSourceChanged));
  return *link;
}

std::optional<std::string> download_editor_installer(platform::http::HttpClient& client, const std::string& url,
                                                     EditorSource source, core::File& file, EditorActivity& activity,
                                                     const EditorInstallerTools& tools) {
  if (auto code = activity.report(Phase::downloading, source)) return code;
  InstallerDownload rules;
  rules.url = url;
  if (const std::string page = source_page(source, tools.pins); !page.empty()) rules.headers = {{"Referer", page}};
  rules.user_agent = std::string(kEditorUserAgent);
  rules.redirect = follow_editor_redirect;
  rules.connect_timeout = std::chrono::seconds(30);
  rules.read_timeout = std::chrono::seconds(60);
  rules.total_timeout = std::chrono::seconds(7200);
  rules.max_bytes = kMaxEditorInstallerBytes;
  rules.min_declared = 1;
  rules.max_declared = kMaxEditorInstallerBytes;
  rules.progress = [&activity, source](std::uint64_t done, std::optional<std::uint64_t> total) {
    return activity.report(Phase::downloading, source, done, total);
  };
  auto body = download_to_file(client, rules, file, tools.clock);
  if (!body.has_value()) return editor_download_code(body.error(), tools.pins);
  return std::nullopt;
}

Result<fs::path, std::string> install_unity_editor(const fs::path& provider_data_root, const fs::path& editor_root,
                                                   const orchestrator::EditorDownloadPolicy& policy,
                                                   const EditorInstallerTools& tools, DeploymentProgressSink& sink) {
  if (policy.editor_editions.empty()) return unexpected(std::string(codes::kHubFallbackRequired));
  const bool any_pinned = std::any_of(policy.editor_editions.begin(), policy.editor_editions.end(),
                                      [&](EditorEdition e) { return tools.pins.of(e).pinned(); });
  if (!any_pinned || !tools.verifier.available()) return unexpected(std::string(codes::kInstallerUnavailable));

  EditorActivity activity(sink);
  std::vector<std::string> attempted;
  for (const EditorEdition edition : policy.editor_editions) {
    const std::string version(editor_edition_version(edition));
    if (std::find(attempted.begin(), attempted.end(), version) != attempted.end()) continue;
    // An edition without its pins is never fetched or run; the next one is tried.
    if (!tools.pins.of(edition).pinned()) continue;
    EditionAttempt attempt(provider_data_root, editor_root, policy, tools, activity, attempted);
    auto installed = attempt.run(edition);
    if (installed.has_value()) return installed;
    std::string code = std::move(installed.error());
    if (ends_step(code)) return unexpected(std::move(code));
    if (code == codes::kHubFallbackRequired) continue;
    if (auto answered = activity.report(Phase::installation_failed, {}, {}, {}, code)) {
      return unexpected(std::move(*answered));
    }
  }
  return unexpected(std::string(codes::kHubFallbackRequired));
}

}  // namespace telvo::project_manager
