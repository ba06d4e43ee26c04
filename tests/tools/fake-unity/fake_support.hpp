// Helpers shared by the parts of the fake Unity editor: whole-file reads, atomic writes the way
// the editor package writes them, JSON member access, the scenario knobs and a small PNG.
//
// The fake runs one thread; nothing here is shared between processes except files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "core/fs.hpp"
#include "core/json_parse.hpp"
#include "core/json_value.hpp"
#include "core/json_write.hpp"

namespace fake {

namespace fs = std::filesystem;
using telvo::json::Array;
using telvo::json::Object;
using telvo::json::Value;

// The file's bytes, empty when it cannot be read. Read through the system's file layer, which
// shares every access with the system's own writes and holds the file only while it reads.
inline std::string read_all(const fs::path& p) {
  auto text = telvo::core::read_file(p, std::uint64_t{64} << 20);
  return text ? std::move(*text) : std::string();
}

inline std::optional<Value> read_json(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  auto parsed = telvo::json::parse_json_value_from_slice(read_all(p));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Writes `<target><suffix>` first and renames it over the target.
inline void write_atomic(const fs::path& target, const std::string& text, const char* suffix = ".fake-tmp") {
  fs::create_directories(target.parent_path());
  fs::path tmp = target;
  tmp += suffix;
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The system's replacement, which waits out a reader of the target (Windows refuses to replace a
  // file another handle holds open). A write that still fails is lost, as the editor package logs
  // and drops one; the fake never ends on it.
  if (!telvo::core::rename_path(tmp, target)) {
    std::error_code ignored;
    fs::remove(tmp, ignored);
  }
}

// The editor package's AtomicWrite: "<path>.pending", then replace.
inline void editor_write(const fs::path& target, const Value& value) {
  write_atomic(target, telvo::json::to_pretty_string(value), ".pending");
}

inline bool remove_file(const fs::path& p) {
  std::error_code ec;
  return fs::remove(p, ec);
}

inline bool exists_entry(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

inline const Value* member(const Value& v, std::string_view key) {
  return v.is_object() ? v.as_object().find(key) : nullptr;
}
inline std::string text_of(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}
inline bool has_text(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m != nullptr && m->is_string();
}
inline bool flag_of(const Value& v, std::string_view key, bool otherwise = false) {
  const Value* m = member(v, key);
  return m != nullptr && m->is_bool() ? m->as_bool() : otherwise;
}
inline std::int64_t number_of(const Value& v, std::string_view key, std::int64_t otherwise = -1) {
  const Value* m = member(v, key);
  return m != nullptr && m->is_unsigned() ? static_cast<std::int64_t>(m->as_unsigned()) : otherwise;
}

inline bool is_identifier(const std::string& s, std::size_t max) {
  if (s.empty() || s.size() > max) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

inline std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && std::isspace(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

// `.fake-unity/scenario.json` of the project, read afresh at every call so that a test may change
// it while the fake runs.
inline Value scenario_of(const fs::path& project) {
  auto s = read_json(project / ".fake-unity" / "scenario.json");
  return s ? std::move(*s) : Value();
}

// The knob object at scenario[group][name], or null.
inline Value knobs_of(const fs::path& project, std::string_view group, std::string_view name) {
  Value all = scenario_of(project);
  const Value* g = member(all, group);
  const Value* k = g != nullptr ? member(*g, name) : nullptr;
  return k != nullptr ? *k : Value();
}

// The run marker's trimmed text, or nothing.
inline std::optional<std::string> run_marker(const fs::path& project) {
  std::error_code ec;
  if (!fs::is_regular_file(project / ".telvo" / "kelm-run.txt", ec)) return std::nullopt;
  return trim(read_all(project / ".telvo" / "kelm-run.txt"));
}

inline void sleep_ms(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The editor log; optionally slowed down per line (a chatty log).
struct Log {
  std::ofstream out;
  int slow_ms = 0;
  void line(const std::string& text) {
    if (!out.is_open()) return;
    out << text << "\n";
    out.flush();
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
  }
};

// A valid 1x1 PNG: enough for the system's preview checks.
inline std::string tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89, 0x00,
      0x00, 0x00, 0x0B, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0xF8, 0x0F, 0x04, 0x00, 0x09, 0xFB, 0x03,
      0xFD, 0xFB, 0x5E, 0x6B, 0x2B, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

}  // namespace fake
