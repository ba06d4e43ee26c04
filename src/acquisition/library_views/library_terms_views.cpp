#include "acquisition/library_views/library_terms_views.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "bdl_store/terms.hpp"

namespace telvo::acquisition {
namespace {

const std::string kTermsStoreFailed = "store_failed";

const json::Value* row_field(const json::Value& value, std::string_view key) {
  return value.is_object() ? value.as_object().find(key) : nullptr;
}

std::optional<std::string> text_of(const json::Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

class StoredTermsStandIn final : public TermsEvaluator {
 public:
  explicit StoredTermsStandIn(bdl_store::BdlStore& library) : library_(library) {}

  Result<std::vector<RowUseDecision>, std::string> evaluate_terms_use(
      std::string_view, std::span<const std::string> product_ids) override {
    std::vector<RowUseDecision> decisions;
    for (const auto& id : product_ids) {
      TELVO_TRY(const std::string state, stored_state(id));
      decisions.push_back(RowUseDecision{id, state, "unknown", {}});
    }
    return decisions;
  }

  Result<RowTermsBaseline, std::string> select_terms_baseline(std::string_view product_id) override {
    TELVO_TRY(std::string state, stored_state(product_id));
    return RowTermsBaseline{std::move(state), {}, {}, false};
  }

 private:
  Result<std::string, std::string> stored_state(std::string_view product_id) {
    auto terms = bdl_store::read_product_terms(library_, product_id);
    if (!terms) return unexpected(kTermsStoreFailed);
    return terms->state.empty() ? std::string("not_observed") : terms->state;
  }
  bdl_store::BdlStore& library_;
};

std::string_view vn3_state_word(std::string_view status) {
  if (status == "parsed" || status == "partial") return "readable";
  if (status == "not_observed" || status == "pending") return "unread";
  if (status == "no_vn3") return "no_vn3";
  return "unreadable";
}

}  // namespace

std::unique_ptr<TermsEvaluator> stored_terms_stand_in(bdl_store::BdlStore& library) {
  return std::make_unique<StoredTermsStandIn>(library);
}

std::optional<std::string> row_product(const json::Value& row) {
  const auto kind = text_of(row_field(row, "kind"));
  if (kind && *kind == "product") {
    const json::Value* product = row_field(row, "product");
    return product != nullptr ? text_of(row_field(*product, "productId")) : std::nullopt;
  }
  if (const json::Value* metadata = row_field(row, "metadata")) {
    if (auto id = text_of(row_field(*metadata, "productId"))) return id;
  }
  const json::Value* match = row_field(row, "sourceMatch");
  if (match != nullptr && text_of(row_field(*match, "basis")) == "mapping") {
    const json::Value* product = row_field(*match, "product");
    return product != nullptr ? text_of(row_field(*product, "productId")) : std::nullopt;
  }
  return std::nullopt;
}

Result<void, std::string> apply_use_states(TermsEvaluator& terms, json::Array& rows,
                                           std::string_view preset_id) {
  std::set<std::string> products;
  for (const auto& row : rows) {
    if (auto id = row_product(row)) products.insert(*id);
  }
  const std::vector<std::string> ids(products.begin(), products.end());
  auto decisions = terms.evaluate_terms_use(preset_id, ids);
  if (!decisions) return unexpected(kTermsStoreFailed);
  std::unordered_map<std::string, std::string> status;
  for (const auto& d : *decisions) {
    std::string word = d.decision == "nonconforming"      ? "forbidden"
                       : d.decision == "conforms"         ? (d.conditions.empty() ? "allowed" : "conditional")
                       : d.decision == "contact_licensor" ? "contact"
                       : d.source_state == "no_vn3"       ? "no_terms"
                                                          : "unknown";
    status.insert_or_assign(d.product_id, std::move(word));
  }
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    const auto id = row_product(row);
    std::string word = "no_terms";
    if (id) {
      const auto found = status.find(*id);
      word = found == status.end() ? "unknown" : found->second;
    }
    json::Object use;
    use.set("presetId", preset_id);
    use.set("status", std::move(word));
    row.as_object().set("use", json::Value(std::move(use)));
  }
  return {};
}

std::optional<std::string> vn3_item_match(const RowTermsBaseline& baseline,
                                          std::span<const std::string> letters,
                                          bool include_contact) {
  for (const auto& warning : baseline.warnings) {
    if (warning.item == "X" &&
        (warning.code == "missing_item" || warning.code == "duplicate_item" ||
         warning.code == "unknown_heading" || warning.code == "summary_conflict")) {
      return std::nullopt;
    }
  }
  if (baseline.status != "parsed") return std::nullopt;
  std::string result = "allowed";
  for (const auto& letter : letters) {
    const auto item = std::ranges::find(baseline.items, letter, &RowTermsItem::item);
    if (item == baseline.items.end()) return std::nullopt;
    if (include_contact && item->value == "contact_licensor") {
      result = "contact";
      continue;
    }
    if (item->value != "permitted") return std::nullopt;
    if (item->condition && result == "allowed") result = "conditional";
  }
  return result;
}

Result<json::Value, std::string> apply_vn3_states(TermsEvaluator& terms, json::Array& rows,
                                                  const Vn3Filter& filter,
                                                  const std::optional<json::Value>& source_category) {
  std::map<std::string, std::uint64_t> states = {
      {"readable", 0}, {"no_vn3", 0}, {"unread", 0}, {"unreadable", 0}};
  std::array<std::uint64_t, 23> letters{};
  std::unordered_map<std::string, RowTermsBaseline> baselines;
  for (auto& row : rows) {
    if (!row.is_object()) continue;
    bool counts = true;
    if (source_category) {
      const json::Value* category = row_field(row, "sourceCategory");
      counts = (category != nullptr ? *category : json::Value(nullptr)) == *source_category;
    }
    json::Object vn3;
    const auto id = row_product(row);
    if (!id) {
      vn3.set("state", "no_vn3");
      vn3.set("match", nullptr);
      vn3.set("hasSpecialNote", false);
      row.as_object().set("vn3", json::Value(std::move(vn3)));
      if (counts) ++states["no_vn3"];
      continue;
    }
    auto found = baselines.find(*id);
    if (found == baselines.end()) {
      auto baseline = terms.select_terms_baseline(*id);
      if (!baseline) return unexpected(kTermsStoreFailed);
      found = baselines.emplace(*id, std::move(*baseline)).first;
    }
    const RowTermsBaseline& baseline = found->second;
    const std::string_view state = vn3_state_word(baseline.status);
    std::optional<std::string> match;
    if (!filter.items.empty()) match = vn3_item_match(baseline, filter.items, filter.include_contact);
    vn3.set("state", state);
    vn3.set("match", match ? json::Value(*match) : json::Value(nullptr));
    vn3.set("hasSpecialNote", baseline.has_special_note);
    row.as_object().set("vn3", json::Value(std::move(vn3)));
    if (!counts) continue;
    ++states[std::string(state)];
    for (std::size_t i = 0; i < letters.size(); ++i) {
      const std::string letter(1, static_cast<char>('A' + i));
      if (vn3_item_match(baseline, std::span(&letter, 1), filter.include_contact)) ++letters[i];
    }
  }
  json::Object items;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    items.set(std::string(1, static_cast<char>('A' + i)), letters[i]);
  }
  json::Object summary;
  summary.set("readable", states["readable"]);
  summary.set("noVn3", states["no_vn3"]);
  summary.set("unread", states["unread"]);
  summary.set("unreadable", states["unreadable"]);
  summary.set("items", json::Value(std::move(items)));
  return json::Value(std::move(summary));
}

bool vn3_filter_accepts(const json::Value& row, const Vn3Filter& filter) {
  const json::Value* vn3 = row_field(row, "vn3");
  if (filter.state) {
    if (vn3 == nullptr || text_of(row_field(*vn3, "state")) != *filter.state) return false;
  }
  if (filter.items.empty()) return true;
  const json::Value* match = vn3 != nullptr ? row_field(*vn3, "match") : nullptr;
  return match != nullptr && !match->is_null();
}

}  // namespace telvo::acquisition
