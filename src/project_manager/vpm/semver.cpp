#include "project_manager/vpm/semver.hpp"

#include <charconv>

#include "core/ascii.hpp"

namespace telvo::project_manager::vpm {
namespace {

using core::is_digit;

bool is_ident_char(char c) {
  return is_digit(c) || core::is_alpha(c) || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// A numeric field: digits only, no leading zero, fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_rule) {
  for (std::string_view id : split(s, '.')) {
    if (id.empty()) return false;
    for (char c : id)
      if (!is_ident_char(c)) return false;
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (an != bn) return an ? -1 : 1;  // numeric identifiers sort first
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

using Op = VersionRange::Op;
using Comparator = VersionRange::Comparator;

// A version in a range: missing or wildcard parts leave the later parts open.
struct Partial {
  std::optional<std::uint64_t> major, minor, patch;  // nullopt = wildcard or missing
  std::vector<std::string> prerelease;
  std::string build;
  int given = 0;  // number of concrete numeric parts (0..3)
};

bool is_wildcard(std::string_view s) { return s == "x" || s == "X" || s == "*"; }

std::optional<Partial> parse_partial(std::string_view text) {
  Partial p;
  std::string_view core = text;
  std::string_view pre, build;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (!valid_identifiers(build, false)) return std::nullopt;
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (!valid_identifiers(pre, true)) return std::nullopt;
  }
  auto parts = split(core, '.');
  if (parts.empty() || parts.size() > 3) return std::nullopt;
  std::optional<std::uint64_t>* slots[] = {&p.major, &p.minor, &p.patch};
  bool wild = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (is_wildcard(parts[i])) {
      wild = true;
      continue;
    }
    if (wild) return std::nullopt;  // "1.x.3"
    auto n = parse_number(parts[i]);
    if (!n) return std::nullopt;
    *slots[i] = *n;
    ++p.given;
  }
  // A pre-release or build belongs only to a complete version.
  if ((!pre.empty() || !build.empty()) && p.given != 3) return std::nullopt;
  for (auto id : split(pre, '.'))
    if (!pre.empty()) p.prerelease.emplace_back(id);
  p.build = std::string(build);
  return p;
}

Version make(std::uint64_t ma, std::uint64_t mi, std::uint64_t pa, bool zero_pre = false) {
  Version v{ma, mi, pa, {}, {}};
  if (zero_pre) v.prerelease = {"0"};
  return v;
}

Version full(const Partial& p) {
  Version v{p.major.value_or(0), p.minor.value_or(0), p.patch.value_or(0), p.prerelease, p.build};
  return v;
}

// Bound just above a partial: "1" -> 2.0.0-0, "1.2" -> 1.3.0-0.
Version next_after(const Partial& p) {
  if (p.given == 1) return make(*p.major + 1, 0, 0, true);
  return make(*p.major, *p.minor + 1, 0, true);
}

const Comparator kNothing{Op::Less, make(0, 0, 0, true), false};

// Appends the comparators for one operator and partial version.
void desugar(std::string_view op, const Partial& p, std::vector<Comparator>& out) {
  auto add = [&](Op o, Version v, bool names) { out.push_back({o, std::move(v), names}); };
  const bool names = !p.prerelease.empty();
  if (op == "^") {
    if (p.given == 0) return;
    if (p.given == 3) {
      add(Op::GreaterEqual, full(p), names);
      if (*p.major != 0) add(Op::Less, make(*p.major + 1, 0, 0, true), false);
      else if (*p.minor != 0) add(Op::Less, make(0, *p.minor + 1, 0, true), false);
      else add(Op::Less, make(0, 0, *p.patch + 1, true), false);
    } else if (p.given == 2) {
      add(Op::GreaterEqual, full(p), false);
      if (*p.major != 0) add(Op::Less, make(*p.major + 1, 0, 0, true), false);
      else add(Op::Less, make(0, *p.minor + 1, 0, true), false);
    } else {
      add(Op::GreaterEqual, full(p), false);
      add(Op::Less, make(*p.major + 1, 0, 0, true), false);
    }
    return;
  }
  if (op == "~") {
    if (p.given == 0) return;
    add(Op::GreaterEqual, full(p), names);
    if (p.given == 1) add(Op::Less, make(*p.major + 1, 0, 0, true), false);
    else add(Op::Less, make(*p.major, *p.minor + 1, 0, true), false);
    return;
  }
  if (op.empty() || op == "=") {
    if (p.given == 3) return add(Op::Equal, full(p), names);
    if (p.given == 0) return;  // any version
    add(Op::GreaterEqual, full(p), false);
    add(Op::Less, next_after(p), false);
    return;
  }
  if (p.given == 0) {  // ">*", "<*" match nothing; ">=*", "<=*" anything
    if (op == ">" || op == "<") out.push_back(kNothing);
    return;
  }
  if (p.given == 3) {
    const Op o = op == "<" ? Op::Less : op == "<=" ? Op::LessEqual : op == ">" ? Op::Greater : Op::GreaterEqual;
    return add(o, full(p), names);
  }
  if (op == ">") return add(Op::GreaterEqual, next_after(p), false);
  if (op == ">=") return add(Op::GreaterEqual, full(p), false);
  if (op == "<") return add(Op::Less, make(*p.major, p.minor.value_or(0), 0, true), false);
  add(Op::Less, next_after(p), false);  // "<="
}

bool satisfies(const Version& v, const Comparator& c) {
  const int cmp = compare_versions(v, c.version);
  switch (c.op) {
    case Op::Less: return cmp < 0;
    case Op::LessEqual: return cmp <= 0;
    case Op::Greater: return cmp > 0;
    case Op::GreaterEqual: return cmp >= 0;
    case Op::Equal: return cmp == 0;
  }
  return false;
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

Result<std::vector<Comparator>, std::string> parse_set(std::string_view text) {
  std::vector<Comparator> set;
  auto words = split_words(text);
  auto bad = [&](std::string_view what) {
    return unexpected(std::string("invalid version range part \"") + std::string(what) + "\"");
  };
  if (words.size() == 3 && words[1] == "-") {
    auto lo = parse_partial(words[0]);
    auto hi = parse_partial(words[2]);
    if (!lo) return bad(words[0]);
    if (!hi) return bad(words[2]);
    if (lo->given > 0) set.push_back({Op::GreaterEqual, full(*lo), !lo->prerelease.empty()});
    if (hi->given == 3) set.push_back({Op::LessEqual, full(*hi), !hi->prerelease.empty()});
    else if (hi->given > 0) set.push_back({Op::Less, next_after(*hi), false});
    return set;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::string_view w = words[i];
    std::size_t op_len = 0;
    while (op_len < w.size() && (w[op_len] == '<' || w[op_len] == '>' || w[op_len] == '=' ||
                                 w[op_len] == '^' || w[op_len] == '~'))
      ++op_len;
    std::string_view op = w.substr(0, op_len);
    if (!(op.empty() || op == "=" || op == "<" || op == "<=" || op == ">" || op == ">=" ||
          op == "^" || op == "~"))
      return bad(w);
    std::string_view rest = w.substr(op_len);
    if (rest.empty() && !op.empty() && i + 1 < words.size()) rest = words[++i];  // ">= 1.2.3"
    auto p = parse_partial(rest);
    if (!p) return bad(w);
    desugar(op, *p, set);
  }
  return set;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < prerelease.size(); ++i) s += (i == 0 ? "-" : ".") + prerelease[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  auto p = parse_partial(text);
  if (!p || p->given != 3) return std::nullopt;
  // Wildcards are range syntax, never part of a version.
  return full(*p);
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    if (a.prerelease.empty() == b.prerelease.empty()) return 0;
    return a.prerelease.empty() ? 1 : -1;  // a release follows its pre-releases
  }
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

Result<VersionRange, std::string> VersionRange::parse(std::string_view text) {
  VersionRange range;
  range.text_ = std::string(text);
  std::size_t start = 0;
  while (true) {
    std::size_t bar = text.find("||", start);
    std::string_view part = text.substr(start, bar == std::string_view::npos ? bar : bar - start);
    TELVO_TRY(auto set, parse_set(part));
    range.sets_.push_back(std::move(set));
    if (bar == std::string_view::npos) break;
    start = bar + 2;
  }
  return range;
}

bool VersionRange::matches(const Version& version) const {
  for (const auto& set : sets_) {
    bool ok = true;
    for (const auto& c : set)
      if (!satisfies(version, c)) {
        ok = false;
        break;
      }
    if (!ok) continue;
    if (!version.is_prerelease()) return true;
    for (const auto& c : set)
      if (c.names_prerelease && c.version.major == version.major &&
          c.version.minor == version.minor && c.version.patch == version.patch)
        return true;
  }
  return false;
}

}  // namespace telvo::project_manager::vpm
