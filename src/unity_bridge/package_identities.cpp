#include "unity_bridge/package_identities.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "core/ascii.hpp"
#include "core/encoding.hpp"
#include "core/fs.hpp"
#include "core/json_codec.hpp"
#include "core/json_write.hpp"
#include "core/sha256.hpp"
#include "core/unicode_case.hpp"
#include "core/unicode_text.hpp"
#include "core/utf16.hpp"
#include "unity_bridge/intake_fingerprints.hpp"

namespace telvo::unity_bridge {

TELVO_JSON_RECORD(LocalPackageIdentity, "LocalPackageIdentity", skip_unknown,
                  field<&R::source_key>("sourceKey"),
                  field<&R::package_id>("packageId"),
                  field<&R::display_name>("displayName"))

TELVO_JSON_RECORD(IdentityDocument, "IdentityDocument", skip_unknown,
                  field<&R::schema_version>("schemaVersion").defaulted(),
                  field<&R::identities>("identities").defaulted())

namespace {

std::mutex& identities_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: callers may run during exit
  return *m;
}


}  // namespace

Result<IdentityDocument, json::ReadError> deserialize_identity_document(std::string_view text) {
  return json::from_slice<IdentityDocument>(text);
}

std::string slugify_display_name(std::string_view display_name) {
  const std::string lower = core::to_full_lower_case(display_name);
  std::string slug;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || core::is_digit(c)) {
      slug += c;
    } else if (!slug.empty() && slug.back() != '-') {
      slug += '-';  // every other character, each byte of a non-ASCII one included, separates
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 32) {
    slug.resize(32);
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
  }
  if (slug.size() < 3) return "asset";
  return slug;
}

Result<void, core::IoError> write_identity_document(const std::filesystem::path& identities_path,
                                                    const IdentityDocument& document) {
  if (identities_path.has_parent_path()) TELVO_TRY_VOID(core::ensure_directories(identities_path.parent_path()));
  auto value = json::to_value(document);
  if (!value) return unexpected(core::IoError::of(core::IoErrc::InvalidData, "identity document could not be written"));
  std::string text = json::to_pretty_string(*value);
  text += '\n';
  std::filesystem::path tmp = identities_path;
  tmp.replace_extension("tmp");
  TELVO_TRY_VOID(core::write_file_flushed(tmp, text));
  return core::replace_file(tmp, identities_path);
}

Result<LocalPackageIdentity, core::IoError> ensure_local_package_identity(const std::filesystem::path& identities_path,
                                                                         const std::filesystem::path& source_folder,
                                                                         std::string_view display_name) {
  const std::string trimmed(core::trim_unicode_white_space(display_name));
  if (trimmed.empty()) return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "empty display name"));
  std::error_code ec;
  const std::filesystem::path canonical = std::filesystem::canonical(source_folder, ec);
  if (ec) return unexpected(core::IoError::from_error_code(ec));
  if (!std::filesystem::is_directory(canonical, ec)) {
    return unexpected(core::IoError::of(core::IoErrc::InvalidInput, "source is not a directory"));
  }
  // File names on Linux are case-sensitive: the key is the canonical path as it stands.
  const std::string source_key = sha256_prefixed_hex(core::sha256(core::path_utf8_lossy(canonical)));

  std::lock_guard lock(identities_mutex());
  IdentityDocument document;
  if (core::path_exists(identities_path)) {
    TELVO_TRY(std::string text, core::read_file(identities_path, 64ull * 1024 * 1024));
    auto parsed = deserialize_identity_document(text);
    if (!parsed) return unexpected(core::IoError::of(core::IoErrc::InvalidData, parsed.error().to_string()));
    document = std::move(*parsed);
  }
  if (document.schema_version != "0.1") {
    return unexpected(core::IoError::of(core::IoErrc::InvalidData, "unknown identity version"));
  }
  for (const auto& identity : document.identities) {
    if (identity.source_key == source_key) return identity;
  }
  auto taken = [&](const std::string& name) {
    return std::any_of(document.identities.begin(), document.identities.end(),
                       [&](const auto& i) { return i.display_name == name; });
  };
  std::string unique = trimmed;
  for (int n = 2; taken(unique); ++n) unique = trimmed + " (" + std::to_string(n) + ")";
  LocalPackageIdentity identity{source_key,
                                "com.dwex.telvo.local." + slugify_display_name(trimmed) + "." + source_key.substr(7, 12),
                                std::move(unique)};
  document.identities.push_back(identity);
  std::stable_sort(document.identities.begin(), document.identities.end(),
                   [](const auto& a, const auto& b) { return a.source_key < b.source_key; });
  TELVO_TRY_VOID(write_identity_document(identities_path, document));
  return identity;
}

}  // namespace telvo::unity_bridge
