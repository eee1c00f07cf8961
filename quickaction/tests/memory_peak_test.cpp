// The memory estimate against what a conversion really takes: for each format that is converted
// whole (and camera raw, developed band by band), a bundle converts a large image as the file
// manager runs it, and its peak resident size, less that of the same bundle converting a tiny
// image of the same format, must not exceed the estimate of the way the conversion takes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <png.h>
#include <webp/encode.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/memory_budget.hpp"
#include "testing/support/dng_fixture.hpp"
#include "testing/support/temporary_directory.hpp"

// The process environment, copied below (minus some entries) into the bundle's environment.
extern char** environ;

namespace tavrin::quickaction {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

fs::path bundleExecutable(const std::string& name) {
  // A bundle's executable sits inside its .appex folder under the build directory and has the
  // bundle's name.
  return fs::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex") / name;
}

void writeBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends the low size bytes of value, low byte first.
void appendLE(Bytes& bytes, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Pixel (x, y) of the test pattern: ramps and a checker, so that no encoder finds it trivial.
std::uint8_t sample(std::size_t x, std::size_t y, int c) {
  // Each channel c mixes an x ramp and a y ramp with different weights, plus 40 on a checker of 7
  // × 5 cells, all taken modulo 256.
  return static_cast<std::uint8_t>((x * (c + 1) + y * (3 - c) + ((x / 7 + y / 5) % 2) * 40) & 0xFF);
}

// A bottom-up 24-bit BMP.
void writeBmp(const fs::path& path, std::size_t width, std::size_t height) {
  // Rows are padded to a multiple of 4 bytes; for example, a width of 5 needs 15 bytes per row and
  // is padded to 16.
  const std::size_t stride = (width * 3 + 3) / 4 * 4;
  Bytes bytes = {'B', 'M'};
  appendLE(bytes, static_cast<std::uint32_t>(54 + stride * height), 4);
  appendLE(bytes, 0, 4);
  appendLE(bytes, 54, 4);
  appendLE(bytes, 40, 4);
  appendLE(bytes, static_cast<std::uint32_t>(width), 4);
  appendLE(bytes, static_cast<std::uint32_t>(height), 4);
  appendLE(bytes, 1, 2);
  appendLE(bytes, 24, 2);
  // Six zero 32-bit fields bring the info header to 40 bytes: 4 + 4 + 4 + 2 + 2 + 24.
  for (int i = 0; i < 6; ++i) appendLE(bytes, 0, 4);
  bytes.reserve(bytes.size() + stride * height);
  for (std::size_t row = 0; row < height; ++row) {
    // Rows are stored bottom-up, so the first row written is y = height - 1, with channels in
    // reverse order.
    const std::size_t y = height - 1 - row;
    for (std::size_t x = 0; x < width; ++x)
      for (int c = 2; c >= 0; --c) bytes.push_back(sample(x, y, c));
    // Zero bytes pad each row out to the stride.
    bytes.resize(bytes.size() + stride - width * 3, 0);
  }
  writeBytes(path, bytes);
}

// A GIF of a 64-colour palette, its LZW data written without compression: 6-bit pixels as 7-bit
// codes, a clear code before the table would grow past them.
void writeGif(const fs::path& path, std::size_t width, std::size_t height) {
  Bytes bytes = {'G', 'I', 'F', '8', '9', 'a'};
  appendLE(bytes, static_cast<std::uint32_t>(width), 2);
  appendLE(bytes, static_cast<std::uint32_t>(height), 2);
  bytes.insert(bytes.end(), {0xF5, 0, 0});  // a global table of 64 entries
  for (int i = 0; i < 64; ++i) bytes.insert(bytes.end(), {static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i * 4), static_cast<std::uint8_t>(i * 2)});
  bytes.push_back(',');
  // The image frame sits at left 0, top 0 and covers the whole screen.
  appendLE(bytes, 0, 4);
  appendLE(bytes, static_cast<std::uint32_t>(width), 2);
  appendLE(bytes, static_cast<std::uint32_t>(height), 2);
  bytes.push_back(0);
  bytes.push_back(6);  // minimum code size
  Bytes data;
  std::uint32_t bits = 0;
  int held = 0;
  // Packs each 7-bit code into the stream low bits first, emitting whole bytes as they fill.
  const auto code = [&](std::uint32_t value) {
    bits |= value << held;
    held += 7;
    while (held >= 8) {
      data.push_back(static_cast<std::uint8_t>(bits));
      bits >>= 8;
      held -= 8;
    }
  };
  // With 6-bit pixels, codes 64 and 65 follow the 64 colours, and the table starts at 66 entries.
  // Clearing every 60 pixels keeps it at most 125 entries, so 7-bit codes remain valid.
  constexpr std::uint32_t clear = 64, end = 65;
  std::size_t sinceClear = 0;
  code(clear);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (sinceClear == 60) {
        code(clear);
        sinceClear = 0;
      }
      code(sample(x, y, 1) & 63);
      ++sinceClear;
    }
  }
  code(end);
  // Flushes the final partial byte.
  if (held > 0) data.push_back(static_cast<std::uint8_t>(bits));
  // The code stream is cut into sub-blocks of at most 255 bytes, each preceded by its length.
  for (std::size_t at = 0; at < data.size(); at += 255) {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    bytes.push_back(static_cast<std::uint8_t>(n));
    bytes.insert(bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  // A zero-length sub-block ends the image data; ';' ends the file.
  bytes.push_back(0);
  bytes.push_back(';');
  writeBytes(path, bytes);
}

void writeWebp(const fs::path& path, std::size_t width, std::size_t height) {
  Bytes rgb(width * height * 3);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) rgb[(y * width + x) * 3 + static_cast<std::size_t>(c)] = sample(x, y, c);
  std::uint8_t* out = nullptr;
  // Lossy encoding at quality 60. The buffer comes from the encoder and is released with WebPFree
  // once copied.
  const std::size_t size = WebPEncodeRGB(rgb.data(), static_cast<int>(width), static_cast<int>(height),
                                         static_cast<int>(width * 3), 60, &out);
  writeBytes(path, Bytes(out, out + size));
  WebPFree(out);
}

// An 8-bit RGB image of the test pattern.
graphics::Image patternImage(std::size_t width, std::size_t height) {
  // Pixels are tightly packed with a stride of width × 3, matching the row pointers handed to
  // libpng below.
  auto pixels = std::make_shared<graphics::PixelVector>(width * height * 3);
  for (std::size_t y = 0; y < height; ++y)
    for (std::size_t x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) (*pixels)[(y * width + x) * 3 + static_cast<std::size_t>(c)] = sample(x, y, c);
  return graphics::Image(width, height, 8, 24, width * 3, graphics::ColorSpace::named(graphics::names::sRGB),
                         graphics::AlphaInfo::none, graphics::ByteOrder::byteOrderDefault, pixels);
}

void writeHeic(const fs::path& path, std::size_t width, std::size_t height) {
  writeBytes(path, imageio::encodeImage(patternImage(width, height), "public.heic", {}));
}

// An Adam7-interlaced PNG, which is decoded whole.
void writeInterlacedPng(const fs::path& path, std::size_t width, std::size_t height) {
  const graphics::Image image = patternImage(width, height);
  FILE* file = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_ADAM7, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Compression level 1 trades file size for writing speed on these large images.
  png_set_compression_level(png, 1);
  png_write_info(png, info);
  std::vector<png_bytep> rows(height);
  // Each row pointer refers into the pattern image, which stays alive until the write ends.
  for (std::size_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(image.row(y).data());
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(file);
}

void writeDng(const fs::path& path, std::size_t width, std::size_t height) {
  writeBytes(path, tavrin::testing::makeBayerDng({static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 0, false}));
}

// Runs the bundle on `file` under GNU time, which starts it from a process of its own, so that
// the peak is the bundle's and not this test's (a child's peak counts what it had before exec).
// Returns the peak resident bytes, or 0 (with what the bundle said) when it did not convert.
std::size_t peakOf(const std::string& bundle, const fs::path& file, std::size_t budget) {
  // The peak report and the bundle's error output go beside the input file.
  const fs::path report = file.parent_path() / "peak.txt", said = file.parent_path() / "said.txt";
  // GNU time's %M is the maximum resident set size in kilobytes, written to the report file.
  std::vector<std::string> arguments = {"/usr/bin/time", "-f", "%M", "-o", report.string(), bundleExecutable(bundle).string(),
                                        "--", file.string()};
  // The bundle gets the terminal interface and the budget. Inherited TAVRIN_ variables and display
  // settings are left out, so only these two settings reach it and it has no display.
  std::vector<std::string> environment = {"TAVRIN_UI=terminal", "TAVRIN_MEMORY_BUDGET=" + std::to_string(budget)};
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::strncmp(*entry, "TAVRIN_", 7) != 0 && std::strncmp(*entry, "DISPLAY=", 8) != 0 &&
        std::strncmp(*entry, "WAYLAND_DISPLAY=", 16) != 0 && std::strncmp(*entry, "QT_QPA_PLATFORM=", 16) != 0)
      environment.emplace_back(*entry);
  std::vector<char*> argv, envp;
  for (std::string& a : arguments) argv.push_back(a.data());
  for (std::string& e : environment) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 2 of the spawned time process, inherited by the bundle, is redirected into
  // said.txt.
  posix_spawn_file_actions_addopen(&actions, 2, said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // A failed spawn counts as not converted.
  if (spawned != 0) return 0;
  int status = 0;
  // Any wait failure, signal or non-zero exit prints what the bundle wrote to its error output and
  // returns 0.
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(said);
    std::cerr << file.filename().string() << ": " << std::string(std::istreambuf_iterator<char>(in), {}) << "\n";
    return 0;
  }
  std::size_t kilobytes = 0;
  std::ifstream(report) >> kilobytes;
  // Converts kilobytes to bytes; a missing or empty report leaves 0.
  return kilobytes * 1024;
}

struct Format {
  const char* name;
  const char* extension;
  // Writes a file of this format at the path with the given width and height.
  std::function<void(const fs::path&, std::size_t, std::size_t)> write;
  std::size_t width, height;
};

TEST(MemoryPeak, EachFormatConvertedWholeOrFromARawPeaksWithinItsEstimate) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the peak of a sanitized build says nothing of the real one";
#endif
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "GNU time (/usr/bin/time) measures the peaks; it is absent";
  const tavrin::testing::TemporaryDirectory folder;
  const Format formats[] = {
      {"BMP", "bmp", writeBmp, 5000, 4000},
      {"GIF", "gif", writeGif, 5000, 4000},
      {"WebP", "webp", writeWebp, 5000, 4000},
      {"camera raw (DNG)", "dng", writeDng, 4032, 3024},
      {"HEIC", "heic", writeHeic, 3000, 2000},
      {"interlaced PNG", "png", writeInterlacedPng, 4000, 3000},
  };
  struct Conversion {
    const char* bundle;
    TavrinQuickActionKind kind;
  };
  const Conversion conversions[] = {{"TavrinQuickActionSRGB", TavrinQuickActionKind::sRGB},
                                    {"TavrinQuickActionGrayscaleJPG", TavrinQuickActionKind::grayscaleJPEG}};
  for (const Format& format : formats) {
    const fs::path tiny = folder.path() / (std::string("tiny.") + format.extension);
    const fs::path large = folder.path() / (std::string("large.") + format.extension);
    // The 32 × 32 file gives the baseline: the bundle's own footprint when converting this format.
    format.write(tiny, 32, 32);
    format.write(large, format.width, format.height);
    for (const Conversion& conversion : conversions) {
      SCOPED_TRACE(std::string(format.name) + " by " + conversion.bundle);
      const TavrinQuickActionEngine engine(conversion.kind, nullptr, 0.9);
      const imageio::ImageSource source(large);
      const auto plan = engine.makePlan(Url::fileURL(large), source.typeIdentifier(), 1);
      // checkMemoryNeed gives both estimates. The one compared is band-by-band when the source
      // offers a row reader, and whole otherwise.
      const std::optional<MemoryNeed> need = checkMemoryNeed(source, Url::fileURL(large), engine, plan);
      ASSERT_TRUE(need);
      const bool bands = source.rowReader(0).has_value();
      const std::size_t estimate = bands ? need->bands : need->whole;
      // The budget at the estimate: the conversion runs at its limit.
      const std::size_t baseline = peakOf(conversion.bundle, tiny, estimate);
      const std::size_t peak = peakOf(conversion.bundle, large, estimate);
      ASSERT_GT(baseline, 0u) << "the tiny image did not convert";
      ASSERT_GT(peak, 0u) << "the large image did not convert";
      // Clamped at zero so that a baseline above the peak cannot wrap the unsigned difference.
      const std::size_t used = peak > baseline ? peak - baseline : 0;
      // Prints one table row: the estimate and the measured use in MiB, and their ratio as a
      // percentage.
      std::cout << "| " << format.name << " " << format.width << "×" << format.height << " | " << conversion.bundle
                << " | " << (bands ? "bands" : "whole") << " | " << estimate / (1 << 20) << " MiB | "
                << used / (1 << 20) << " MiB | " << (used * 100 / estimate) << " % |\n";
      EXPECT_LE(used, estimate) << "peak " << peak << " less " << baseline << " over the estimate";
      // A file rewritten in place is written anew for the next conversion; siblings go.
      if (plan.inPlace) {
        format.write(tiny, 32, 32);
        format.write(large, format.width, format.height);
      } else {
        fs::remove(plan.destination.path());
        fs::remove(folder.path() / (std::string("tiny.") + plan.destination.path().extension().string().substr(1)));
      }
    }
  }
}

}  // namespace
}  // namespace tavrin::quickaction
