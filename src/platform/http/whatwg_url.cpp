#include "platform/http/whatwg_url.hpp"

#include <unicode/uidna.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "platform/http/url_host.hpp"

namespace telvo::platform::http {
// A namespace of its own, so that the file-local names below never meet url_reader's in a unity
// batch.
namespace url_standard {
namespace {

constexpr std::string_view kNoScheme = "relative URL without a base";
constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainCharacter = "invalid domain character";
constexpr std::string_view kBadDomain = "invalid international domain name";

Unexpected<std::string> fail(std::string_view message) { return unexpected(std::string(message)); }

// The state machine's input position holds a byte or the end of the input.
constexpr int kEof = -1;

// A position's byte or kEof goes to the ASCII classes as a `char`, where kEof and the bytes above
// 0x7F are in none of them.
using core::is_alpha;
using core::is_digit;

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint32_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The standard's percent-encode sets, each holding the one before it in this order (the query and
// special-query sets aside); every byte of a code point above U+007E is in all of them.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7e) return true;
  const auto any_of = [c](std::string_view chars) {
    return chars.find(static_cast<char>(c)) != std::string_view::npos;
  };
  switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return any_of(" \"<>`");
    case EncodeSet::query: return any_of(" \"#<>");
    case EncodeSet::special_query: return any_of(" \"#<>'");
    case EncodeSet::path: return any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo: return any_of(" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!in_encode_set(c, set)) {
    out += static_cast<char>(c);
    return;
  }
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string encoded(std::string_view text, EncodeSet set) {
  std::string out;
  for (unsigned char c : text) append_encoded(out, c, set);
  return out;
}

// ---- Hosts ---------------------------------------------------------------------------------

bool is_forbidden_host_code_point(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' ||
         std::string_view(" #/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1f || c == '%' || c == 0x7f;
}

using IdnaConversion = int32_t (*)(const UIDNA*, const char*, int32_t, char*, int32_t, UIDNAInfo*, UErrorCode*);

struct IdnaResult {
  std::string text;
  std::uint32_t errors = 0;  // ICU's UIDNA_ERROR_ bits
};

// One UTS #46 conversion of a whole domain by ICU; none when ICU itself fails.
std::optional<IdnaResult> convert_domain(const UIDNA* idna, IdnaConversion convert, std::string_view domain) {
  if (domain.size() > (1u << 24)) return std::nullopt;
  IdnaResult out;
  out.text.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = convert(idna, domain.data(), static_cast<int32_t>(domain.size()), out.text.data(),
                              static_cast<int32_t>(out.text.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.text.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    out.text.resize(static_cast<std::size_t>(n));
    out.errors = static_cast<std::uint32_t>(info.errors);
    return out;
  }
  return std::nullopt;
}

bool starts_with_punycode_prefix(std::string_view label) { return core::ascii_lower(label.substr(0, 4)) == "xn--"; }

// UTS #46 ToASCII as the standard's domain to ASCII runs it (not strict): CheckHyphens,
// UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and CheckJoiners on, nontransitional
// processing, and Punycode labels ("xn--") decoded and validated. An ASCII domain without such a
// label is only lower-cased, which is what the full processing gives it.
Result<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  for (unsigned char c : domain) ascii &= c < 0x80;
  bool punycode = false;
  for (std::string_view label : domain_labels(domain)) punycode |= starts_with_punycode_prefix(label);
  if (ascii && !punycode) {
    result = core::ascii_lower(domain);
  } else {
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status),
        &uidna_close);
    if (U_FAILURE(status)) return fail(kBadDomain);
    // ICU reports the hyphen and length rules as errors of their own, which the standard's
    // settings leave unchecked.
    constexpr std::uint32_t kUnchecked = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    const auto converted = convert_domain(idna.get(), &uidna_nameToASCII_UTF8, domain);
    if (!converted || (converted->errors & ~kUnchecked) != 0) return fail(kBadDomain);
    result = converted->text;
    // Without CheckHyphens a label may still not begin with "xn--" once decoded, a rule ICU
    // leaves to its hyphen check; such a label has "--" in its third and fourth places.
    if ((converted->errors & UIDNA_ERROR_HYPHEN_3_4) != 0) {
      const auto decoded = convert_domain(idna.get(), &uidna_nameToUnicodeUTF8, result);
      if (!decoded) return fail(kBadDomain);
      for (std::string_view label : domain_labels(decoded->text))
        if (starts_with_punycode_prefix(label)) return fail(kBadDomain);
    }
  }
  if (result.empty()) return fail(kBadDomain);
  for (unsigned char c : result)
    if (is_forbidden_domain_code_point(c)) return fail(kBadDomainCharacter);
  return result;
}

// The host serialised: a domain, a dotted IPv4 address, "[IPv6]", or an opaque host of a
// non-special scheme.
Result<std::string, std::string> parse_host(std::string_view input, bool special) {
  if (!special && !input.starts_with('[')) {
    for (unsigned char c : input)
      if (is_forbidden_host_code_point(c)) return fail(kBadDomainCharacter);
    return encoded(input, EncodeSet::c0_control);
  }
  const auto to_domain = [](const std::string& decoded) { return domain_to_ascii(core::utf8_lossy(decoded)); };
  return read_host(input, to_domain, std::string(kBadIpv6), std::string(kBadIpv4));
}

// ---- Paths ---------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || core::ascii_lower(s) == "%2e"; }

bool is_double_dot(std::string_view s) {
  const std::string lower = core::ascii_lower(s);
  return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// ---- The URL record and the parser ---------------------------------------------------------

struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised
  std::optional<std::uint32_t> port;
  bool opaque = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const { return is_special_scheme(scheme); }

  void shorten_path() {
    // A file URL keeps its drive letter ("file:///C:/.." is "file:///C:/").
    if (scheme == "file" && path.size() == 1 && is_windows_drive_letter(path[0]) && path[0][1] == ':') return;
    if (!path.empty()) path.pop_back();
  }

  std::string serialize() const {
    std::string out = scheme + ":";
    if (host) {
      out += "//";
      if (!username.empty() || !password.empty()) {
        out += username;
        if (!password.empty()) out += ":" + password;
        out += "@";
      }
      out += *host;
      if (port) out += ":" + std::to_string(*port);
    } else if (!opaque && path.size() > 1 && path[0].empty()) {
      // Without this the path's leading "//" would read as an authority.
      out += "/.";
    }
    if (opaque) {
      out += opaque_path;
    } else {
      for (const auto& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
  }
};

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// The basic URL parser without a base URL, over text already stripped of its outer C0 controls,
// spaces, tabs and newlines. Bytes of code points above U+007F are carried and percent-encoded
// one by one, which gives what encoding the code point gives. The states come in groups, one
// function each; a state that hands the current byte to the next state steps the position back.
class BasicParser {
 public:
  explicit BasicParser(std::string_view input) : input_(input), n_(static_cast<std::ptrdiff_t>(input.size())) {}

  Result<UrlRecord, std::string> parse() && {
    for (p_ = 0;; ++p_) {
      TELVO_TRY_VOID(step(at(p_)));
      if (p_ >= n_) break;
    }
    return std::move(url_);
  }

 private:
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < n_ ? static_cast<unsigned char>(input_[static_cast<std::size_t>(i)]) : kEof;
  }

  Result<void, std::string> step(int c) {
    switch (state_) {
      case State::scheme_start:
      case State::scheme: return scheme_states(c);
      case State::special_authority_slashes:
      case State::special_authority_ignore_slashes:
      case State::path_or_authority: return slash_states(c);
      case State::authority:
      case State::host:
      case State::port: return authority_states(c);
      case State::file:
      case State::file_slash:
      case State::file_host: return file_states(c);
      case State::path_start:
      case State::path:
      case State::opaque_path: return path_states(c);
      case State::query:
      case State::fragment: query_and_fragment_states(c); return {};
    }
    return {};
  }

  // The scheme, lower-cased, and the state its kind leads to.
  Result<void, std::string> scheme_states(int c) {
    if (state_ == State::scheme_start) {
      if (!is_alpha(c)) return fail(kNoScheme);
      buffer_ += core::ascii_lower(static_cast<char>(c));
      state_ = State::scheme;
    } else if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += core::ascii_lower(static_cast<char>(c));
    } else if (c == ':') {
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme == "file") {
        state_ = State::file;
      } else if (url_.special()) {
        state_ = State::special_authority_slashes;
      } else if (at(p_ + 1) == '/') {
        state_ = State::path_or_authority;
        ++p_;
      } else {
        url_.opaque = true;
        state_ = State::opaque_path;
      }
    } else {
      return fail(kNoScheme);
    }
    return {};
  }

  // The slashes between the scheme and the authority.
  Result<void, std::string> slash_states(int c) {
    switch (state_) {
      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && at(p_ + 1) == '/') ++p_;
        else --p_;
        break;
      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        break;
      default:  // path_or_authority
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        break;
    }
    return {};
  }

  // The user information, the host and the port.
  Result<void, std::string> authority_states(int c) {
    const bool special = url_.special();
    const bool ends_authority = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state_) {
      case State::authority:
        if (c == '@') {
          take_user_information();
        } else if (ends_authority) {
          if (at_sign_seen_ && buffer_.empty()) return fail(kEmptyHost);
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;
      case State::host:
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return fail(kEmptyHost);
          TELVO_TRY(url_.host, parse_host(buffer_, special));
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority) {
          --p_;
          if (special && buffer_.empty()) return fail(kEmptyHost);
          TELVO_TRY(url_.host, parse_host(buffer_, special));
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;
      default:  // port
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (ends_authority) {
          TELVO_TRY_VOID(take_port());
          state_ = State::path_start;
          --p_;
        } else {
          return fail(kBadPort);
        }
        break;
    }
    return {};
  }

  // The buffer before an "@" is user information: a later "@" belongs to it, and its first ":"
  // ends the user name.
  void take_user_information() {
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (unsigned char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password : url_.username, b, EncodeSet::userinfo);
    }
    buffer_.clear();
  }

  // The port's digits; the scheme's default port is none.
  Result<void, std::string> take_port() {
    if (buffer_.empty()) return {};
    std::uint32_t port = 0;
    for (char d : buffer_) {
      port = port * 10 + static_cast<std::uint32_t>(d - '0');
      if (port > 0xffff) return fail(kBadPort);
    }
    url_.port = port == default_port(url_.scheme) ? std::nullopt : std::optional(port);
    buffer_.clear();
    return {};
  }

  // A file URL's slashes and host.
  Result<void, std::string> file_states(int c) {
    if (state_ != State::file_host) {
      if (state_ == State::file) url_.host = "";
      if (c == '/' || c == '\\') {
        state_ = state_ == State::file ? State::file_slash : State::file_host;
      } else {
        state_ = State::path;
        --p_;
      }
      return {};
    }
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return {};
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://c:/x" names the drive, not a host: the buffer becomes the first segment.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host = "";
      state_ = State::path_start;
    } else {
      TELVO_TRY(std::string host, parse_host(buffer_, true));
      url_.host = host == "localhost" ? "" : host;
      buffer_.clear();
      state_ = State::path_start;
    }
    return {};
  }

  // The path: its start, its segments with their dot segments resolved, or an opaque path.
  Result<void, std::string> path_states(int c) {
    const bool special = url_.special();
    switch (state_) {
      case State::path_start:
        if (special) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?' || c == '#') {
          start_query_or_fragment(c);
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        }
        break;
      case State::path: {
        const bool slash = c == '/' || (special && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          end_segment(slash);
          if (c == '?' || c == '#') start_query_or_fragment(c);
        } else {
          append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::path);
        }
        break;
      }
      default:  // opaque_path
        if (c == '?' || c == '#') {
          start_query_or_fragment(c);
        } else if (c == ' ') {
          // A space before the query or fragment is escaped, so that the path never ends in a
          // space the next reading would strip.
          url_.opaque_path += at(p_ + 1) == '?' || at(p_ + 1) == '#' ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
        }
        break;
    }
    return {};
  }

  // The segment in the buffer, ended by a slash or by the end of the path.
  void end_segment(bool slash) {
    if (is_double_dot(buffer_)) {
      url_.shorten_path();
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!slash) url_.path.emplace_back();
    } else {
      if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
  }

  // "?" starts the query, "#" the fragment.
  void start_query_or_fragment(int c) {
    if (c == '?') {
      url_.query = "";
      state_ = State::query;
    } else {
      url_.fragment = "";
      state_ = State::fragment;
    }
  }

  void query_and_fragment_states(int c) {
    if (state_ == State::fragment) {
      if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::fragment);
      return;
    }
    if (c == '#' || c == kEof) {
      *url_.query += encoded(buffer_, url_.special() ? EncodeSet::special_query : EncodeSet::query);
      buffer_.clear();
      if (c == '#') start_query_or_fragment(c);
    } else {
      buffer_ += static_cast<char>(c);
    }
  }

  std::string_view input_;
  std::ptrdiff_t n_;
  std::ptrdiff_t p_ = 0;
  UrlRecord url_;
  State state_ = State::scheme_start;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<UrlRecord, std::string> parse_absolute(std::string_view input) { return BasicParser(input).parse(); }

}  // namespace
}  // namespace url_standard

Result<std::string, std::string> normalize_url(std::string_view input) {
  // The text as the standard's scalar values: ill-formed UTF-8 reads as U+FFFD.
  const std::string text = core::utf8_lossy(input);
  std::string_view trimmed = text;
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
  while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(trimmed.size());
  for (char c : trimmed)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  TELVO_TRY(auto url, url_standard::parse_absolute(cleaned));
  return url.serialize();
}

}  // namespace telvo::platform::http
