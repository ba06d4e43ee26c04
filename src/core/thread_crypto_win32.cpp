#include "core/thread_crypto.hpp"

namespace telvo::core {

// BCrypt keeps no per-thread state.
void release_thread_crypto_state() noexcept {}

}  // namespace telvo::core
