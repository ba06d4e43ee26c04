#include "platform/signature_verifier.hpp"

namespace telvo::platform {

const SignatureVerifier& system_signature_verifier() {
  static const UnavailableSignatureVerifier verifier;
  return verifier;
}

}  // namespace telvo::platform
