// The colour-profile bundle run from a terminal: the panel is answered on a pseudo-terminal, the
// chosen profile's conversion is written, and its colours are checked against LittleCMS.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/imageio/image_source.hpp"
#include "quickaction/color_profile_catalog.hpp"
#include "testing/support/environment_scope.hpp"
#include "testing/support/color_difference.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"
#include "testing/support/test_names.hpp"

namespace tavrin::quickaction {
namespace {

// Builds the path to the colour-profile bundle's executable inside the build tree.
// TAVRIN_BUILD_DIR is a compile-time define, and the bundle folder and its executable share one
// name.
std::filesystem::path bundleExecutable() {
  return std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles" / "TavrinQuickActionConvertColorProfile.appex" /
         "TavrinQuickActionConvertColorProfile";
}

// Runs the bundle on `file` with `typed` waiting on its controlling terminal.
tavrin::testing::ProcessResult runAnswering(const std::filesystem::path& file, const std::string& typed,
                                            const std::vector<std::string>& environment) {
  // O_NOCTTY keeps the master from becoming the test process's own controlling terminal. grantpt
  // and unlockpt must both succeed before the slave named by ptsname can be opened, so any failure
  // throws instead of running the bundle without a terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const std::string terminal = ::ptsname(master);
  // The answers are written before the bundle starts, so they wait in the terminal's input queue
  // and are read as soon as the panel asks. A short write throws so the run never sees partial
  // input.
  if (::write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) {
    throw std::runtime_error("could not type on the pseudo-terminal");
  }
  // A new session whose first terminal becomes its controlling one, as in a terminal window.
  auto result = tavrin::testing::runProcess(
      "setsid", {"-w", "sh", "-c", "exec 0<>\"$1\"; shift; exec \"$@\"", "sh", terminal, bundleExecutable().string(),
                 "--", file.string()},
      environment);
  ::close(master);
  // setsid -w waits for the bundle and passes on its exit status. The shell opens the slave
  // read-write as standard input in the new session before exec'ing the bundle. The master is
  // closed only after the run, so the typed input stays readable the whole time.
  return result;
}

// One parameter row: the profile name as the panel offers it, and the corpus file that is
// converted to it.
struct Target {
  std::string profile;
  std::string source;
};

// gtest calls this to print a Target in failure messages instead of dumping its bytes.
void PrintTo(const Target& c, std::ostream* out) { *out << c.profile << " from " << c.source; }

class ProfileEndToEnd : public ::testing::TestWithParam<Target> {};

// Finds the profile's menu number, types it on a terminal, then checks the embedded profile name
// and the colour error of the converted file.
TEST_P(ProfileEndToEnd, ConvertsToTheChosenProfileWithinOneDeltaE) {
  const auto corpus = tavrin::testing::corpusDirectory();
  // An empty corpus path means the image corpus is not installed, so the test is skipped instead
  // of failing.
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  const Target& target = GetParam();
  tavrin::testing::TemporaryDirectory folder;
  // The child gets the terminal UI and data, config and home folders inside the temporary folder.
  // These are the same data folders that the lookup below uses.
  const std::vector<std::string> environment = {
      "TAVRIN_UI=terminal", "XDG_DATA_HOME=" + (folder.path() / "data").string(),
      "XDG_DATA_DIRS=" + (folder.path() / "system").string(), "XDG_CONFIG_HOME=" + (folder.path() / "config").string(),
      "HOME=" + (folder.path() / "home").string()};
  // The 1-based number typed on the terminal; 0 means not found. If the profile is the third
  // standard entry, i is 2 and "3\n\n" is typed.
  std::size_t number = 0;
  {
    // This process's data folders match the child's only while the catalog is read. The scope
    // restores them at the closing brace.
    tavrin::testing::EnvironmentScope scope({{"XDG_DATA_HOME", (folder.path() / "data").string()},
                                     {"XDG_DATA_DIRS", (folder.path() / "system").string()}});
    const auto standard = TavrinColorProfileCatalog::standardProfiles();
    // The loop does not stop at a match, so if two entries shared a name, the later one's number
    // would be used.
    for (std::size_t i = 0; i < standard.size(); ++i) {
      if (standard[i].name == target.profile) number = i + 1;
    }
  }
  // Asserting here keeps the test from typing "0" when the profile is missing.
  ASSERT_GT(number, 0u) << target.profile << " is not offered";

  const auto file = folder.path() / target.source;
  std::filesystem::copy_file(corpus / target.source, file);
  // copy_file keeps the corpus file's permissions, so owner write is added because the bundle
  // overwrites this same path.
  std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  // The reference image is decoded before the run, because the run replaces the file.
  const graphics::Image before = imageio::ImageSource(file).createImage(0);

  // The number and Return choose the entry, and the second Return starts the conversion.
  const auto result = runAnswering(file, std::to_string(number) + "\n\n", environment);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const imageio::ImageSource written(file);
  const imageio::Properties properties = written.properties(0);
  ASSERT_NE(properties.find(imageio::keys::profileName), nullptr);
  EXPECT_EQ(properties.find(imageio::keys::profileName)->text(),
            target.profile == "Generic Gray Gamma 2.2" ? "Generic Gray Gamma 2.2 Profile" : target.profile);
  const graphics::Image after = written.createImage(0);
  // Limits are 1.0 for the worst pixel and 0.5 for the mean. The same TIFF serves two targets.
  const auto difference = tavrin::testing::differenceFromDirectTransform(before, after);
  EXPECT_LE(difference.maximum, 1.0) << target.profile << " from " << target.source;
  EXPECT_LE(difference.mean, 0.5) << target.profile << " from " << target.source;
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ProfileEndToEnd,
    ::testing::Values(Target{"Display P3", "tiff-rgb-lzw-icc-srgb-iptc.tif"},
                      Target{"Adobe RGB (1998)", "png-icc-srgb-exif-xmp-gps.png"},
                      Target{"Linear sRGB", "png-16bit-rgb-icc-srgb2014.png"},
                      Target{"Generic Gray Gamma 2.2", "tiff-rgb-lzw-icc-srgb-iptc.tif"}),
    [](const ::testing::TestParamInfo<Target>& param) {
      // Test names come from the profile names, so the four names must stay distinct.
      return tavrin::testing::testNameFrom(param.param.profile);
    });

// Typing q quits the panel. The bundle must exit with status 4 and report the expected error text
// on stderr. Only the config folder is redirected here.
TEST(ProfileEndToEndPanel, QuittingThePanelCancelsWithTheUserCancelledError) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  tavrin::testing::TemporaryDirectory folder;
  const std::vector<std::string> environment = {"TAVRIN_UI=terminal", "XDG_CONFIG_HOME=" + (folder.path() / "config").string()};
  const auto file = folder.path() / "photo.png";
  std::filesystem::copy_file(corpus / "png-icc-srgb-exif-xmp-gps.png", file);
  const auto cancelled = runAnswering(file, "q\n", environment);
  EXPECT_EQ(cancelled.exitStatus, 4) << cancelled.standardError;
  EXPECT_NE(cancelled.standardError.find("NSCocoaErrorDomain error 3072"), std::string::npos) << cancelled.standardError;
}

}  // namespace
}  // namespace tavrin::quickaction
