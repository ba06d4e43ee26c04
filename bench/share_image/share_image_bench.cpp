// Share images over 60 generated 512 × 512 turntable frames (flat grey 158 background, a textured
// figure), beside the bare library calls on the same pictures in the same run:
//   still     - export a frame as a PNG share image with a code, then read it back (decode, find
//               the code, 480 × 480 area-average preview as PNG); anchor: libpng decode of the
//               frame and of the share image, libpng encode of a 1024² and a 480² picture at the
//               same settings, libdmtx encode and module-matrix decode of the payload. Reports
//               `ratio` (ours/anchor, thread CPU time; aim 1.3).
//   contrast  - the contrast road (no panel, a hidden copy in a flat 158 corner) at 1024² and
//               2048², and the same pictures without any code (both searches fail).
//   gif_read  - a 120-frame 512² GIF without a code: every frame searched.
//   gif_ladder- the animated export of the 60 frames (fits at attempt 1), and of noise frames
//               that only fit at attempts 4 to 6; `neuquant` is NeuQuant's share of the time.
// A smoke run: one still from one frame, a 4-frame GIF to read, and no gif_ladder (it says so):
// the ladder's 60 frames at 1024 px, fixed by the product, take minutes of NeuQuant learning in
// the sanitizer build; the ShareGifLadder suites test its steps.
#include <benchmark/benchmark.h>
#include <dmtx.h>
#include <png.h>

#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_smoke.hpp"
#include "formats/images/gif_writer.hpp"
#include "formats/images/image_scale.hpp"
#include "formats/images/neuquant.hpp"
#include "formats/images/png_encode.hpp"
#include "kelm/share_image/share_code.hpp"
#include "kelm/share_image/share_composition.hpp"
#include "kelm/share_image/share_gif.hpp"
#include "kelm/share_image/share_reading.hpp"

namespace {

namespace kelm = telvo::kelm;
namespace fm = telvo::formats;

const std::string kCode = "ABCDEFGHJKMN";

std::chrono::nanoseconds cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A 512² frame: flat 158, and a figure (an ellipse of shaded, noisy colour) turned by `index`.
fm::RgbaImage make_frame(std::uint32_t index, std::uint32_t size = 512) {
  fm::RgbaImage frame(size, size, 158, 158, 158, 255);
  std::uint32_t state = index * 2654435761U + 7;
  const double cx = size / 2.0, cy = size / 2.0;
  for (std::uint32_t y = 0; y < size; ++y) {
    for (std::uint32_t x = 0; x < size; ++x) {
      const double dx = (x - cx) / (size * (0.12 + 0.06 * std::abs(std::sin(index * 0.1047)))), dy = (y - cy) / (size * 0.4);
      if (dx * dx + dy * dy > 1) continue;
      state = state * 1664525U + 1013904223U;
      std::uint8_t* p = frame.at(x, y);
      const int shade = static_cast<int>(120 * (1 - dy * dy)) + static_cast<int>(state >> 28);
      p[0] = static_cast<std::uint8_t>(60 + shade);
      p[1] = static_cast<std::uint8_t>(40 + shade / 2 + (x + index) % 32);
      p[2] = static_cast<std::uint8_t>(90 + shade / 3);
    }
  }
  return frame;
}

// The 60 frames of the turntable (one in a smoke run, which has no ladder).
const std::vector<std::string>& frame_pngs() {
  static const std::vector<std::string> frames = [] {
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < telvo::bench::smoke_or(60u, 1u); ++i) out.push_back(*fm::encode_png(make_frame(i)));
    return out;
  }();
  return frames;
}

// ---- bare library calls -------------------------------------------------------------------------

std::vector<std::uint8_t> libpng_decode(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, png.data(), png.size());
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
  return pixels;
}

void write_out(png_structp png, png_bytep data, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), n);
}
void flush_out(png_structp) {}

// The same settings as the share PNG encoder: RGBA 8-bit, level 6, libpng's filter choice.
std::string libpng_encode(const fm::RgbaImage& image) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_write_fn(png, &out, write_out, flush_out);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, image.at(0, y));
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

std::size_t libdmtx_round_trip(const std::string& payload) {
  DmtxEncode* enc = dmtxEncodeCreate();
  dmtxEncodeSetProp(enc, DmtxPropSizeRequest, DmtxSymbol12x26);
  dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
  dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
  std::string copy = payload;
  dmtxEncodeDataMatrix(enc, static_cast<int>(copy.size()), reinterpret_cast<unsigned char*>(copy.data()));
  DmtxMessage* msg = dmtxMessageCreate(DmtxSymbol12x26, DmtxFormatMatrix);
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 24; ++c) {
      int v = 0;
      dmtxImageGetPixelValue(enc->image, c + 1, 10 - r, 0, &v);
      msg->array[r * 24 + c] = static_cast<unsigned char>((v < 128 ? DmtxModuleOnRGB : 0) | DmtxModuleAssigned);
    }
  }
  DmtxMessage* out = dmtxDecodePopulatedArray(DmtxSymbol12x26, msg, DmtxUndefined);
  const std::size_t n = out ? static_cast<std::size_t>(out->outputIdx) : 0;
  if (out) dmtxMessageDestroy(&out);
  dmtxEncodeDestroy(&enc);
  return n;
}

std::chrono::nanoseconds anchor_once(std::size_t i, const fm::RgbaImage& big, const fm::RgbaImage& small,
                                     const std::string& big_png) {
  const auto start = cpu_now();
  benchmark::DoNotOptimize(libpng_decode(frame_pngs()[i % frame_pngs().size()]));
  benchmark::DoNotOptimize(libpng_decode(big_png));
  benchmark::DoNotOptimize(libpng_encode(big));
  benchmark::DoNotOptimize(libpng_encode(small));
  benchmark::DoNotOptimize(libdmtx_round_trip("TE1:" + kCode));
  return cpu_now() - start;
}

// ---- benchmarks ---------------------------------------------------------------------------------

void BM_StillExportAndReadBack(benchmark::State& state) {
  const fm::RgbaImage big = *kelm::compose_share_image(*fm::scale_image(make_frame(0), 1024, 1024, fm::ScaleFilter::lanczos3),
                                                     kCode, kelm::ShareCorner::bottom_right);
  const fm::RgbaImage small = *fm::scale_image(big, 480, 480, fm::ScaleFilter::area_average);
  const std::string big_png = libpng_encode(big);
  std::chrono::nanoseconds ours{0}, anchor{0};
  std::size_t i = 0;
  for (auto _ : state) {
    const auto start = cpu_now();
    auto png = kelm::export_share_still(bytes_of(frame_pngs()[i % frame_pngs().size()]), kCode);
    auto found = kelm::read_share_code(bytes_of(*png));
    if (!found || found->code != kCode) state.SkipWithError("the code was not read back");
    auto preview = fm::scale_image(found->picture, 480, 480, fm::ScaleFilter::area_average);
    benchmark::DoNotOptimize(kelm::encode_share_png(*preview));
    ours += cpu_now() - start;
    anchor += anchor_once(i, big, small, big_png);
    ++i;
  }
  state.counters["ours_ms"] = std::chrono::duration<double, std::milli>(ours).count() / static_cast<double>(i);
  state.counters["anchor_ms"] = std::chrono::duration<double, std::milli>(anchor).count() / static_cast<double>(i);
  state.counters["ratio"] = static_cast<double>(ours.count()) / static_cast<double>(anchor.count());
}
BENCHMARK(BM_StillExportAndReadBack)->Unit(benchmark::kMillisecond)->Iterations(telvo::bench::smoke_or(60, 1));

// A share image whose panel is painted over: only the copy in the flat top-left corner remains.
fm::RgbaImage contrast_picture(std::uint32_t size, bool with_code) {
  fm::RgbaImage frame = *fm::scale_image(make_frame(3), size, size, fm::ScaleFilter::lanczos3);
  if (!with_code) return frame;
  fm::RgbaImage share = *kelm::compose_share_image(frame, kCode, kelm::ShareCorner::bottom_right);
  const auto g = *kelm::share_panel_geometry(size, size, kelm::ShareCorner::bottom_right);
  for (std::uint32_t y = g.y; y < g.y + g.height; ++y) {
    for (std::uint32_t x = g.x; x < g.x + g.width; ++x) std::fill_n(share.at(x, y), 3, std::uint8_t{30});
  }
  return share;
}

void BM_ContrastRoad(benchmark::State& state) {
  const auto size = static_cast<std::uint32_t>(state.range(0));
  const bool with_code = state.range(1) != 0;
  const fm::RgbaImage picture = contrast_picture(size, with_code);
  for (auto _ : state) {
    auto code = kelm::find_share_code(picture);
    if (with_code != code.has_value()) state.SkipWithError("unexpected search result");
  }
}
BENCHMARK(BM_ContrastRoad)
    ->ArgNames({"", "code"})
    ->Args({1024, 1})
    ->Args({2048, 1})
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Unit(benchmark::kMillisecond);

void BM_GifWithoutCode(benchmark::State& state) {
  auto writer = fm::GifWriter::start(512, 512, 0);
  for (std::uint32_t i = 0; i < telvo::bench::smoke_or(120u, 4u); ++i) {
    const kelm::QuantizedFrame q = kelm::quantize_share_frame(make_frame(i % 60));
    (void)writer->add_frame(q.indices, q.palette, 8);
  }
  const std::string gif = *writer->finish();
  for (auto _ : state) {
    auto read = kelm::read_share_code(bytes_of(gif));
    if (read || read.error() != kelm::ShareFailure::no_code) state.SkipWithError("unexpected read result");
  }
  state.counters["gif_mb"] = static_cast<double>(gif.size()) / 1048576.0;
}
BENCHMARK(BM_GifWithoutCode)->Unit(benchmark::kMillisecond)->Iterations(telvo::bench::smoke_or(2, 1));

// Noise frames: only 20 or 10 frames at 512 px fit the limit.
std::string noise_png(std::uint32_t index, std::uint32_t seed) {
  fm::RgbaImage frame(512, 512);
  std::uint32_t state = index * 7919U + seed;
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    state = state * 1664525U + 1013904223U;
    frame.pixels[i] = static_cast<std::uint8_t>(state >> 24);
    frame.pixels[i + 1] = static_cast<std::uint8_t>(state >> 16);
    frame.pixels[i + 2] = static_cast<std::uint8_t>(state >> 8);
    frame.pixels[i + 3] = 255;
  }
  return *fm::encode_png(frame);
}

void BM_GifLadder(benchmark::State& state) {
  const bool noise = state.range(0) != 0;
  std::vector<std::string> frames;
  for (std::uint32_t i = 0; i < 60; ++i) frames.push_back(noise ? noise_png(i, 5) : frame_pngs()[i]);
  const kelm::TurntableFrameSource source = [&](std::uint32_t index) -> telvo::Result<std::string, telvo::core::AppErrorV1> {
    return frames[index];
  };
  kelm::ShareGif result;
  std::chrono::nanoseconds spent{0};
  for (auto _ : state) {
    const auto start = cpu_now();
    auto gif = kelm::build_share_gif(source, kCode);
    spent += cpu_now() - start;
    if (!gif) {
      state.SkipWithError("the GIF export failed");
      return;
    }
    result = std::move(*gif);
  }
  // The same ladder once more with the frame steps spelled out, to time the quantizer (NeuQuant
  // learning and mapping) apart from decoding, scaling, composing and LZW.
  std::chrono::nanoseconds quantizing{0};
  std::size_t quantized = 0;
  const auto start = cpu_now();
  auto again = kelm::run_share_gif_ladder([&](std::uint32_t index, std::uint32_t size)
                                            -> telvo::Result<kelm::QuantizedFrame, kelm::ShareFailure> {
    auto picture = *kelm::decode_share_picture(bytes_of(frames[index]));
    auto scaled = *fm::scale_image(picture, size, size, fm::ScaleFilter::lanczos3);
    auto composed = *kelm::compose_share_image(scaled, kCode, kelm::ShareCorner::bottom_right);
    const auto q0 = cpu_now();
    kelm::QuantizedFrame q = kelm::quantize_share_frame(composed);
    quantizing += cpu_now() - q0;
    ++quantized;
    return q;
  });
  const auto instrumented = cpu_now() - start;
  benchmark::DoNotOptimize(again);
  state.counters["size"] = result.size;
  state.counters["frames"] = result.frames;
  state.counters["gif_mb"] = static_cast<double>(result.bytes.size()) / 1048576.0;
  state.counters["export_ms"] = std::chrono::duration<double, std::milli>(spent).count() / state.iterations();
  state.counters["frames_quantized"] = static_cast<double>(quantized);
  state.counters["neuquant_share"] = static_cast<double>(quantizing.count()) / static_cast<double>(instrumented.count());
}
[[maybe_unused]] const bool kGifLadderRegistered = [] {
  if (telvo::bench::smoke_run()) {
    std::fprintf(stderr, "BM_GifLadder is left out of the smoke run: its 60 frames at 1024 px take minutes of "
                         "NeuQuant learning in a sanitizer build\n");
    return false;
  }
  benchmark::RegisterBenchmark("BM_GifLadder", BM_GifLadder)
      ->ArgName("noise")
      ->Arg(0)
      ->Arg(1)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
