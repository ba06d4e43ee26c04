// Stable identities of local VPM packages made from material source folders, kept in the
// provider data folder's `identities.json`: one package id per source folder and a display name
// that no other local package uses. Identities are only ever added.
//
// `ensure_local_package_identity` is serialised within the process (read, extend and rewrite of
// the file never overlap); any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/io_error.hpp"
#include "core/json_error.hpp"
#include "core/json_record.hpp"
#include "core/result.hpp"

namespace telvo::unity_bridge {

struct LocalPackageIdentity {
  std::string source_key;    // "sha256:" + digest of the canonical source folder path
  std::string package_id;    // "com.dwex.telvo.local.<slug>.<12 hex digits of the key>"
  std::string display_name;  // unique among the stored identities
  friend bool operator==(const LocalPackageIdentity&, const LocalPackageIdentity&) = default;
};
TELVO_JSON_DECLARE_RECORD(LocalPackageIdentity);

struct IdentityDocument {
  std::string schema_version = "0.1";
  std::vector<LocalPackageIdentity> identities;  // ascending by source key
  friend bool operator==(const IdentityDocument&, const IdentityDocument&) = default;
};
TELVO_JSON_DECLARE_RECORD(IdentityDocument);

Result<LocalPackageIdentity, core::IoError> ensure_local_package_identity(const std::filesystem::path& identities_path,
                                                                         const std::filesystem::path& source_folder,
                                                                         std::string_view display_name);

// Indented document plus a final line feed, written to `identities.tmp` and renamed over the file.
Result<void, core::IoError> write_identity_document(const std::filesystem::path& identities_path,
                                                    const IdentityDocument& document);

Result<IdentityDocument, json::ReadError> deserialize_identity_document(std::string_view text);

// Lower-case ASCII letters and digits, other runs as one "-", at most 32 characters; "asset" when
// fewer than 3 remain.
std::string slugify_display_name(std::string_view display_name);

}  // namespace telvo::unity_bridge
