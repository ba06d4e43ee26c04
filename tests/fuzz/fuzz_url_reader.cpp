// Fuzz target for URL reading: a URL the reader accepts, written back, reads as the same
// components and is written the same way; normalising a normalised URL changes nothing; and a
// reference resolved against a base (the input split at its first line feed: base, then the
// reference as a Location header carries it) is a URL the reader writes back unchanged. Any
// violation aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/url_parts.hpp"
#include "platform/http/url_reader.hpp"
#include "platform/http/whatwg_url.hpp"

namespace {

namespace http = telvo::platform::http;

void check_written_url_reads_back(std::string_view text) {
  const auto url = http::read_url(text);
  if (!url) return;
  const std::string written = url->serialise();
  const auto again = http::read_url(written);
  if (!again || !(*again == *url) || again->serialise() != written) std::abort();
}

void check_normalizing_is_idempotent(std::string_view text) {
  const auto once = http::normalize_url(text);
  if (!once) return;
  const auto twice = http::normalize_url(*once);
  if (!twice || *twice != *once) std::abort();
}

void check_resolved_url_reads_back(std::string_view base, std::string_view reference) {
  const auto resolved = http::resolve_url_reference(base, reference);
  if (!resolved) return;
  const auto url = http::read_url(*resolved);
  if (!url || url->serialise() != *resolved) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_written_url_reads_back(input);
  check_normalizing_is_idempotent(input);
  if (const auto line_end = input.find('\n'); line_end != std::string_view::npos)
    check_resolved_url_reads_back(input.substr(0, line_end), input.substr(line_end + 1));
  return 0;
}
