// Code-signing checks of downloaded and found programs: whether a file carries a signature the
// system trusts whose signing (leaf) certificate names one of the expected signers. Windows
// answers through Authenticode (`AuthenticodeSignatureVerifier`: `WinVerifyTrust` on the open
// file, revocation from the local cache only, then the leaf signer's subject common name). Linux
// has no trust store for Windows programs, so its implementation is not available and answers
// false for every file; installers that rest on a signer check alone are unavailable there.
//
// Verifiers hold no state; any thread.
#pragma once

#include <span>
#include <string_view>

#include "core/file.hpp"

namespace telvo::platform {

class SignatureVerifier {
 public:
  virtual ~SignatureVerifier() = default;
  // False when this verifier can never confirm a signer.
  virtual bool available() const = 0;
  // Reads the open file (by offset, leaving its position alone). True when the signature is
  // trusted and the leaf certificate's subject common name equals one entry of `signers`, byte
  // for byte.
  virtual bool signer_matches(core::File& file, std::span<const std::string_view> signers) const = 0;
};

class UnavailableSignatureVerifier final : public SignatureVerifier {
 public:
  bool available() const override { return false; }
  bool signer_matches(core::File&, std::span<const std::string_view>) const override { return false; }
};

// Windows only.
class AuthenticodeSignatureVerifier final : public SignatureVerifier {
 public:
  bool available() const override { return true; }
  bool signer_matches(core::File& file, std::span<const std::string_view> signers) const override;
};

// Windows only: the check of AuthenticodeSignatureVerifier on an open file's handle (a HANDLE).
bool authenticode_signer_matches(void* file_handle, std::span<const std::string_view> signers);

// The system's verifier (Authenticode on Windows; not available on Linux).
const SignatureVerifier& system_signature_verifier();

}  // namespace telvo::platform
