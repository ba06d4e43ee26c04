#include "platform/http/transfer_cancellation.hpp"

namespace telvo::platform::http {
namespace {

thread_local TransferCancellationScope* innermost = nullptr;

constexpr std::chrono::milliseconds kCheckInterval{200};

}  // namespace

TransferCancellationScope::TransferCancellationScope(std::function<bool()> is_cancelled)
    : is_cancelled_(std::move(is_cancelled)), outer_(innermost) {
  innermost = this;
}

TransferCancellationScope::~TransferCancellationScope() { innermost = outer_; }

bool TransferCancellationScope::cancelled() {
  if (cancelled_ || !is_cancelled_) return cancelled_;
  const auto now = std::chrono::steady_clock::now();
  if (now < next_check_) return false;
  next_check_ = now + kCheckInterval;
  cancelled_ = is_cancelled_();
  return cancelled_;
}

bool transfer_cancelled() { return innermost != nullptr && innermost->cancelled(); }

}  // namespace telvo::platform::http
