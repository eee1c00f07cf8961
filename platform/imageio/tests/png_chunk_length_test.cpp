// A PNG chunk whose length is more than the file holds is refused as its header is read, before
// libpng allocates that length: a file of a hundred bytes cannot make the reader take gigabytes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/imageio/image_source.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::imageio {
namespace {

void appendBE32(std::string& bytes, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(value >> shift));
}

// A chunk of `data` whose length field says `claimed`, with the CRC of what it holds.
std::string chunk(const std::string& type, const std::string& data, std::uint32_t claimed) {
  std::string bytes;
  appendBE32(bytes, claimed);
  const std::string body = type + data;
  bytes += body;
  appendBE32(bytes, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                     static_cast<uInt>(body.size()))));
  return bytes;
}
std::string chunk(const std::string& type, const std::string& data) {
  return chunk(type, data, static_cast<std::uint32_t>(data.size()));
}

// A 4 × 4 8-bit RGB PNG with `extra` before its image data.
std::string smallPng(const std::string& extra) {
  std::string header;
  appendBE32(header, 4);
  appendBE32(header, 4);
  header += std::string("\x08\x02\x00\x00\x00", 5);
  const std::string raw(4 * (1 + 12), '\0');
  std::vector<Bytef> packed(compressBound(raw.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + extra +
         chunk("IDAT", std::string(reinterpret_cast<const char*>(packed.data()), packedSize)) + chunk("IEND", "");
}

// What reading the file's properties and its image gave: the first failure, or empty.
std::string readFailure(const std::filesystem::path& file) {
  try {
    const ImageSource source(file);
    (void)source.properties(0);
    (void)source.createImage(0);
  } catch (const ImageIOError& error) {
    return error.what();
  }
  return "";
}

// The peak resident kilobytes of a child that runs `work`, and whether it exited with 0.
std::pair<long, bool> childPeak(const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child == 0) _exit(work() ? 0 : 1);
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child) return {-1, false};
  return {usage.ru_maxrss, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

TEST(PngChunkLength, ChunksClaimingMoreThanTheFileHoldsAreRefusedBeforeAnythingIsAllocated) {
  const tavrin::testing::TemporaryDirectory folder;
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"sCAL of 2 GiB", smallPng(chunk("sCAL", "\x01", 0x7FFFFFFF))},
      {"pCAL of 1 GiB", smallPng(chunk("pCAL", "x", 1u << 30))},
      {"sPLT of 1 GiB", smallPng(chunk("sPLT", "x", 1u << 30))},
      {"iCCP of 60 MiB", smallPng(chunk("iCCP", "x", 60u << 20))},
      {"tEXt of 60 MiB", smallPng(chunk("tEXt", "x", 60u << 20))},
      {"prVt (a private chunk) of 1 GiB", smallPng(chunk("prVt", "x", 1u << 30))},
  };
  const long baseline = childPeak([] { return true; }).first;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.file.size(), 128u);
    const auto path = folder.writeFile("lying.png", c.file);
    const std::string failure = readFailure(path);
    const std::string type = std::string(c.name).substr(0, 4);
    EXPECT_NE(failure.find("the " + type + " chunk claims"), std::string::npos) << failure;
    EXPECT_NE(failure.find("more than the file holds"), std::string::npos) << failure;
    // In a child, so that its peak resident size is its own.
    const auto [peak, refused] = childPeak([&] { return !readFailure(path).empty(); });
    EXPECT_TRUE(refused);
    EXPECT_LT(peak - baseline, 16L * 1024) << "resident kilobytes the refusal took";
  }
  // The same chunks at their true lengths are read, and the image with them.
  const auto honest =
      folder.writeFile("honest.png", smallPng(chunk("sCAL", std::string("\x01" "1\0" "1", 4)) + chunk("tEXt", std::string("Title\0x", 7))));
  EXPECT_EQ(readFailure(honest), "");
}

}  // namespace
}  // namespace tavrin::imageio
