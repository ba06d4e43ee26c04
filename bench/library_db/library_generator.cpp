#include "library_generator.hpp"

#include <algorithm>
#include <array>
#include <random>
#include <string_view>

namespace telvo::bench {

namespace {

constexpr std::array<std::string_view, 24> kSentences = {
    "アバター向けの衣装です。",
    "このモデルはVRChatでの使用を想定して調整されています。",
    "ご購入前に必ず利用規約をご確認ください。",
    "マテリアルとテクスチャを同梱しています。",
    "改変の際は元データのバックアップを取ってから作業してください。",
    "商用利用については規約の記載に従ってください。",
    "ボーンとウェイトは設定済みです。",
    "揺れものの設定を含みます。PhysBoneに対応しています。",
    "シェーダーはlilToonを推奨します。",
    "Modular Avatarを使って簡単に着せ替えができます。",
    "同梱物：unitypackage、テクスチャ（PSD）、説明書（PDF）。",
    "不具合がありましたらショップまでお問い合わせください。",
    "対応アバター：桔梗、セレスティア、マヌカ、ルーシュ。",
    "ポリゴン数は約二万です。",
    "色違いのテクスチャを五種類ご用意しました。",
    "アップデートで新しいバリエーションを追加する予定です。",
    "本商品はデータ販売のみとなります。",
    "導入方法は説明書をご覧ください。",
    "表情やポーズの調整にも対応しています。",
    "ぜひ撮影や交流でお使いください。",
    "Quest版には対応しておりません。",
    "二次配布は禁止です。",
    "クレジット表記は任意です。",
    "ご不明な点はお気軽にどうぞ。",
};

constexpr std::array<std::string_view, 10> kNouns = {
    "ワンピース", "パーカー", "ブーツ", "髪型",   "アクセサリー",
    "制服",       "水着",     "ドレス", "ネイル", "しっぽ",
};

std::string hex64(std::mt19937_64& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 64; ++i) out += kHex[rng() & 0xf];
  return out;
}

std::string description(std::mt19937_64& rng) {
  const std::size_t target = 2048 + rng() % 2049;
  std::string text;
  while (text.size() < target) {
    text += kSentences[rng() % kSentences.size()];
    if (rng() % 5 == 0) text += "\n";
  }
  return text;
}

}  // namespace

LibrarySync generate_library(std::size_t products, std::uint64_t seed,
                             const std::string& observed_at) {
  std::mt19937_64 rng(seed);
  LibrarySync sync;
  sync.products = products;
  std::vector<bdl_store::ProductObservation> second_library;

  std::vector<std::uint64_t> natives(products);
  for (std::size_t i = 0; i < products; ++i) natives[i] = 1'000'000 + i * 7;
  std::shuffle(natives.begin(), natives.end(), rng);

  for (std::size_t i = 0; i < products; ++i) {
    bdl_store::ProductObservation o;
    o.native_product_id = std::to_string(natives[i]);
    o.product_id = "booth:" + o.native_product_id;
    o.source_url = "https://booth.pm/ja/items/" + o.native_product_id;
    o.final_url = o.source_url;
    o.status = bdl_store::ProductStatus::Complete;
    o.source_locale = "ja";
    const bool lacks_facts = rng() % 10 < 3;
    if (!lacks_facts) {
      o.source_category = "3Dモデル";
      o.shop_url = "https://shop" + std::to_string(i % 500) + ".booth.pm/";
      o.source_published_at = "2025-06-01T00:00:00.000Z";
    }
    o.shop_name = "ショップ " + std::to_string(i % 500);
    std::string title = "【VRChat想定】" + std::string(kNouns[rng() % kNouns.size()]);
    if (rng() % 3 == 0) title += " for Avatar";
    o.title = title + " #" + std::to_string(i);
    o.description = description(rng);
    const int availability = static_cast<int>(rng() % 3);
    if (availability == 0) o.availability = "https://schema.org/InStock";
    if (availability == 1) o.availability = "https://schema.org/SoldOut";
    const int price = 500 + static_cast<int>(rng() % 50) * 100;
    o.price_amount = std::to_string(price);
    o.price_currency = "JPY";
    for (int k = 0; k < 6; ++k) {
      o.image_urls.push_back("https://booth.pximg.net/c/620x620/" + o.native_product_id + "_" +
                             std::to_string(k) + ".jpg");
    }
    for (int k = 0; k < 3; ++k) {
      bdl_store::ObservedSubproduct sub;
      sub.variation_id = std::to_string(natives[i] * 10 + static_cast<std::uint64_t>(k));
      sub.name = std::string(kNouns[(i + static_cast<std::size_t>(k)) % kNouns.size()]) +
                 " カラー" + std::to_string(k + 1);
      sub.price_amount = std::to_string(price + k * 500);
      sub.price_currency = "JPY";
      sub.availability = "https://schema.org/InStock";
      o.subproducts.push_back(std::move(sub));
    }
    o.content_hash = "sha256:" + hex64(rng);
    o.observed_at = observed_at;
    o.run_id = "sync-1";
    o.processor_version = "catalog-sync/0.1";
    const int roll = static_cast<int>(rng() % 100);
    o.library_type = roll < 60 ? "bought" : roll < 85 ? "gifts" : "free_downloads";
    if (rng() % 10 == 0) {
      bdl_store::ProductObservation other = o;
      other.library_type = *o.library_type == "gifts" ? "bought" : "gifts";
      second_library.push_back(std::move(other));
    }
    sync.observations.push_back(std::move(o));
  }
  for (auto& o : second_library) sync.observations.push_back(std::move(o));
  return sync;
}

}  // namespace telvo::bench
