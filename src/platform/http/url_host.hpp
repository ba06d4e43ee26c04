// The host of a URL with a special scheme (http, https, ws, wss, ftp, file) as the WHATWG URL
// Standard's host parser reads it, the one host reader of both URL readers (url_reader for the
// HTTP client, whatwg_url for normalising): "[...]" is an IPv6 address; any other host is
// percent-decoded, made a domain by the reader's own step, and read as an IPv4 address when the
// domain ends in a number, by the Standard's IPv4 parser (decimal, octal after a "0", hexadecimal
// after "0x", where "0x" alone is 0). A host that ends in a number and is no IPv4 address is no
// host. Addresses are written as the Standard serialises them. Pure functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace telvo::platform::http {

// Escapes ("%41") decoded; a "%" that starts none stays as it is.
std::string percent_decode(std::string_view text);

// The labels of a domain: the text split at every ".", empty labels kept.
std::vector<std::string_view> domain_labels(std::string_view domain);

using Ipv6Address = std::array<std::uint16_t, 8>;

// The Standard's IPv6 parser, over the text between the brackets.
std::optional<Ipv6Address> parse_ipv6(std::string_view text);
// Lower-case hexadecimal pieces; the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const Ipv6Address& address);

// Whether the domain's last label (a trailing empty label set aside) is a number.
bool ends_in_a_number(std::string_view domain);
// The Standard's IPv4 parser: one to four numbers, a trailing "." allowed.
std::optional<std::uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(std::uint32_t address);

// `input` read as a host and written back. `to_domain` takes the percent-decoded text and answers
// the domain, or the reader's refusal of it; an IPv6 or IPv4 address that does not read is
// refused with `bad_ipv6` or `bad_ipv4`.
template <typename Error, typename ToDomain>
Result<std::string, Error> read_host(std::string_view input, const ToDomain& to_domain, Error bad_ipv6, Error bad_ipv4) {
  if (input.starts_with('[')) {
    const auto address = input.size() > 1 && input.ends_with(']') ? parse_ipv6(input.substr(1, input.size() - 2))
                                                                   : std::nullopt;
    if (!address) return unexpected(std::move(bad_ipv6));
    return "[" + serialize_ipv6(*address) + "]";
  }
  Result<std::string, Error> domain = to_domain(percent_decode(input));
  if (!domain.has_value() || !ends_in_a_number(*domain)) return domain;
  const auto address = parse_ipv4(*domain);
  if (!address) return unexpected(std::move(bad_ipv4));
  return serialize_ipv4(*address);
}

}  // namespace telvo::platform::http
