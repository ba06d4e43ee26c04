// OpenSSL keeps state per thread (error queue, random generators) that it frees when the thread
// ends (Windows' BCrypt, which the Windows build uses instead, keeps none). A thread that ends on its own calls this first, so the state is gone before the thread
// starts tearing down and never outlives it half-freed while the process exits.
#pragma once

namespace telvo::core {

void release_thread_crypto_state() noexcept;

}  // namespace telvo::core
