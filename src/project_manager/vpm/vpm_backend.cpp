#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/product_name.hpp"
#include "project_manager/project_identity.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

namespace http = platform::http;
using namespace std::chrono_literals;

Result<std::shared_ptr<http::HttpClient>, http::HttpError> make_client(const BackendOptions& options) {
  if (options.make_client) return options.make_client();
  return http::make_http_client();
}

// A project made from a template gets its product name and its identity file unless the caller
// hands in its own steps.
void fill_default_creation_hooks(ProjectCreationHooks& hooks) {
  if (!hooks.write_product_name) hooks.write_product_name = write_project_product_name;
  if (!hooks.initialize_identity)
    hooks.initialize_identity = [](const std::string& id, const std::filesystem::path& root) -> Result<void, std::string> {
      if (auto made = initialize_project_identity(ProjectIdentityFile{id, root}); !made)
        return unexpected(made.error().to_string());
      return {};
    };
}

}  // namespace

Result<std::shared_ptr<InProcessPackageBackend>, core::AppErrorV1> open_vpm_backend(const std::filesystem::path& home,
                                                                                    bool offline,
                                                                                    BackendOptions options) {
  auto client = make_client(options);
  if (!client)
    return unexpected(vpm_error_with_reason(kVpmBackendUnavailable, core::ErrorCategory::unavailable,
                                            "errors.vpm.backendUnavailable", "corr-vpm-lib-init",
                                            client.error().display()));
  InProcessPackageBackend::Fields f;
  f.home = home;
  f.client = std::move(*client);
  f.listing_limits.max_body = 64ull << 20;
  f.catalog_limits = f.listing_limits;
  f.catalog_limits.total = 2s;
  // A server that keeps sending a few bytes a second passes the stall rule for ever: listings and
  // package downloads get a total deadline as well (the online client's 600 s for downloads).
  f.listing_limits.total = 120s;
  f.download_limits.max_body = 2ull << 30;
  f.download_limits.total = 600s;
  f.offline = offline;
  f.options = std::move(options);
  fill_default_creation_hooks(f.options.hooks);
  return std::make_shared<InProcessPackageBackend>(std::move(f));
}

Result<std::shared_ptr<InProcessPackageBackend>, core::AppErrorV1> enable_vpm_online_fetch(
    std::shared_ptr<InProcessPackageBackend> backend) {
  InProcessPackageBackend::Fields f = backend->fields();
  backend.reset();
  auto client = make_client(f.options);
  if (!client) return unexpected(repo_fetch_failed_error(client.error().display()));
  f.client = std::move(*client);
  f.cache_only = true;
  f.listing_limits.total = 600s;
  f.download_limits.total = 600s;
  return std::make_shared<InProcessPackageBackend>(std::move(f));
}

}  // namespace telvo::project_manager
