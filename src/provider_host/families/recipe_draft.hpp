// The "recipeDraft." family: recipe selection drafts beside the warehouse. Each method must carry
// its kind ("query" for get, list, legacyCensus, selectionStatus and materialsForLine; "command"
// for every other name, unknown names included), hands its params (or null) to the draft
// operation, and answers a failure reason R as "telvo.recipe_draft." R with the one message key
// "errors.recipe.draftFailed". The draft store's four methods are each bound to a handler that
// hands the store the method's value; any other name is refused as the store refuses it
// ("invalid_params"). Without a warehouse every name is "unavailable", and the legacy
// census and migration are "unavailable" without the job pipeline's recipes too (the
// recipe_draft and recipe_draft_legacy rules, provider_host/routing/serving_rules.hpp).
//
// Runs on the frame loop's thread; the draft store serialises its own operations.
#pragma once

#include "acquisition/recipe_drafts/recipe_drafts.hpp"
#include "provider_host/routing/method_names.hpp"
#include "provider_host/routing/route_module.hpp"

namespace telvo::provider_host {

inline constexpr NamedMethod<acquisition::RecipeDraftMethod> kRecipeDraftMethods[] = {
    {"recipeDraft.get", acquisition::RecipeDraftMethod::get},
    {"recipeDraft.list", acquisition::RecipeDraftMethod::list},
    {"recipeDraft.save", acquisition::RecipeDraftMethod::save},
    {"recipeDraft.addSelection", acquisition::RecipeDraftMethod::add_selection},
};

RouteModulePtr make_recipe_draft_family(const RouteFacilities& facilities);

}  // namespace telvo::provider_host
