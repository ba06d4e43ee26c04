#include "orchestrator/unity_version.hpp"

#include <limits>

#include "core/ascii.hpp"
#include "core/json_codec.hpp"
#include "core/unicode_text.hpp"

namespace telvo::orchestrator {

TELVO_JSON_ENUM(UnityClassification, "production_target", "migration_source",
                "other_unity_version", "tuanjie_family")

namespace {

// ASCII digits after at most one leading '+'; no overflow.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<UnityVersion> parse_unity_version(std::string_view input) {
  const std::string_view text = core::trim_unicode_white_space(input);
  const std::size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  UnityVersion v;
  v.text = std::string(text);
  auto major = parse_number(text.substr(0, first));
  auto minor = parse_number(text.substr(first + 1, second - first - 1));
  if (!major || !minor) return std::nullopt;
  const std::string_view rest = text.substr(second + 1);
  std::size_t digits = 0;
  while (digits < rest.size() && core::is_digit(rest[digits])) ++digits;
  if (digits == 0 || digits == rest.size()) return std::nullopt;
  auto patch = parse_number(rest.substr(0, digits));
  const char letter = rest[digits];
  if (!patch || std::string_view("abfpt").find(letter) == std::string_view::npos) return std::nullopt;
  const std::string_view tail = rest.substr(digits + 1);
  const std::size_t c = tail.find('c');
  auto build = parse_number(tail.substr(0, c));
  if (!build) return std::nullopt;
  if (c != std::string_view::npos) {
    auto suffix = parse_number(tail.substr(c + 1));
    if (!suffix) return std::nullopt;
    v.china_suffix = *suffix;
  }
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  v.release_letter = letter;
  v.build = *build;
  return v;
}

EditorClassification classify_editor_version(const UnityVersion& v) {
  using C = UnityClassification;
  const bool china = v.china_suffix.has_value();
  if (v.release_letter == 't') return {C::tuanjie_family, std::string(kEditorTuanjieUnsupported), china};
  if (v.text == "2022.3.6f1" || v.text == "2019.4.31f1") {
    return {C::migration_source, std::string(kEditorMigrationSource), china};
  }
  if (v.text == kProductionTargetVersion) {
    return {C::production_target, std::string(kEditorProductionTarget), china};
  }
  const std::string numbers = std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                              std::to_string(v.patch) + v.release_letter + std::to_string(v.build);
  if (china && numbers == kProductionTargetVersion) {
    return {C::other_unity_version, std::string(kEditorChinaDistribution), china};
  }
  return {C::other_unity_version, std::string(kEditorOffTarget), china};
}

std::optional<EditorClassification> classify_editor_version_text(std::string_view text) {
  auto v = parse_unity_version(text);
  if (!v) return std::nullopt;
  return classify_editor_version(*v);
}

}  // namespace telvo::orchestrator
