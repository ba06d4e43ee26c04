// Helpers the acquisition side shares when it takes files in: the policy check that decides
// whether a downloaded or imported file may become a library artifact and the guarded removal of
// scratch directories. File digests and their hex text are core's (core/sha256.hpp,
// core/encoding.hpp).
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telvo::acquisition {

struct ArtifactInspectionPolicy {
  std::vector<std::string> allowed_extensions;  // lower case, without the leading point
  std::uint64_t max_size_bytes = 0;
};

// None when the file may become an artifact, otherwise the reason. The extension comes from
// `file_name` when given, else from `path`.
std::optional<std::string> artifact_rejection_reason(const ArtifactInspectionPolicy& policy,
                                                     const std::optional<std::string>& file_name,
                                                     const std::filesystem::path& path,
                                                     std::uint64_t size);

// Removes the tree at `directory` only when it is a real directory (not a link) whose canonical
// form lies inside `root` (a canonical path); every failure is silent.
void remove_guarded_dir(const std::filesystem::path& directory, const std::filesystem::path& root);

}  // namespace telvo::acquisition
