// A file that another program truncates while a bundle converts it: the bundle never maps the file,
// so it cannot die of a bus error; the file fails and the batch goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool straceWorks() {
  try {
    return tavrin::testing::runProcess("strace", {"-o", "/dev/null", "true"}).exitStatus == 0;
  } catch (const std::exception&) {
    return false;
  }
}

// Under strace the leak checker of a sanitized build cannot run (it needs to trace the process).
std::string leakCheckerOff() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":detect_leaks=0";
}

// Runs the bundle $3 on $1 and $2 under strace, every read of a file slowed down (so the conversion
// of $1 is still under way), with the traced calls written to $4. Once the bundle has $1 open and
// has begun reading it, $1 is cut to a third of its size. Prints the bundle's exit status.
constexpr std::string_view truncatedWhileConverted =
    "strace -f -y -o \"$4\" -e trace=mmap,pread64 -e inject=pread64:delay_enter=15000 \"$3\" -- \"$1\" \"$2\" &\n"
    "pid=$!\n"
    "opened() { for fd in /proc/$(pgrep -P $pid | head -n 1)/fd/*; do [ \"$(readlink \"$fd\" 2>/dev/null)\" = \"$1\" ] "
    "&& return 0; done; return 1; }\n"
    "until opened \"$1\"; do kill -0 $pid 2>/dev/null || { echo never-opened; break; }; sleep 0.005; done\n"
    "sleep 0.1\n"
    "truncate -s $(( $(stat -c %s \"$1\") / 3 )) \"$1\"\n"
    "wait $pid; echo status=$?\n";

TEST(ShrinkingFile, TiffTruncatedDuringItsConversionFailsAndTheNextFileIsConverted) {
  if (!straceWorks()) GTEST_SKIP() << "needs strace to slow the reads down";
  tavrin::testing::TemporaryDirectory folder;
  const fs::path large = fs::canonical(folder.path()) / "large.tif";
  const fs::path next = fs::canonical(folder.path()) / "next.tif";
  const imageio::Properties metadata{{"{TIFF}", imageio::Properties{{"Make", "Acme"}, {"Artist", "A. Person"}}}};
  testing::writeNoise(large, "public.tiff", 1024, 1024, metadata);
  testing::writeNoise(next, "public.tiff", 64, 64, metadata);
  const std::string nextBefore = contents(next);
  const fs::path trace = folder.path() / "trace.txt";
  const fs::path bundle = fs::path(TAVRIN_BUILD_DIR) / "bundles" / "TavrinQuickActionInvert.appex" /
                          "TavrinQuickActionInvert";

  const auto result = tavrin::testing::runProcess(
      "sh", {"-c", std::string(truncatedWhileConverted), "sh", large.string(), next.string(), bundle.string(), trace.string()},
      {"TAVRIN_UI=terminal", leakCheckerOff()});

  EXPECT_EQ(result.standardOutput.find("never-opened"), std::string::npos) << result.standardError;
  // 1: a file failed. A bus error would end the bundle with 135.
  EXPECT_NE(result.standardOutput.find("status=1\n"), std::string::npos)
      << result.standardOutput << result.standardError;
  const bool namedReason =
      result.standardError.find("large.tif: the file changed while it was being converted.") != std::string::npos ||
      result.standardError.find("large.tif: the image could not be decoded.") != std::string::npos;
  EXPECT_TRUE(namedReason) << result.standardError;
  EXPECT_NE(contents(next), nextBefore) << "the file after the truncated one was not converted";

  // No image file is ever mapped: a mapped file that shrinks faults whoever reads it.
  const std::string calls = contents(trace);
  for (const fs::path& image : {large, next}) {
    const std::string mapped = "<" + image.string() + ">";
    std::size_t at = 0;
    while ((at = calls.find(mapped, at)) != std::string::npos) {
      const std::size_t lineStart = calls.rfind('\n', at) + 1;
      const std::string line = calls.substr(lineStart, calls.find('\n', at) - lineStart);
      EXPECT_EQ(line.find("mmap("), std::string::npos) << line;
      at += mapped.size();
    }
  }
}

}  // namespace
}  // namespace tavrin::quickaction
