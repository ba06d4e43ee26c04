#include "platform/signature_verifier.hpp"

#include <io.h>
#include "core/windows_api_win32.hpp"
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <algorithm>

#include "core/file_win32.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform {
namespace {

// The subject common name of the trusted signature's leaf certificate; none when there is none
// or it is empty, does not fit 255 units or is not well-formed UTF-16.
std::optional<std::string> leaf_signer_name(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
  if (provider == nullptr) return std::nullopt;
  CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr) return std::nullopt;
  CRYPT_PROVIDER_CERT* certificate = ::WTHelperGetProvCertFromChain(signer, 0);
  if (certificate == nullptr || certificate->pCert == nullptr) return std::nullopt;
  wchar_t name[256] = {};
  char common_name_oid[] = szOID_COMMON_NAME;
  const DWORD count = ::CertGetNameStringW(certificate->pCert, CERT_NAME_ATTR_TYPE, 0, common_name_oid, name, 256);
  if (count < 2 || count > 255) return std::nullopt;
  return core::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(name), count - 1));
}

}  // namespace

bool authenticode_signer_matches(void* file_handle, std::span<const std::string_view> signers) {
  const HANDLE handle = static_cast<HANDLE>(file_handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  const std::optional<std::wstring> final_path = core::win32::final_path_of(handle);
  if (!final_path) return false;
  const std::wstring& path = *final_path;

  // The open file itself is checked (its handle beside its path), not whatever the path names now.
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof(file_info);
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = handle;
  WINTRUST_DATA data{};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | WTD_CACHE_ONLY_URL_RETRIEVAL;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG trust = ::WinVerifyTrust(nullptr, &action, &data);
  std::optional<std::string> name;
  if (trust == 0) name = leaf_signer_name(data.hWVTStateData);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(nullptr, &action, &data);
  return name && std::find(signers.begin(), signers.end(), *name) != signers.end();
}

bool AuthenticodeSignatureVerifier::signer_matches(core::File& file, std::span<const std::string_view> signers) const {
  return authenticode_signer_matches(core::win32::handle_of(file), signers);
}

const SignatureVerifier& system_signature_verifier() {
  static const AuthenticodeSignatureVerifier verifier;
  return verifier;
}

}  // namespace telvo::platform
