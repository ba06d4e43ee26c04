#include "booth_pages/library_page_html.hpp"

#include <iterator>

namespace telvo::bench {
namespace {

const char* const kWords[] = {"\xE8\xA1\xA3\xE8\xA3\x85",
                              "\xE3\x83\xAF\xE3\x83\xB3\xE3\x83\x94\xE3\x83\xBC\xE3\x82\xB9",
                              "Outfit",
                              "\xE3\x83\x89\xE3\x83\xAC\xE3\x82\xB9",
                              "Set",
                              "\xE5\xAF\xBE\xE5\xBF\x9C",
                              "VRChat",
                              "\xE3\x83\x9E\xE3\x83\x8C\xE3\x82\xAB"};

// Utility-class lists as the account pages carry them on every block.
const std::string kClasses =
    "flex flex-col desktop:flex-row gap-8 items-start justify-between px-16 py-12 rounded-8 "
    "bg-white border border-border-default text-text-default hover:bg-surface-hover "
    "transition-colors duration-150 ease-in-out min-w-0 w-full";

}  // namespace

std::string page_words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

std::string library_page_html(std::uint32_t seed, int id_base, int products) {
  std::mt19937 rng(seed);
  std::string html =
      "<!DOCTYPE html><html><head><title>Library</title></head><body>"
      "<div id='js-library-search-header'></div><div class='market-items'>";
  for (int p = 0; p < products; ++p) {
    const std::string id = std::to_string(id_base + p * 37);
    html += "<div class='border-b py-16'><div class='flex'><a href='https://booth.pm/ja/items/" + id +
            "'><img class='l-library-item-thumbnail' src='https://booth.pximg.net/c/72x72/" + id +
            "/base_resized.jpg'></a><div class='ml-16'><a href='https://booth.pm/ja/items/" + id +
            "'><div class='text-left font-bold'>" + page_words(rng, 4) + " (" + page_words(rng, 1) +
            ")</div></a><a href='https://shop" + std::to_string(p % 40) + ".booth.pm/'><div class='text-14'>Shop " +
            std::to_string(p % 40) + "</div></a></div></div></div>";
    const int buttons = 1 + static_cast<int>(rng() % 5);
    for (int b = 0; b < buttons; ++b) {
      html += "<div class='mt-16 desktop:flex justify-between items-center'><div class='" + kClasses +
              "'><svg class='" + kClasses +
              "' viewBox='0 0 24 24'><path d='M12 16l-5-5h3V4h4v7h3l-5 5z'/>"
              "</svg></div><div class='min-w-0'>"
              "<div class='text-14 text-text-default break-all'>" +
              page_words(rng, 3) + "_v" + std::to_string(b) + ".zip</div><div class='text-12 text-text-gray600'>" +
              std::to_string(rng() % 900 + 10) +
              " MB</div></div><div class='shrink-0'>"
              "<a class='js-download-button btn' data-href='https://booth.pm/downloadables/" +
              std::to_string(5000000 + (id_base - 1000000) / 37 * 11 + p * 11 + b) +
              "'><i class='icon-download'></i><span>"
              "\xE3\x83\x80\xE3\x82\xA6\xE3\x83\xB3\xE3\x83\xAD\xE3\x83\xBC\xE3\x83\x89</span></a></div></div>";
    }
  }
  html += "</div><div class='pager'><a rel='next' href='/library?page=2'>next</a></div></body></html>";
  return html;
}

}  // namespace telvo::bench
