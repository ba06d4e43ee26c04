#include "unity_bridge/unity_log_tracker.hpp"

#include <array>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

#include "core/encoding.hpp"
#include "core/file.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"

namespace telvo::unity_bridge {
namespace {

using orchestrator::UnityProgress;
using orchestrator::UnityStage;

int stage_level(UnityStage stage) {
  switch (stage) {
    case UnityStage::starting:
    case UnityStage::license:
      return 0;
    case UnityStage::packages:
      return 1;
    case UnityStage::importing:
    case UnityStage::compiling:
      return 2;
    case UnityStage::bridge:
      return 3;
    case UnityStage::previews:
      return 4;
    case UnityStage::finishing:
    case UnityStage::fingerprint:
      return 5;
  }
  return 0;
}

bool contains(std::string_view line, std::string_view text) { return line.find(text) != std::string_view::npos; }

// The code point at the start of `text` (well-formed UTF-8, as lines are decoded lossily) and
// its byte width.
char32_t decode_one(std::string_view text, std::size_t& width) {
  const auto b0 = static_cast<unsigned char>(text[0]);
  width = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (width > text.size()) width = text.size();
  if (width == 1) return b0;
  char32_t c = b0 & (0x7F >> width);
  for (std::size_t k = 1; k < width; ++k) c = (c << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
  return c;
}

// The first word after `marker` in `line` (up to the marker's next occurrence): leading white
// space skipped, the word ending at the next white space character.
std::string_view word_after(std::string_view line, std::string_view marker) {
  std::size_t start = line.find(marker);
  if (start == std::string_view::npos) return {};
  std::string_view rest = line.substr(start + marker.size());
  rest = rest.substr(0, rest.find(marker));
  std::string_view trimmed = core::trim_unicode_white_space(rest);
  std::size_t i = 0;
  while (i < trimmed.size()) {
    std::size_t width = 0;
    char32_t c = decode_one(trimmed.substr(i), width);
    if (core::is_unicode_white_space(c)) break;
    i += width;
  }
  return trimmed.substr(0, i);
}

void propose(UnityStage& stage, UnityStage proposed, bool& applied) {
  applied = stage_level(proposed) >= stage_level(stage);
  if (applied) stage = proposed;
}

bool folder_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

bool file_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// Bytes the log gained past `offset` (at most kUnityLogReadLimit), after restarting at 0 when the
// log shrank. A log that cannot be opened gains nothing.
std::string read_new_bytes(UnityLogTracker& tracker) {
  // Anything but a regular file counts as an empty log.
  auto opened = core::open_regular_file(tracker.log_file);
  if (!opened && opened.error().kind != core::IoErrc::NotRegular) return {};
  std::uint64_t length = 0;
  if (opened) {
    if (auto st = opened->status()) length = st->size;
  }
  if (length < tracker.read_offset) {
    tracker.read_offset = 0;
    tracker.pending_line.clear();
  }
  std::string bytes;
  if (length > tracker.read_offset) {
    std::uint64_t want = std::min<std::uint64_t>(length - tracker.read_offset, kUnityLogReadLimit);
    bytes.resize(static_cast<std::size_t>(want));
    std::size_t got = 0;
    while (got < bytes.size()) {
      auto n = opened->read_at(std::span<char>(bytes.data() + got, bytes.size() - got), tracker.read_offset + got);
      if (!n || *n == 0) break;  // a read error ends the reading; what came before counts
      got += *n;
    }
    bytes.resize(got);
  }
  return bytes;
}

}  // namespace

UnityLogTracker new_unity_log_tracker(const std::filesystem::path& project_root,
                                      std::string_view command_id,
                                      std::optional<std::uint32_t> expected_assets,
                                      std::shared_ptr<const core::Clock> clock) {
  UnityLogTracker tracker;
  const std::string id(command_id);
  tracker.log_file = project_root / ".telvo" / "logs" / core::path_from_utf8(id + ".log");
  tracker.previews_folder = project_root / ".telvo" / "previews" / core::path_from_utf8(id);
  tracker.result_file = project_root / ".telvo" / "bridge" / core::path_from_utf8(id + ".result.json");
  tracker.last_activity = clock->now_timestamp();
  tracker.expected_assets = expected_assets;
  tracker.clock = std::move(clock);
  return tracker;
}

void parse_unity_log_line(std::uint32_t& imported_assets, UnityStage& stage, std::string_view line) {
  static constexpr std::string_view kTelvoStage = "[TELVO] stage=";
  static constexpr std::string_view kStartImporting = "Start importing ";
  bool applied = false;
  bool counts = false;
  if (contains(line, kTelvoStage)) {
    std::string_view word = word_after(line, kTelvoStage);
    if (word == "bridge") {
      propose(stage, UnityStage::bridge, applied);
    } else if (word == "previews") {
      propose(stage, UnityStage::previews, applied);
    } else if (word == "finishing") {
      propose(stage, UnityStage::finishing, applied);
    }
    return;
  }
  if (contains(line, "Batchmode quit successfully invoked") || contains(line, "Exiting batchmode") ||
      contains(line, "Application will terminate with return code")) {
    propose(stage, UnityStage::finishing, applied);
  } else if (contains(line, "Loaded scene 'Assets/TELVO/Production.unity'")) {
    propose(stage, UnityStage::bridge, applied);
  } else if (contains(line, kStartImporting) ||
             contains(line, "Rebuilding Library because the asset database could not be found")) {
    propose(stage, UnityStage::importing, applied);
    counts = true;
  } else if (contains(line, "[ScriptCompilation]") || contains(line, "Requested script compilation") ||
             contains(line, "Begin MonoManager ReloadAssembly") || contains(line, "Reloading assemblies")) {
    propose(stage, UnityStage::compiling, applied);
  } else if (contains(line, "[Package Manager]") || contains(line, "Resolving packages") ||
             contains(line, "Packages were changed")) {
    propose(stage, UnityStage::packages, applied);
  }
  if (!applied || !counts) return;
  std::size_t at = line.find(kStartImporting);
  if (at == std::string_view::npos) return;
  std::string_view rest = line.substr(at + kStartImporting.size());
  rest = rest.substr(0, rest.find(kStartImporting));
  if (rest.starts_with("Assets/") && imported_assets < std::numeric_limits<std::uint32_t>::max()) {
    ++imported_assets;
  }
}

UnityProgress track_unity_log_progress(UnityLogTracker& tracker) {
  std::string bytes = read_new_bytes(tracker);
  if (!bytes.empty()) {
    tracker.read_offset += bytes.size();
    tracker.last_activity = tracker.clock->now_timestamp();
    std::string_view rest = bytes;
    for (std::size_t nl = rest.find('\n'); nl != std::string_view::npos; nl = rest.find('\n')) {
      tracker.pending_line.append(rest.substr(0, nl));
      std::string line = core::utf8_lossy(tracker.pending_line);
      while (!line.empty() && line.back() == '\r') line.pop_back();
      parse_unity_log_line(tracker.imported_assets, tracker.stage, line);
      tracker.pending_line.clear();
      rest.remove_prefix(nl + 1);
    }
    std::size_t room = kUnityLogPendingLineLimit - std::min(kUnityLogPendingLineLimit, tracker.pending_line.size());
    tracker.pending_line.append(rest.substr(0, std::min(room, rest.size())));
  }
  if (stage_level(tracker.stage) <= 3 && folder_at(tracker.previews_folder)) {
    tracker.stage = UnityStage::previews;
  }
  UnityProgress progress;
  if (file_at(tracker.result_file)) {
    tracker.stage = UnityStage::finishing;
  } else if (tracker.stage == UnityStage::importing) {
    progress.current = tracker.imported_assets;
    progress.total = tracker.expected_assets;
  }
  progress.stage = tracker.stage;
  progress.last_activity_at = tracker.last_activity;
  return progress;
}

}  // namespace telvo::unity_bridge
