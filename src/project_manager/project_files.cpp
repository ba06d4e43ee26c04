#include "project_manager/project_files.hpp"

#include <chrono>

#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_write.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"

namespace telvo::project_manager {

using core::IoError;

Result<void, IoError> write_whole_file(const std::filesystem::path& path,
                                       std::string_view contents) {
  TELVO_TRY(core::File file, core::open_truncated_file(path, core::LinkPolicy::Refuse, 0666));
  return file.write_all(contents);
}

Result<std::uint64_t, IoError> copy_file_preserving(const std::filesystem::path& source,
                                                    const std::filesystem::path& target) {
  return core::copy_file_replacing(source, target, core::FileTimes::Kept);
}

Result<std::string, IoError> record_file_text(json::WriteResult written) {
  if (!written) return unexpected(IoError::of(core::IoErrc::InvalidData, written.error().message));
  return json::to_pretty_string(*written);
}

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string path_text(const std::filesystem::path& path) { return core::path_utf8_lossy(path); }

std::optional<std::string_view> editor_version_value(std::string_view text) {
  while (!text.empty()) {
    const std::size_t cut = text.find('\n');
    std::string_view line = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("m_EditorVersion:")) continue;
    return core::trim_unicode_white_space(line.substr(16));
  }
  return std::nullopt;
}

}  // namespace telvo::project_manager
