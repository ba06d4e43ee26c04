// Every CSS selector text of the BOOTH page parsers, in one place so that a test compiles each.
#pragma once

#include <array>
#include <string_view>

namespace telvo::acquisition::selectors {

// Library pages.
inline constexpr std::string_view kNextLink = "a[rel='next']";
inline constexpr std::string_view kItemCard = "li.item-card[data-product-id]";
inline constexpr std::string_view kItemLink = "a[href*='/items/']";
inline constexpr std::string_view kCardThumbnail = ".item-card__thumbnail img";
inline constexpr std::string_view kProductHeader = "div.border-b";
inline constexpr std::string_view kDownloadButton = ".js-download-button[data-href]";
inline constexpr std::string_view kLabel = ".text-14";
inline constexpr std::string_view kLibraryFurniture =
    ".market-items, .pager, #js-library-search-header, a.nav-item";
inline constexpr std::string_view kItemPageRoot = "#items[data-product-id]";
inline constexpr std::string_view kAnchor = "a";
inline constexpr std::string_view kImage = "img";
// Orders pages.
inline constexpr std::string_view kLinkWithHref = "a[href]";
inline constexpr std::string_view kImageWithSrc = "img[src]";
inline constexpr std::string_view kOrdersIndex = ".l-orders-index";
// Search pages.
inline constexpr std::string_view kCardTitle = ".item-card__title, .item-card__name";
inline constexpr std::string_view kCardShop = ".item-card__shop-name, .item-card__shop";
inline constexpr std::string_view kSearchMarkers =
    ".market-items, .pager, .search-result, #js-search-result";
// Item pages.
inline constexpr std::string_view kDescriptionInItem =
    "#items article .js-market-item-detail-description.description";
inline constexpr std::string_view kProductRoot = "#items";
inline constexpr std::string_view kArticle = "article";
inline constexpr std::string_view kBreadcrumbs = "#js-item-category-breadcrumbs li";
inline constexpr std::string_view kSummary = "article .summary";
inline constexpr std::string_view kHeading2 = "h2";
inline constexpr std::string_view kShopName = "article .shop-name";
inline constexpr std::string_view kAdultBadge = "[class~='bg-primary700']";
inline constexpr std::string_view kWishlist = "#js-item-wishlist-button";
inline constexpr std::string_view kPublishedDate = "#js-item-published-date";
inline constexpr std::string_view kLdJson = "script[type='application/ld+json']";
inline constexpr std::string_view kItemImages = ".primary-image-area .market-item-detail-item-image";
inline constexpr std::string_view kVideo = "video";
inline constexpr std::string_view kSource = "source";
inline constexpr std::string_view kIframe = "iframe";
inline constexpr std::string_view kVariationItem = "#variations li.variation-item";
inline constexpr std::string_view kVariant = "[data-product-variant]";
inline constexpr std::string_view kVariationInput = "input[name='cart_item[variation_id]']";
inline constexpr std::string_view kVariationName = ".variation-name";
inline constexpr std::string_view kVariationPrice = ".variation-price";
inline constexpr std::string_view kDescription = ".js-market-item-detail-description.description";
inline constexpr std::string_view kShopText = "article section.shop__text";

inline constexpr std::array<std::string_view, 39> kAll = {
    kNextLink,      kItemCard,        kItemLink,        kCardThumbnail,   kProductHeader,
    kDownloadButton, kLabel,          kLibraryFurniture, kItemPageRoot,   kAnchor,
    kImage,         kLinkWithHref,    kImageWithSrc,    kOrdersIndex,     kCardTitle,
    kCardShop,      kSearchMarkers,   kDescriptionInItem, kProductRoot,   kArticle,
    kBreadcrumbs,   kSummary,         kHeading2,        kShopName,        kAdultBadge,
    kWishlist,      kPublishedDate,   kLdJson,          kItemImages,      kVideo,
    kSource,        kIframe,          kVariationItem,   kVariant,         kVariationInput,
    kVariationName, kVariationPrice,  kDescription,     kShopText};

}  // namespace telvo::acquisition::selectors
