// The project list of the VRChat Creator Companion: documents of the collection "projects" of
// `vcc.liteDb` in the environment home, read under the database's named mutex.
#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/legacy_digests.hpp"
#include "core/utf16.hpp"
#include "platform/named_mutex.hpp"
#include "project_manager/litedb_reader.hpp"
#include "project_manager/vpm/in_process_backend.hpp"
#include "project_manager/vpm/vpm_errors.hpp"

namespace telvo::project_manager {
namespace {

namespace fs = std::filesystem;

// "Global\" + SHA-1 of the lower-cased path text + ".Mutex", as the Creator Companion names it.
std::string database_mutex_name(const fs::path& database) {
  const std::string text = core::ascii_lower(core::path_utf8_lossy(database));
  const auto digest = core::sha1(text);
  return "Global\\" + core::hex_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) +
         ".Mutex";
}

std::string last_component(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const auto slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == ".." || name == "/" || name == "\\" || (name.size() == 2 && name[1] == ':')) return "";
  return name;
}

}  // namespace

Result<std::vector<CreatorCompanionProject>, core::AppErrorV1>
InProcessPackageBackend::list_creator_companion_projects() const {
  const fs::path database = fields().home / "vcc.liteDb";
  Result<std::vector<json::Object>, std::string> documents = std::vector<json::Object>{};
  {
    auto guard = platform::NamedMutexGuard::acquire(database_mutex_name(database));
    if (!guard) return unexpected(build_vpm_project_load_error("opening the manager project registry", guard.error().to_string()));
    documents = read_litedb_collection(database, "projects");
  }
  if (!documents) return unexpected(build_vpm_project_load_error("opening the manager project registry", documents.error()));
  std::vector<CreatorCompanionProject> out;
  for (const auto& doc : *documents)
    if (const json::Value* path = doc.find("Path"); path != nullptr && path->is_string())
      out.push_back(CreatorCompanionProject{path->as_string(), last_component(path->as_string())});
  return out;
}

}  // namespace telvo::project_manager
