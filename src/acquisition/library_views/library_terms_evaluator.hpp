// The library views' TermsEvaluator over the terms evaluation: use decisions under a built-in
// preset and each product's baseline, read from the library database. Any thread that may use
// the store.
#pragma once

#include <memory>

#include "acquisition/library_views/library_terms_views.hpp"

namespace telvo::bdl_store {
class BdlStore;
}

namespace telvo::acquisition {

// Failures: "store_failed" (the database), "invalid_params" (a preset that is not built in).
std::unique_ptr<TermsEvaluator> library_terms_evaluator(bdl_store::BdlStore& library);

}  // namespace telvo::acquisition
