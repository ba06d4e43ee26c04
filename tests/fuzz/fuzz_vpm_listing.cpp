// Fuzz target for package listings: any bytes read as a repository listing or a cache document
// give a listing or an error, and a cache document written from what was read reads back to the
// same listing (id, name, url, every version with its manifest's name and version text), headers
// and entity tag. Every version text reads back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "project_manager/vpm/listing.hpp"
#include "project_manager/vpm/semver.hpp"

namespace {

using telvo::project_manager::vpm::Listing;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

bool same_listing(const Listing& a, const Listing& b) {
  if (a.id != b.id || a.name != b.name || a.url != b.url || a.versions.size() != b.versions.size()) return false;
  for (std::size_t i = 0; i < a.versions.size(); ++i) {
    if (a.versions[i].name != b.versions[i].name) return false;
    if (a.versions[i].version.to_string() != b.versions[i].version.to_string()) return false;
  }
  return true;
}

void check_versions(const Listing& listing) {
  namespace vpm = telvo::project_manager::vpm;
  for (const auto& manifest : listing.versions) {
    const std::string text = manifest.version.to_string();
    auto back = vpm::parse_version(text);
    if (!back || back->to_string() != text || vpm::compare_versions(*back, manifest.version) != 0) {
      fail("a version does not read back to itself");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace vpm = telvo::project_manager::vpm;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto listing = vpm::parse_listing_text(bytes)) check_versions(*listing);
  auto document = vpm::parse_cache_document(bytes);
  if (!document) return 0;
  check_versions(document->listing);
  const std::string written = vpm::cache_document_text(document->listing.raw, document->headers, document->etag);
  auto back = vpm::parse_cache_document(written);
  if (!back) fail("a written cache document does not read back");
  if (!same_listing(back->listing, document->listing)) fail("the listing changed in a round trip");
  if (back->headers != document->headers || back->etag != document->etag) fail("headers or tag changed");
  return 0;
}
