// The Unity editor's own download and installation: 2022.3.22f1 (changeset 887be4894c44) in its
// global or mainland-China edition. For each edition of the download policy: a verified
// installer from the cache below the provider data root, else a download from each source in
// turn (the official host, or the community mirror page that links to it) into a partial file,
// verified from disk (size, MD5 naming the edition, the edition's pinned SHA-256, signer), placed
// in the cache by a hard link with "acquisition.json" beside it; then a silent run into
// <editor root>/<version> and a check of the installed editor.
//
// Trust: addresses, digests and the mainland-China domain cannot be known offline and ship
// empty (builtin_editor_installer_pins); an edition without its installer URL, MD5 and SHA-256
// is never downloaded or run, and the step answers "telvo.deployment.installer_unavailable"
// before any request when no listed edition is pinned or no signer check works. The installer
// runs from a private copy made from the descriptor that was verified, through the elevation
// launcher (the shell's "runas" start on Windows; Linux cannot start a Windows installer and
// refuses).
//
// Runs on the deployment step's thread, under the deployment mutex; every report comes from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/file.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "orchestrator/deployment_records.hpp"
#include "platform/elevated_start.hpp"
#include "platform/file_version.hpp"
#include "platform/http/http_client.hpp"
#include "platform/signature_verifier.hpp"
#include "project_manager/installers/install_paths.hpp"

namespace telvo::project_manager {

inline constexpr std::string_view kEditorChangeset = "887be4894c44";
inline constexpr std::string_view kEditorInstallerFile = "UnitySetup64-2022.3.22f1.exe";
inline constexpr std::string_view kEditorInstallerPath =
    "/download_unity/887be4894c44/Windows64EditorInstaller/UnitySetup64-2022.3.22f1.exe";
inline constexpr std::string_view kEditorReleaseNotesPath = "/releases/editor/whats-new/2022.3.22f1";
inline constexpr std::string_view kEditorMirrorPageTarget = "/download?v=unityhub%3A%2F%2F2022.3.22f1%2F887be4894c44";
inline constexpr std::string_view kEditorUserAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) TELVO-N1";
inline constexpr std::uint64_t kMaxEditorInstallerBytes = 4'294'967'296;
inline constexpr std::size_t kMaxMirrorPageBytes = 2'000'000;

struct EditorEditionPins {
  std::string installer_url;    // https://<edition's download host><kEditorInstallerPath>
  std::string expected_md5;     // 32 lower-case hex digits
  std::string expected_sha256;  // 64 lower-case hex digits
  bool pinned() const;
};

struct EditorInstallerPins {
  EditorEditionPins global;
  EditorEditionPins china;
  std::string release_notes_page;  // https://<vendor site><kEditorReleaseNotesPath>
  std::string mirror_page;         // https://<mirror><kEditorMirrorPageTarget>
  std::string china_cdn_domain;    // the mainland-China distribution domain, e.g. "cdn.example"
  const EditorEditionPins& of(orchestrator::EditorEdition edition) const;
};

// Nothing known offline: every text empty.
EditorInstallerPins builtin_editor_installer_pins();

struct EditorInstallerTools {
  EditorInstallerPins pins;
  const platform::SignatureVerifier& verifier;
  platform::http::HttpClient* client = nullptr;  // none: nothing is downloaded
  platform::ElevationLauncher& launcher;
  const platform::FileVersionSource& versions;
  const core::Clock& clock;
};

std::string_view editor_edition_version(orchestrator::EditorEdition edition);
std::string_view editor_edition_name(orchestrator::EditorEdition edition);  // "global" / "china"
std::string_view editor_source_name(orchestrator::EditorSource source);     // "official" / "zavoririz"

// <root>/environment/unity-editor/<version text>/UnitySetup64-2022.3.22f1.exe
std::filesystem::path editor_installer_cache_path(const std::filesystem::path& provider_data_root,
                                                  orchestrator::EditorEdition edition);

// The edition an installer's MD5 names: the global MD5 only on a global attempt, the china MD5
// on either; none otherwise (an empty pin never matches).
std::optional<orchestrator::EditorEdition> identify_editor_installer_edition(std::string_view md5,
                                                                            orchestrator::EditorEdition expected,
                                                                            const EditorInstallerPins& pins);

// True when the URL's host is `china_domain` or one of its subdomains (never for an empty domain).
bool is_china_cdn_host(std::string_view url, std::string_view china_domain);

// The first href="..." text of the page equal to the global official installer URL; none for a
// page over 2,000,000 bytes.
std::optional<std::string> find_installer_link(std::string_view page, const EditorInstallerPins& pins);

// The step's reporting: every activity carries the current edition text as `editorVersion`.
class EditorActivity {
 public:
  explicit EditorActivity(DeploymentProgressSink& sink) : sink_(sink) {}
  std::optional<std::string> report(orchestrator::DeploymentActivityPhase phase,
                                    std::optional<orchestrator::EditorSource> source = {},
                                    std::optional<std::uint64_t> completed = {}, std::optional<std::uint64_t> total = {},
                                    std::optional<std::string> cause = {});
  std::string current_edition;

 private:
  DeploymentProgressSink& sink_;
};

struct VerifiedEditorInstaller {
  orchestrator::EditorEdition edition = orchestrator::EditorEdition::global;
  std::string sha256;
  core::File file;  // the descriptor that was checked; the run copies from it
};

// Size (1 byte to 4 GiB), MD5 and SHA-256 read in 256 KiB blocks with "verifying" reports, the
// edition from the MD5, the edition's pinned SHA-256, then the edition's signer set.
Result<VerifiedEditorInstaller, std::string> verify_editor_installer(const std::filesystem::path& installer,
                                                                     orchestrator::EditorEdition expected,
                                                                     EditorActivity& activity,
                                                                     const EditorInstallerTools& tools);

// The mirror's download page (30 s, 2xx, at most 2,000,000 bytes) and its link to the official
// installer.
Result<std::string, std::string> fetch_mirror_installer_link(platform::http::HttpClient& client,
                                                             const EditorInstallerPins& pins);

// GET the installer into `file` (Referer = the source's page) with "downloading" reports; a
// declined redirect is told apart by where it pointed.
std::optional<std::string> download_editor_installer(platform::http::HttpClient& client, const std::string& url,
                                                     orchestrator::EditorSource source, core::File& file,
                                                     EditorActivity& activity, const EditorInstallerTools& tools);

// The step: the installed editor's folder, or a code.
Result<std::filesystem::path, std::string> install_unity_editor(const std::filesystem::path& provider_data_root,
                                                                const std::filesystem::path& editor_root,
                                                                const orchestrator::EditorDownloadPolicy& policy,
                                                                const EditorInstallerTools& tools,
                                                                DeploymentProgressSink& sink);

}  // namespace telvo::project_manager
