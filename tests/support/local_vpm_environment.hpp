// The VPM environment of a machine that already holds every listing, for runs of the Kelm adapter
// against the fake editor (the system backend fetches listings online): installs succeed and lock
// the requested packages in the project's VPM manifest, keeping what is locked already.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/json_parse.hpp"
#include "core/json_write.hpp"
#include "kelm/unity_adapter/kelm_adapter.hpp"

namespace telvo::testing {

class LocalVpmEnvironment final : public kelm::KelmVpmEnvironment {
 public:
  Result<void, core::AppErrorV1> check_official_repository() override { return {}; }
  Result<std::vector<project_manager::RepoInfoV02>, core::AppErrorV1> list_repositories() override { return repos_; }
  Result<void, core::AppErrorV1> add_remote_repo(const std::string& url, const std::string& name) override {
    project_manager::RepoInfoV02 repo;
    repo.url = url;
    repo.name = name;
    repo.repo_id = "id." + name;
    repo.cached = true;
    repos_.push_back(std::move(repo));
    return {};
  }
  Result<void, core::AppErrorV1> refresh_repo(const std::string&) override { return {}; }
  Result<project_manager::ChangePreviewV1, core::AppErrorV1> compute_install_preview(
      const std::filesystem::path&, const std::vector<project_manager::PackageRequestV1>&) override {
    project_manager::ChangePreviewV1 preview;
    preview.digest = "local";
    return preview;
  }
  // A request without a version takes the listing's latest; Modular Avatar brings its NDMF.
  Result<void, core::AppErrorV1> apply_package_install(const std::filesystem::path& project,
                                                       const std::vector<project_manager::PackageRequestV1>& requests,
                                                       const std::string&) override {
    const std::filesystem::path path = project / "Packages" / "vpm-manifest.json";
    json::Object locked;
    {
      std::ifstream in(path, std::ios::binary);
      auto manifest = json::parse_json_value_text(std::string(std::istreambuf_iterator<char>(in), {}));
      if (manifest && manifest->get("locked") != nullptr && manifest->get("locked")->is_object()) {
        locked = manifest->get("locked")->as_object();
      }
    }
    const auto lock = [&locked](const std::string& id, const std::string& version) {
      json::Object entry;
      entry.set("version", json::Value(version));
      locked.set(id, json::Value(std::move(entry)));
    };
    for (const auto& request : requests) {
      std::string latest = "1.0.0";
      if (request.package_id == "com.vrchat.avatars" || request.package_id == "com.vrchat.base") latest = "3.7.6";
      if (request.package_id == "nadena.dev.modular-avatar") {
        latest = "1.12.5";
        lock("nadena.dev.ndmf", "1.8.0");
      }
      lock(request.package_id, request.version.value_or(latest));
    }
    json::Object document;
    document.set("dependencies", json::Value(json::Object()));
    document.set("locked", json::Value(std::move(locked)));
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        << json::to_pretty_string(json::Value(std::move(document))) << "\n";
    return {};
  }

 private:
  std::vector<project_manager::RepoInfoV02> repos_;
};

}  // namespace telvo::testing
