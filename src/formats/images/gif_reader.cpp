#include "formats/images/gif_reader.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace telvo::formats {

// Named rather than anonymous: GifReader::State has external linkage and holds these, which GCC
// refuses for types of an anonymous namespace once the file is compiled inside a unity batch.
namespace gif_reader_detail {

struct MemoryInput {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t pos = 0;
};

struct Rect {
  std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

}  // namespace gif_reader_detail

namespace {

int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<gif_reader_detail::MemoryInput*>(gif->UserData);
  if (length <= 0) return 0;
  const std::size_t n = std::min(static_cast<std::size_t>(length), in->size - in->pos);
  if (n > 0) std::memcpy(out, in->data + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

DecodeError malformed(const char* what) { return DecodeError{DecodeErrc::Malformed, what}; }

}  // namespace

struct GifReader::State {
  using Rect = gif_reader_detail::Rect;

  gif_reader_detail::MemoryInput input;
  GifFileType* gif = nullptr;
  DecodeLimits limits;
  RgbaImage canvas;
  std::vector<std::uint8_t> previous;  // the area under the last frame, for "restore to previous"
  std::vector<GifPixelType> line;
  Rect last_rect;
  int last_disposal = DISPOSAL_UNSPECIFIED;
  bool done = false;  // after the last frame or an error

  ~State() {
    if (gif != nullptr) {
      int error = 0;
      DGifCloseFile(gif, &error);
    }
  }

  void dispose_last() {
    if (last_disposal == DISPOSE_BACKGROUND) {
      for (std::uint32_t y = last_rect.y; y < last_rect.y + last_rect.h; ++y) {
        std::fill_n(canvas.at(last_rect.x, y), static_cast<std::size_t>(last_rect.w) * 4, std::uint8_t{0});
      }
    } else if (last_disposal == DISPOSE_PREVIOUS && !previous.empty()) {
      const std::size_t row = static_cast<std::size_t>(last_rect.w) * 4;
      for (std::uint32_t r = 0; r < last_rect.h; ++r) {
        std::memcpy(canvas.at(last_rect.x, last_rect.y + r), previous.data() + r * row, row);
      }
    }
    last_disposal = DISPOSAL_UNSPECIFIED;
  }

  Result<void, DecodeError> save_previous(const Rect& rect) {
    const std::size_t row = static_cast<std::size_t>(rect.w) * 4;
    const std::uint64_t need = canvas.pixels.size() + static_cast<std::uint64_t>(row) * rect.h;
    if (need > limits.max_memory) return unexpected(DecodeError{DecodeErrc::Limit, "the GIF needs too much memory"});
    previous.resize(row * rect.h);
    for (std::uint32_t r = 0; r < rect.h; ++r) std::memcpy(previous.data() + r * row, canvas.at(rect.x, rect.y + r), row);
    return {};
  }

  Result<void, DecodeError> draw_frame(const GraphicsControlBlock& gcb) {
    if (DGifGetImageDesc(gif) == GIF_ERROR) return unexpected(malformed("the GIF frame header is damaged"));
    const GifImageDesc& desc = gif->Image;
    if (desc.Left < 0 || desc.Top < 0 || desc.Width <= 0 || desc.Height <= 0 ||
        static_cast<std::uint64_t>(desc.Left) + static_cast<std::uint64_t>(desc.Width) > canvas.width ||
        static_cast<std::uint64_t>(desc.Top) + static_cast<std::uint64_t>(desc.Height) > canvas.height) {
      return unexpected(malformed("a GIF frame reaches outside the logical screen"));
    }
    const ColorMapObject* colours = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (colours == nullptr || colours->Colors == nullptr) return unexpected(malformed("a GIF frame has no colour table"));
    const Rect rect{static_cast<std::uint32_t>(desc.Left), static_cast<std::uint32_t>(desc.Top),
                    static_cast<std::uint32_t>(desc.Width), static_cast<std::uint32_t>(desc.Height)};
    if (gcb.DisposalMode == DISPOSE_PREVIOUS) TELVO_TRY_VOID(save_previous(rect));

    line.resize(rect.w);
    auto draw_line = [&](std::uint32_t row) {
      std::uint8_t* out = canvas.at(rect.x, rect.y + row);
      for (std::uint32_t x = 0; x < rect.w; ++x, out += 4) {
        const int index = line[x];
        if (index == gcb.TransparentColor || index >= colours->ColorCount) continue;
        const GifColorType& c = colours->Colors[index];
        out[0] = c.Red;
        out[1] = c.Green;
        out[2] = c.Blue;
        out[3] = 255;
      }
    };
    auto read_line = [&](std::uint32_t row) -> Result<void, DecodeError> {
      if (DGifGetLine(gif, line.data(), static_cast<int>(rect.w)) == GIF_ERROR) {
        return unexpected(malformed("the GIF frame data is damaged"));
      }
      draw_line(row);
      return {};
    };
    if (desc.Interlace) {
      static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1};
      static constexpr std::uint32_t kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t row = kStart[pass]; row < rect.h; row += kStep[pass]) TELVO_TRY_VOID(read_line(row));
      }
    } else {
      for (std::uint32_t row = 0; row < rect.h; ++row) TELVO_TRY_VOID(read_line(row));
    }
    last_rect = rect;
    last_disposal = gcb.DisposalMode;
    return {};
  }

  Result<std::optional<RgbaImage>, DecodeError> next() {
    dispose_last();
    GraphicsControlBlock gcb{};
    gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif, &type) == GIF_ERROR) return unexpected(malformed("the GIF data is damaged"));
      switch (type) {
        case IMAGE_DESC_RECORD_TYPE: {
          TELVO_TRY_VOID(draw_frame(gcb));
          return std::optional<RgbaImage>(canvas);
        }
        case EXTENSION_RECORD_TYPE: {
          int code = 0;
          GifByteType* block = nullptr;
          if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return unexpected(malformed("the GIF data is damaged"));
          if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_ERROR) {
              return unexpected(malformed("the GIF data is damaged"));
            }
          }
          while (block != nullptr) {
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return unexpected(malformed("the GIF data is damaged"));
          }
          break;
        }
        case TERMINATE_RECORD_TYPE:
          return std::optional<RgbaImage>();
        default:
          return unexpected(malformed("the GIF data is damaged"));
      }
    }
  }
};

GifReader::GifReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifReader::GifReader(GifReader&&) noexcept = default;
GifReader::~GifReader() = default;

Result<GifReader, DecodeError> GifReader::open(std::span<const std::uint8_t> bytes, const DecodeLimits& limits) {
  auto state = std::make_unique<State>();
  state->input = gif_reader_detail::MemoryInput{bytes.data(), bytes.size(), 0};
  state->limits = limits;
  int error = 0;
  state->gif = DGifOpen(&state->input, read_from_memory, &error);
  if (state->gif == nullptr) return unexpected(malformed("the GIF header is damaged"));
  const GifWord width = state->gif->SWidth;
  const GifWord height = state->gif->SHeight;
  if (width <= 0 || height <= 0) return unexpected(malformed("the GIF screen has no pixels"));
  if (auto refused = check_decode_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                       static_cast<std::uint64_t>(width), limits)) {
    return unexpected(std::move(*refused));
  }
  state->canvas = RgbaImage(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  return GifReader(std::move(state));
}

Result<std::optional<RgbaImage>, DecodeError> GifReader::next_frame() {
  if (state_->done) return std::optional<RgbaImage>();
  auto frame = state_->next();
  if (!frame || !*frame) state_->done = true;
  return frame;
}

}  // namespace telvo::formats
