// The library checks: the reconciliation's proof map (copy id -> its newest Proof) and the lock
// over it. Apart from library_maintenance.hpp so that the library query can name them without
// the maintenance header. The lock is core::Guarded's: any thread, one holder at a time.
#pragma once

#include "acquisition/records/reconcile_records.hpp"
#include "core/sync.hpp"
#include "core/text_keyed.hpp"

namespace telvo::acquisition {

using ProofMap = core::TextMap<Proof>;
using LibraryChecks = core::Guarded<ProofMap>;

}  // namespace telvo::acquisition
