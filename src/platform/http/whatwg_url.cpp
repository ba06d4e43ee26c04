#include "platform/http/whatwg_url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <memory>

#include "core/ascii.hpp"
#include "platform/http/url_reader.hpp"

namespace telvo::platform::http {
namespace {

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::string_view default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return "";
}

// Percent-encodes the bytes of `set` and every byte outside printable ASCII; existing escapes stay.
std::string encode(std::string_view s, std::string_view set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || set.find(char(c)) != std::string_view::npos) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out;
}

Result<std::string, std::string> host_to_ascii(std::string_view host) {
  bool ascii = true;
  for (unsigned char c : host) ascii &= c < 0x80;
  if (ascii) {
    return core::ascii_lower(host);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, void (*)(UIDNA*)> idna(
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status), &uidna_close);
  if (U_FAILURE(status)) return unexpected(std::string("IDNA is not available"));
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::array<char, 512> buf{};
  const int32_t n = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()), buf.data(),
                                           static_cast<int32_t>(buf.size()), &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || n <= 0) return unexpected(std::string("invalid domain character"));
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

}  // namespace

Result<std::string, std::string> normalize_url(std::string_view input) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  std::string text;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') text += c;

  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return unexpected(std::string("relative URL without a base"));
  std::string scheme = core::ascii_lower(std::string_view(text).substr(0, colon));
  for (char c : scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
      return unexpected(std::string("relative URL without a base"));
  // Other schemes keep their text (scheme lower-cased): the fetch refuses them with its own text.
  if (!is_special(scheme) || scheme == "file") return scheme + text.substr(colon);

  std::string rest = text.substr(colon + 1);
  // Special schemes read a backslash as a slash before the query.
  for (std::size_t i = 0; i < rest.size() && rest[i] != '?' && rest[i] != '#'; ++i)
    if (rest[i] == '\\') rest[i] = '/';
  std::size_t start = rest.find_first_not_of('/');
  if (start == std::string::npos) return unexpected(std::string("empty host"));
  rest = rest.substr(start);
  const auto auth_end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, auth_end);
  std::string tail = auth_end == std::string::npos ? "" : rest.substr(auth_end);

  std::string userinfo;
  if (auto at = authority.rfind('@'); at != std::string::npos) {
    const std::string raw = authority.substr(0, at);
    const auto split = raw.find(':');
    const char* set = "\"#<>?`{}/:;=@[\\]^|";
    userinfo = encode(raw.substr(0, split), set);
    if (split != std::string::npos) userinfo += ":" + encode(raw.substr(split + 1), set);
    authority = authority.substr(at + 1);
  }
  std::string host = authority, port;
  if (!host.empty() && host.front() != '[') {
    if (auto pc = host.rfind(':'); pc != std::string::npos) {
      port = host.substr(pc + 1);
      host = host.substr(0, pc);
    }
  }
  if (host.empty()) return unexpected(std::string("empty host"));
  // Escapes decoded before IDNA and before any check, so that "h%41" is "ha" and "a%2541" no host.
  std::string decoded = host;
  if (host.front() != '[') {
    auto name = decode_host_name(host);
    if (!name) return unexpected(std::string(url_error_text(name.error())));
    decoded = std::move(*name);
  }
  auto ascii_host = host_to_ascii(decoded);
  if (!ascii_host) return unexpected(ascii_host.error());
  if (host.front() != '[') {
    if (auto checked = check_host_name(*ascii_host); !checked)
      return unexpected(std::string(url_error_text(checked.error())));
  }

  // Path, query and fragment with their own encode sets.
  std::string path = tail, query, fragment;
  if (auto hash = path.find('#'); hash != std::string::npos) {
    fragment = encode(path.substr(hash + 1), "\"<>`");
    path = path.substr(0, hash);
    fragment = "#" + fragment;
  }
  if (auto q = path.find('?'); q != std::string::npos) {
    query = "?" + encode(path.substr(q + 1), "\"#<>'");
    path = path.substr(0, q);
  }
  path = encode(path, "\"#<>?`{}");
  if (path.empty()) path = "/";

  std::string rebuilt = scheme + "://" + (userinfo.empty() ? "" : userinfo + "@") + *ascii_host +
                        (port.empty() ? "" : ":" + port) + path + query;
  auto url = read_url(rebuilt);
  if (!url) return unexpected(std::string(url_error_text(url.error())));
  std::string out = scheme + "://";
  const std::string user = url->user.value_or(""), password = url->password.value_or("");
  if (!user.empty() || !password.empty()) out += user + (password.empty() ? "" : ":" + password) + "@";
  out += url->host;
  if (url->port) {
    const std::string final_port = std::to_string(*url->port);
    if (final_port != default_port(scheme)) out += ":" + final_port;
  }
  out += url->path.empty() ? "/" : url->path;
  if (!query.empty()) out += "?" + url->query.value_or("");
  return out + fragment;
}

}  // namespace telvo::platform::http
