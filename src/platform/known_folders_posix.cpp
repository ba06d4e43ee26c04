#include "platform/known_folders.hpp"

namespace telvo::platform {

// Linux has no known folders of the Windows kind; KnownFolders gives its own places.
std::optional<std::filesystem::path> known_folder_path(KnownFolder) { return std::nullopt; }

}  // namespace telvo::platform
