// Long because it holds the params records and checks of the seventeen package methods and the
// project routes, each with its own rules.
#include "provider_host/families/shared/package_params.hpp"

#include <algorithm>
#include <set>

#include "core/json_codec.hpp"
#include "core/json_value_check.hpp"
#include "provider_host/families/shared/task_receipt.hpp"
#include "provider_host/protocol/error_codes.hpp"
#include "provider_host/routing/route_params.hpp"

namespace telvo::provider_host {

namespace {

// A non-empty list of non-empty distinct texts.
Result<void, std::string> distinct_texts(const std::vector<std::string>& texts, std::string_view name) {
  if (texts.empty()) return unexpected(std::string(name) + " must not be empty");
  std::set<std::string_view> seen;
  for (const std::string& text : texts) {
    if (text.empty() || !seen.insert(text).second) {
      return unexpected(std::string(name) + " holds an empty or repeated id");
    }
  }
  return {};
}

// Names the first package, in list order, whose id came earlier. Sorted pointers rather than a
// set of ids: a list of 400,000 packages costs 8 bytes per entry here, not a tree node.
Result<void, std::string> distinct_packages(const std::vector<project_manager::PackageRequestV1>& packages) {
  if (packages.empty()) return unexpected(std::string("packages must not be empty"));
  std::vector<const project_manager::PackageRequestV1*> order;
  order.reserve(packages.size());
  for (const auto& package : packages) order.push_back(&package);
  // Equal ids keep list order (the pointers' order).
  std::sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    const int c = a->package_id.compare(b->package_id);
    return c != 0 ? c < 0 : a < b;
  });
  const project_manager::PackageRequestV1* repeated = nullptr;
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (order[i]->package_id == order[i - 1]->package_id && (i < 2 || order[i - 2]->package_id != order[i]->package_id)) {
      if (repeated == nullptr || order[i] < repeated) repeated = order[i];
    }
  }
  if (repeated != nullptr) return unexpected("package " + repeated->package_id + " repeated");
  return {};
}

Result<void, std::string> check_project_path(const ProjectPathParams& p) {
  return non_empty(p.project_path, "projectPath");
}
Result<void, std::string> check_repo_id(const RepoIdParams& p) { return non_empty(p.repo_id, "repoId"); }
Result<void, std::string> check_repo_catalog(const RepoCatalogParams& p) {
  if (p.repo_id) TELVO_TRY_VOID(non_empty(*p.repo_id, "repoId"));
  if (p.package_ids) TELVO_TRY_VOID(distinct_texts(*p.package_ids, "packageIds"));
  return {};
}
Result<void, std::string> check_package_catalog(const PackageCatalogParams& p) {
  TELVO_TRY_VOID(non_empty(p.project_path, "projectPath"));
  return non_empty(p.package_id, "packageId");
}
Result<void, std::string> check_package_root(const PackageRootParams& p) {
  return non_empty(p.package_root, "packageRoot");
}
Result<void, std::string> check_local_repo(const LocalRepoParams& p) {
  TELVO_TRY_VOID(non_empty(p.path, "path"));
  return non_empty(p.name, "name");
}
Result<void, std::string> check_remote_repo(const RemoteRepoParams& p) {
  TELVO_TRY_VOID(non_empty(p.url, "url"));
  return non_empty(p.name, "name");
}
Result<void, std::string> check_create_project(const CreateProjectParams& p) {
  TELVO_TRY_VOID(non_empty(p.parent, "parent"));
  TELVO_TRY_VOID(non_empty(p.name, "name"));
  if (p.template_id) TELVO_TRY_VOID(non_empty(*p.template_id, "template"));
  return {};
}
Result<void, std::string> check_remove_request(const RemoveRequestParams& p) {
  TELVO_TRY_VOID(non_empty(p.project_path, "projectPath"));
  TELVO_TRY_VOID(distinct_texts(p.package_ids, "packageIds"));
  return non_empty(p.confirmed_digest, "confirmedDigest");
}
Result<void, std::string> check_remove_preview(const RemovePreviewParams& p) {
  TELVO_TRY_VOID(non_empty(p.project_path, "projectPath"));
  return distinct_texts(p.package_ids, "packageIds");
}
Result<void, std::string> check_package_request(const PackageRequestParams& p) {
  TELVO_TRY_VOID(non_empty(p.package_id, "packageId"));
  if (p.version) TELVO_TRY_VOID(non_empty(*p.version, "version"));
  return {};
}
Result<void, std::string> check_install_preview(const InstallPreviewParams& p) {
  TELVO_TRY_VOID(non_empty(p.project_path, "projectPath"));
  return distinct_packages(p.packages);
}
Result<void, std::string> check_install_apply(const InstallApplyParams& p) {
  TELVO_TRY_VOID(non_empty(p.project_path, "projectPath"));
  TELVO_TRY_VOID(distinct_packages(p.packages));
  return non_empty(p.confirmed_digest, "confirmedDigest");
}

// The packages member: a list of objects (an element in the array form is refused), each read
// by PackageRequestParams's rules and kept as the request the install tasks take.
struct PackageRequestList {
  using Requests = std::vector<project_manager::PackageRequestV1>;
  static json::WriteResult write(const Requests& v) { return json::Codec<Requests>::write(v); }
  static Result<void, json::ReadError> read(json::Value& v, Requests& out) {
    if (v.is_array()) {
      for (const json::Value& item : v.as_array()) {
        if (!item.is_object()) return unexpected(json::invalid_type_error(item, "an object"));
      }
    }
    if (!v.is_array()) return unexpected(json::invalid_type_error(v, json::kSequence));
    json::Array& items = v.as_array();
    out.clear();
    out.reserve(items.size());
    for (json::Value& item : items) {
      PackageRequestParams package;
      TELVO_TRY_VOID(json::Codec<PackageRequestParams>::read(item, package));
      out.push_back(project_manager::PackageRequestV1{std::move(package.package_id), std::move(package.version)});
    }
    return {};
  }
  // Element by element, no tree: the list is counted first so that it is allocated once. It
  // refuses what the value path refuses (an error's wording may differ), and a repeated key too.
  static Result<void, json::ReadError> read_text(json::TextIn& in, Requests& out) {
    return json::read_counted_array_text(
        in, out, [](json::TextIn& text, Requests& requests) -> Result<void, json::ReadError> {
          TELVO_TRY(const char c, text.peek_value_start());
          if (c != '{') return unexpected(text.invalid_type("an object"));
          PackageRequestParams package;
          TELVO_TRY_VOID(json::Codec<PackageRequestParams>::read_text(text, package));
          requests.push_back(
              project_manager::PackageRequestV1{std::move(package.package_id), std::move(package.version)});
          return {};
        });
  }
};

}  // namespace

TELVO_JSON_RECORD(ProjectPathParams, "ProjectPathParams", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  check<&check_project_path>())

TELVO_JSON_RECORD(RepoIdParams, "RepoIdParams", refuse_unknown,
                  field<&R::repo_id>("repoId"),
                  check<&check_repo_id>())

TELVO_JSON_RECORD(RepoCatalogParams, "RepoCatalogParams", refuse_unknown,
                  field<&R::repo_id>("repoId").required(),
                  field<&R::package_ids>("packageIds").required(),
                  check<&check_repo_catalog>())

TELVO_JSON_RECORD(PackageCatalogParams, "PackageCatalogParams", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::package_id>("packageId"),
                  check<&check_package_catalog>())

TELVO_JSON_RECORD(PackageRootParams, "PackageRootParams", refuse_unknown,
                  field<&R::package_root>("packageRoot"),
                  check<&check_package_root>())

TELVO_JSON_RECORD(LocalRepoParams, "LocalRepoParams", refuse_unknown,
                  field<&R::path>("path"),
                  field<&R::name>("name"),
                  check<&check_local_repo>())

TELVO_JSON_RECORD(RemoteRepoParams, "RemoteRepoParams", refuse_unknown,
                  field<&R::url>("url"),
                  field<&R::name>("name"),
                  check<&check_remote_repo>())

TELVO_JSON_RECORD(CreateProjectParams, "CreateProjectParams", refuse_unknown,
                  field<&R::parent>("parent"),
                  field<&R::name>("name"),
                  field<&R::template_id>("template").required(),
                  check<&check_create_project>())

TELVO_JSON_RECORD(RemoveRequestParams, "RemoveRequestParams", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::package_ids>("packageIds"),
                  field<&R::confirmed_digest>("confirmedDigest"),
                  check<&check_remove_request>())

TELVO_JSON_RECORD(RemovePreviewParams, "RemovePreviewParams", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::package_ids>("packageIds"),
                  check<&check_remove_preview>())

TELVO_JSON_RECORD(PackageRequestParams, "PackageRequestParams", refuse_unknown,
                  field<&R::package_id>("packageId"),
                  field<&R::version>("version").required(),
                  check<&check_package_request>())

TELVO_JSON_RECORD(InstallPreviewParams, "InstallPreviewParams", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::packages>("packages").with<PackageRequestList>(),
                  check<&check_install_preview>())

TELVO_JSON_RECORD(InstallApplyParams, "InstallApplyParams", refuse_unknown,
                  field<&R::project_path>("projectPath"),
                  field<&R::packages>("packages").with<PackageRequestList>(),
                  field<&R::confirmed_digest>("confirmedDigest"),
                  check<&check_install_apply>())

namespace {

// A `params` object, or its text, read as T: not the array form a record's reader takes too.
template <typename T>
std::optional<T> read_object(json::Value params) {
  if (!params.is_object()) return std::nullopt;
  auto read = json::from_value<T>(std::move(params));
  if (!read.has_value()) return std::nullopt;
  return std::move(read).value();
}
template <typename T>
std::optional<T> read_object(std::string_view text) {
  if (text.empty() || text.front() != '{') return std::nullopt;
  auto read = json::from_slice<T>(text);
  if (!read.has_value()) return std::nullopt;
  return std::move(read).value();
}

template <typename Source>
std::optional<std::string> project_path_of(Source source) {
  auto read = read_object<ProjectPathParams>(std::move(source));
  if (!read) return std::nullopt;
  return std::move(read->project_path);
}

template <typename Source>
std::optional<RemoveRequestParams> removal_of(Source source, bool digest_required) {
  if (digest_required) return read_object<RemoveRequestParams>(std::move(source));
  auto preview = read_object<RemovePreviewParams>(std::move(source));
  if (!preview) return std::nullopt;
  return RemoveRequestParams{std::move(preview->project_path), std::move(preview->package_ids), {}};
}

template <typename Source>
std::optional<InstallRequestParams> install_of(Source source, bool digest_required) {
  if (digest_required) {
    auto apply = read_object<InstallApplyParams>(std::move(source));
    if (!apply) return std::nullopt;
    return InstallRequestParams{std::move(apply->project_path), std::move(apply->packages),
                                std::move(apply->confirmed_digest)};
  }
  auto preview = read_object<InstallPreviewParams>(std::move(source));
  if (!preview) return std::nullopt;
  return InstallRequestParams{std::move(preview->project_path), std::move(preview->packages), {}};
}

}  // namespace

std::optional<std::string> read_project_path_param(json::Value params) { return project_path_of(std::move(params)); }
std::optional<std::string> read_project_path_param(std::string_view params_text) {
  return project_path_of(params_text);
}

std::optional<RemoveRequestParams> read_package_ids_params(json::Value params, bool digest_required) {
  return removal_of(std::move(params), digest_required);
}
std::optional<RemoveRequestParams> read_package_ids_params(std::string_view params_text, bool digest_required) {
  return removal_of(params_text, digest_required);
}
std::optional<InstallRequestParams> read_package_requests_params(json::Value params, bool digest_required) {
  return install_of(std::move(params), digest_required);
}
std::optional<InstallRequestParams> read_package_requests_params(std::string_view params_text, bool digest_required) {
  return install_of(params_text, digest_required);
}

RouteError invalid_package_params_error() {
  return RouteError{std::string(codes::packages::kInvalidParams), "errors.packages.invalidParams", "validation"};
}

json::Value invalid_package_params_response(std::string_view request_id, std::string_view correlation_id) {
  return route_error_response(request_id, correlation_id, invalid_package_params_error());
}

RouteAnswer task_accepted_response(const Result<orchestrator::CommandAcceptedV1, core::AppErrorV1>& submitted,
                                   std::string_view operation, std::string_view schema_version,
                                   std::string_view correlation_id) {
  if (!submitted.has_value()) {
    return RouteCall::refuse(submission_refusal(
        submitted.error(),
        RouteError{std::string(codes::provider::kPersistenceFailed), "errors.provider.persistence", "internal"}));
  }
  return task_receipt(schema_version, operation, submitted->task_id, correlation_id);
}

}  // namespace telvo::provider_host
