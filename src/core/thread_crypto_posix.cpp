#include "core/thread_crypto.hpp"

#include <openssl/crypto.h>

namespace telvo::core {

void release_thread_crypto_state() noexcept { OPENSSL_thread_stop(); }

}  // namespace telvo::core
