// A camera raw whose image data is missing fails as undecodable instead of converting to black,
// and the rest of the batch is converted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/imageio/image_source.hpp"
#include "testing/support/dng_fixture.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

namespace fs = std::filesystem;

fs::path bundleExecutable(const std::string& name) {
  return fs::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex") / name;
}

fs::path writeDng(const fs::path& path, const tavrin::testing::DngLayout& layout) {
  const auto bytes = tavrin::testing::makeBayerDng(layout);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(RawConversion, ARawWhoseImageDataLiesPastTheEndFailsAndTheBatchGoesOn) {
  const tavrin::testing::TemporaryDirectory folder;
  // 4032 × 3024 in 256-pixel tiles that the file does not hold, and a whole one after it.
  const fs::path missing = writeDng(folder.path() / "missing.dng", {4032, 3024, 256, true});
  const fs::path whole = writeDng(folder.path() / "whole.dng", {96, 64, 0, false});
  ASSERT_LT(fs::file_size(missing), 4096u);
  const auto result = tavrin::testing::runProcess(bundleExecutable("TavrinQuickActionInvert"),
                                                  {"--", missing.string(), whole.string()}, {"TAVRIN_UI=terminal"});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.standardError.find("missing.dng: the image could not be decoded."), std::string::npos)
      << result.standardError;
  EXPECT_EQ(result.standardError.find("whole.dng:"), std::string::npos) << result.standardError;
  EXPECT_FALSE(fs::exists(folder.path() / "missing.png"));
  ASSERT_TRUE(fs::exists(folder.path() / "whole.png"));
  EXPECT_EQ(imageio::ImageSource(folder.path() / "whole.png").properties(0).find(imageio::keys::pixelWidth)->integer(), 96);
}

}  // namespace
}  // namespace tavrin::quickaction
