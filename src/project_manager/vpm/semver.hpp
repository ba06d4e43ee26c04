// Semantic versions (SemVer 2.0.0, strict) and the version ranges of package dependencies.
//
// A version text is accepted only in its exact SemVer form: "1.2" or " 1.2.3" are refused.
// Precedence follows SemVer; build metadata takes no part in the order.
// Ranges: exact versions, the operators = < <= > >= ^ ~, x-ranges ("1.x", "1.2.*", "*"),
// hyphen ranges ("1.2 - 2"), a space between comparators means "and", "||" means "or".
// A pre-release version matches a set only when some comparator of that set names a
// pre-release of the same major.minor.patch.
//
// Plain data, safe to share between threads once built.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace telvo::project_manager::vpm {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string build;                    // without the '+'

  bool is_prerelease() const { return !prerelease.empty(); }
  std::string to_string() const;
};

// Strict parse; nullopt for anything that is not exactly a SemVer 2.0.0 version.
std::optional<Version> parse_version(std::string_view text);

// Precedence order (build metadata ignored): negative, zero or positive.
int compare_versions(const Version& a, const Version& b);
inline bool version_less(const Version& a, const Version& b) { return compare_versions(a, b) < 0; }

class VersionRange {
 public:
  enum class Op : std::uint8_t { Less, LessEqual, Greater, GreaterEqual, Equal };
  struct Comparator {
    Op op;
    Version version;
    // False for bounds derived from x-ranges, carets and tildes ("<2.0.0-0"): they never admit
    // pre-releases on their own.
    bool names_prerelease;
  };

  // The range text as written, e.g. ">=1.2.0 <2.0.0 || ^3.1". The error is a short reason.
  static Result<VersionRange, std::string> parse(std::string_view text);

  bool matches(const Version& version) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::vector<std::vector<Comparator>> sets_;
};

}  // namespace telvo::project_manager::vpm
