#include "platform/http/url_parts.hpp"

#include <array>
#include <utility>

#include "platform/http/url_reader.hpp"

namespace telvo::platform::http {
namespace {

std::optional<std::uint32_t> scheme_default_port(std::string_view scheme) {
  static constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> kPorts{{
      {"http", 80}, {"https", 443}, {"ftp", 21}, {"ftps", 990}}};
  for (const auto& [name, port] : kPorts)
    if (name == scheme) return port;
  return std::nullopt;
}

// What a client sends for a relative reference: spaces escaped ("+" in the query) and bytes
// outside ASCII percent-encoded; the host of a network-path reference is left as written.
std::string escape_reference(std::string_view ref) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t verbatim = 0;
  if (ref.starts_with("//")) verbatim = std::min(ref.find_first_of("/?", 2), ref.size());
  std::string out(ref.substr(0, verbatim));
  bool in_query = false;
  for (unsigned char c : ref.substr(verbatim)) {
    if (c == '?') in_query = true;
    if (c == ' ') {
      out += in_query ? "+" : "%20";
    } else if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The target of a relative reference (RFC 3986, 5.2.2) before its dot segments are removed,
// which reading it does.
std::string merge_reference(const UrlComponents& base, std::string_view ref) {
  if (ref.starts_with("//")) return base.scheme + ":" + std::string(ref);
  const auto hash = ref.find('#');
  const std::string_view fragment = hash == std::string_view::npos ? std::string_view() : ref.substr(hash);
  ref = ref.substr(0, hash);
  const auto question = ref.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view() : ref.substr(question);
  const std::string_view path = ref.substr(0, question);
  const std::string& base_path = base.path;
  std::string out = base.origin();
  if (path.empty()) {
    out += base_path;
    if (question != std::string_view::npos) out += query;
    else if (base.query) out += "?" + *base.query;
  } else if (path.front() == '/') {
    out += std::string(path) + std::string(query);
  } else {
    out += base_path.substr(0, base_path.rfind('/') + 1) + std::string(path) + std::string(query);
  }
  return out + std::string(fragment);
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view text) {
  auto url = read_url(text);
  if (!url) return std::nullopt;
  UrlParts parts;
  parts.scheme = url->scheme;
  parts.host = url->host;
  parts.has_user = url->user && !url->user->empty();
  parts.has_password = url->password.has_value();
  parts.has_fragment = url->fragment.has_value();
  parts.port = url->port ? url->port : scheme_default_port(url->scheme);
  return parts;
}

std::optional<std::string> resolve_url_reference(std::string_view base, std::string_view reference) {
  auto from = read_url(base);
  if (!from) return std::nullopt;
  auto target = url_scheme(reference) ? read_url(reference) : read_url(merge_reference(*from, escape_reference(reference)));
  if (!target) return std::nullopt;
  return target->serialise();
}

}  // namespace telvo::platform::http
