#include "acquisition/booth_pages/item_page_observation.hpp"

#include "acquisition/booth_pages/library_page.hpp"
#include "bdl_store/catalog_results.hpp"

namespace telvo::acquisition {

std::string marketplace_item_url(const BoothSettings& settings, std::string_view language, std::string_view native_id) {
  return "https://" + settings.main_host + "/" + std::string(language) + "/items/" + std::string(native_id);
}

bdl_store::ProductObservation build_product_observation_from_item_page(const BoothProductFacts& facts,
                                                                       std::string_view html,
                                                                       const std::optional<std::string>& library_type,
                                                                       std::string_view now,
                                                                       const BoothSettings& settings) {
  bdl_store::ProductObservation out;
  out.product_id = "booth:" + facts.product_id;
  out.native_product_id = facts.product_id;
  out.source_url = marketplace_item_url(settings, "en", facts.product_id);
  out.source_category = facts.category;
  out.title = facts.title;
  out.description = facts.body;
  out.adult = facts.adult;
  out.availability = facts.availability;
  out.price_amount = facts.single_price;
  out.price_currency = facts.price_currency;
  out.shop_name = facts.shop_name;
  out.shop_url = facts.shop_url;
  out.image_urls = facts.images;
  out.video_urls = facts.videos;
  for (const auto& sub : facts.subproducts) {
    out.subproducts.push_back({sub.variant_id, sub.name, sub.price, sub.currency, sub.availability});
  }
  out.source_published_at = facts.published_date;
  out.content_hash = sha256_hex(html);
  out.observed_at = std::string(now);
  out.processor_version = "catalog-sync/0.2-product";
  out.missing_fields = bdl_store::collect_catalog_enrichment_items(facts.missing_fields);
  out.library_type = library_type;
  return out;
}

}  // namespace telvo::acquisition
