#include "formats/images/gif_writer.hpp"

#include <gif_lib.h>

#include <vector>

namespace telvo::formats {

namespace {

int write_to_string(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

std::string gif_error(const char* what, int code) {
  const char* text = GifErrorString(code);
  return std::string(what) + ": " + (text != nullptr ? text : "unknown error");
}

}  // namespace

struct GifWriter::State {
  std::string out;
  GifFileType* gif = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  ~State() {
    if (gif != nullptr) {
      int error = 0;
      EGifCloseFile(gif, &error);
    }
  }
};

GifWriter::GifWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
GifWriter::GifWriter(GifWriter&&) noexcept = default;
GifWriter::~GifWriter() = default;

Result<GifWriter, std::string> GifWriter::start(std::uint16_t width, std::uint16_t height, std::uint16_t loop_count) {
  if (width == 0 || height == 0) return unexpected(std::string("a GIF screen needs pixels"));
  auto state = std::make_unique<State>();
  state->width = width;
  state->height = height;
  int error = 0;
  state->gif = EGifOpen(&state->out, write_to_string, &error);
  if (state->gif == nullptr) return unexpected(gif_error("the GIF writer could not start", error));
  EGifSetGifVersion(state->gif, true);
  GifFileType* gif = state->gif;
  if (EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_ERROR) {
    return unexpected(gif_error("the GIF screen could not be written", gif->Error));
  }
  static const GifByteType kNetscape[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  const GifByteType loop[] = {1, static_cast<GifByteType>(loop_count & 0xff), static_cast<GifByteType>(loop_count >> 8)};
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof kNetscape, kNetscape) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR) {
    return unexpected(gif_error("the GIF loop extension could not be written", gif->Error));
  }
  return GifWriter(std::move(state));
}

Result<void, std::string> GifWriter::add_frame(std::span<const std::uint8_t> indices, const GifPalette& palette,
                                               std::uint16_t delay) {
  GifFileType* gif = state_->gif;
  if (gif == nullptr) return unexpected(std::string("the GIF stream is finished"));
  const std::size_t width = state_->width;
  if (indices.size() != width * state_->height) return unexpected(std::string("a GIF frame must cover the screen"));

  GraphicsControlBlock gcb{};
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = delay;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType control[4];
  const std::size_t control_length = EGifGCBToExtension(&gcb, control);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(control_length), control) == GIF_ERROR) {
    return unexpected(gif_error("the GIF frame control could not be written", gif->Error));
  }

  GifColorType colours[256];
  for (std::size_t i = 0; i < 256; ++i) colours[i] = GifColorType{palette[i].r, palette[i].g, palette[i].b};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  if (map == nullptr) return unexpected(std::string("no memory for a GIF colour table"));
  const int described = EGifPutImageDesc(gif, 0, 0, state_->width, state_->height, false, map);
  GifFreeMapObject(map);
  if (described == GIF_ERROR) return unexpected(gif_error("the GIF frame header could not be written", gif->Error));

  // One call for the whole frame; giflib masks the line it is given, so it gets a copy.
  std::vector<GifPixelType> pixels(indices.begin(), indices.end());
  if (EGifPutLine(gif, pixels.data(), static_cast<int>(pixels.size())) == GIF_ERROR) {
    return unexpected(gif_error("the GIF frame could not be written", gif->Error));
  }
  return {};
}

Result<std::string, std::string> GifWriter::finish() {
  GifFileType* gif = state_->gif;
  if (gif == nullptr) return unexpected(std::string("the GIF stream is finished"));
  state_->gif = nullptr;
  int error = 0;
  if (EGifCloseFile(gif, &error) == GIF_ERROR) return unexpected(gif_error("the GIF stream could not be finished", error));
  return std::move(state_->out);
}

std::size_t GifWriter::size() const { return state_->out.size(); }

}  // namespace telvo::formats
