#include "project_manager/installers/trust_checks.hpp"

#include "core/encoding.hpp"

namespace telvo::project_manager {

bool verify_installer_signer(const platform::SignatureVerifier& verifier, const std::filesystem::path& path,
                             core::File& file, std::span<const std::string_view> signers) {
  if (!path.is_absolute() || !file.is_open()) return false;
  auto status = file.status();
  if (!status.has_value() || status->type != core::EntryType::File) return false;
  return verifier.signer_matches(file, signers);
}

}  // namespace telvo::project_manager
