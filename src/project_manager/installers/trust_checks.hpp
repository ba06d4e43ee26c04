// The signer sets the installers expect, the signer check of a downloaded or found program, and
// the MD5 that identifies an editor installer's edition. Installer digests are SHA-256 texts of
// 64 lower-case hexadecimal digits (core::Sha256::finish_hex), compared byte for byte.
//
// Stateless (an Md5 belongs to one thread at a time); any thread.
#pragma once

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/file.hpp"
#include "core/legacy_digests.hpp"
#include "platform/signature_verifier.hpp"

namespace telvo::project_manager {

inline constexpr std::array<std::string_view, 1> kSteamSigners = {"Valve Corp."};
inline constexpr std::array<std::string_view, 1> kPicoSigners = {"Douyin Vision Co., Ltd."};
inline constexpr std::array<std::string_view, 2> kUnityVendorSigners = {"Unity Technologies ApS",
                                                                        "Unity Technologies SF"};
inline constexpr std::array<std::string_view, 1> kUnityChinaSigners = {"优三缔科技（上海）有限公司"};

// False unless `path` is absolute and the open `file` is a regular file; then the verifier's
// answer for `signers`. The caller opened `file` from `path` and keeps using that descriptor.
bool verify_installer_signer(const platform::SignatureVerifier& verifier, const std::filesystem::path& path,
                             core::File& file, std::span<const std::string_view> signers);

// Streaming MD5 (the installers' published checksums).
using core::Md5;

}  // namespace telvo::project_manager
