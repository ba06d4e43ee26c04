// Cancellation of the HTTP transfers a thread runs. A task body that calls down through layers
// which know nothing of tasks (the VPM backend's listing fetches and package downloads) installs
// its cancellation check for its thread once; every transfer the thread runs meanwhile consults it
// from its progress callback and ends with HttpErrorKind::Cancelled when it answers true.
//
// The check is asked at most every 200 ms (it may read a database); once it has answered true the
// scope stays cancelled. Scopes nest, the innermost holds; a scope belongs to the thread that
// made it and must end on that thread.
#pragma once

#include <chrono>
#include <functional>

namespace telvo::platform::http {

class TransferCancellationScope {
 public:
  explicit TransferCancellationScope(std::function<bool()> is_cancelled);
  ~TransferCancellationScope();
  TransferCancellationScope(const TransferCancellationScope&) = delete;
  TransferCancellationScope& operator=(const TransferCancellationScope&) = delete;

  bool cancelled();

 private:
  std::function<bool()> is_cancelled_;
  TransferCancellationScope* outer_ = nullptr;
  std::chrono::steady_clock::time_point next_check_{};
  bool cancelled_ = false;
};

// Whether the innermost scope of the calling thread is cancelled; false without a scope.
bool transfer_cancelled();

}  // namespace telvo::platform::http
