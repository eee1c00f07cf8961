/*
 * Tests the installed-profile API against profiles that LittleCMS builds in memory and that are
 * written into temporary folders. makeProfile turns a ProfileRecipe into ICC bytes. Each test
 * writes those bytes to files, sets HOME, the XDG variables or the locale variables through an
 * EnvironmentScope for its own scope, and checks the keys from profileInfo or the order, stopping
 * and seed of iterateInstalledProfiles. The InstalledProfiles fixture points every searched user
 * and data folder into one temporary root, and it skips itself when the machine's system colour
 * folders hold files, because the iteration would report those too.
 */
#include "platform/colorsync/colorsync.hpp"

#include <gtest/gtest.h>

#include "testing/support/environment_scope.hpp"
#include <lcms2.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/support/temporary_directory.hpp"

namespace tavrin::colorsync {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

// Each kind picks the LittleCMS constructor that makeProfile uses. The rows below expect rgb and
// deviceLink to give "RGB ", gray to give "GRAY" and lab to give "Lab ".
enum class Kind { rgb, gray, lab, deviceLink };

// Brace initialisers in the tests fill the fields in this order, so {Kind::rgb, {...}, -1, 0}
// keeps the header's colour space and sets the class to zero.
struct ProfileRecipe {
  Kind kind = Kind::rgb;
  // Descriptions by "ll_CC" locale; none: no description tag at all.
  std::vector<std::pair<std::string, std::wstring>> descriptions;
  // A 64-bit signed type can hold every 32-bit signature and also -1, the default that means
  // "keep".
  std::int64_t colorSpace = -1;    // when not negative, replaces the header's colour space
  std::int64_t profileClass = -1;  // when not negative, replaces the header's class
  double version = 4.3;            // version 2 writes the description in the v2 type
};

// A profile made with LittleCMS, as bytes.
std::string makeProfile(const ProfileRecipe& recipe) {
  // Every kind starts from a profile that LittleCMS builds itself. A constructor that yields null
  // ends in the throw below, before any tag is written to it.
  cmsHPROFILE profile = nullptr;
  switch (recipe.kind) {
    case Kind::rgb:
      profile = cmsCreate_sRGBProfile();
      break;
    case Kind::gray: {
      cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
      profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
      cmsFreeToneCurve(curve);
      break;
    }
    case Kind::lab:
      profile = cmsCreateLab4Profile(nullptr);
      break;
    // A device link made from an sRGB-to-sRGB transform has an RGB colour space and the link
    // class, which the link.icc row expects. The transform and the source profile are released
    // once the link exists.
    case Kind::deviceLink: {
      cmsHPROFILE srgb = cmsCreate_sRGBProfile();
      cmsHTRANSFORM transform =
          cmsCreateTransform(srgb, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
      profile = cmsTransform2DeviceLink(transform, 4.3, 0);
      cmsDeleteTransform(transform);
      cmsCloseProfile(srgb);
      break;
    }
  }
  if (profile == nullptr) throw std::runtime_error("LittleCMS made no profile");
  // Each "ll_CC" locale is split by position: characters 0 and 1 give the language and characters
  // 3 and 4 give the country, so "en_US" becomes "en" and "US".
  if (!recipe.descriptions.empty()) {
    cmsMLU* mlu = cmsMLUalloc(nullptr, 2);
    for (const auto& [locale, text] : recipe.descriptions) {
      cmsMLUsetWide(mlu, locale.substr(0, 2).c_str(), locale.substr(3, 2).c_str(), text.c_str());
    }
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
  } else {
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, nullptr);  // removes the tag
  }
  // The version and any header overrides are applied after the tag is written and just before
  // saving, so the saved bytes carry them.
  cmsSetProfileVersion(profile, recipe.version);
  if (recipe.colorSpace >= 0)
    cmsSetColorSpace(profile, static_cast<cmsColorSpaceSignature>(recipe.colorSpace));
  if (recipe.profileClass >= 0) {
    cmsSetDeviceClass(profile, static_cast<cmsProfileClassSignature>(recipe.profileClass));
  }
  // The profile is saved in two passes. The first call, with a null buffer, only reports the size.
  // The second fills a string of exactly that size, which holds binary bytes, zeros included.
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

// Shorthand for an sRGB profile with one en_US description, which is what most of the iteration
// tests need.
std::string rgbProfile(std::wstring description) {
  return makeProfile({Kind::rgb, {{"en_US", std::move(description)}}});
}

// Returns the text stored under key, or null when the key is absent or holds a FileURL. Callers
// turn the result into an optional, so a missing key and empty text stay distinct.
const std::string* text(const ProfileInfo& info, std::string_view key) {
  const auto found = info.find(key);
  return found == info.end() ? nullptr : std::get_if<std::string>(&found->second);
}

// Each row gives HOME, XDG_DATA_HOME and XDG_DATA_DIRS, and the folder list expected for them.
TEST(InstalledProfileFolders, FollowTheEnvironment) {
  const std::vector<fs::path> systemFolders = {"/var/lib/colord/icc", "/var/lib/color/icc"};
  // Builds one full expected list in the reported order: the user folders, then the two fixed
  // system folders, then the folders from the data directories.
  const auto expected = [&](std::vector<fs::path> user, std::vector<fs::path> data) {
    user.insert(user.end(), systemFolders.begin(), systemFolders.end());
    user.insert(user.end(), data.begin(), data.end());
    return user;
  };
  struct Row {
    std::optional<std::string> home, dataHome, dataDirs;
    std::vector<fs::path> folders;
  };
  // In the first row the trailing slash of "/y/" does not double up, since it yields
  // "/y/color/icc". The last row has no HOME, so neither the ~/.local/share defaults nor
  // ~/.color/icc appear.
  const Row rows[] = {
      {"/h", "/d", "/x:/y/",
       expected({"/d/icc", "/d/color/icc", "/h/.color/icc"}, {"/x/color/icc", "/y/color/icc"})},
      {"/h", std::nullopt, std::nullopt,
       expected({"/h/.local/share/icc", "/h/.local/share/color/icc", "/h/.color/icc"},
                {"/usr/local/share/color/icc", "/usr/share/color/icc"})},
      // Empty and relative values are ignored, as the base-directory convention asks.
      {"/h", "relative", "::rel:/z",
       expected({"/h/.local/share/icc", "/h/.local/share/color/icc", "/h/.color/icc"},
                {"/z/color/icc"})},
      {"/h", "", "",
       expected({"/h/.local/share/icc", "/h/.local/share/color/icc", "/h/.color/icc"},
                {"/usr/local/share/color/icc", "/usr/share/color/icc"})},
      {std::nullopt, "/d", "/x", expected({"/d/icc", "/d/color/icc"}, {"/x/color/icc"})},
  };
  for (const Row& row : rows) {
    const testing::EnvironmentScope environment(
        {{"HOME", row.home}, {"XDG_DATA_HOME", row.dataHome}, {"XDG_DATA_DIRS", row.dataDirs}});
    // On failure the message names the row's data variables, with "-" for a missing value.
    EXPECT_EQ(installedProfileFolders(), row.folders)
        << row.dataHome.value_or("-") << " " << row.dataDirs.value_or("-");
  }
}

// Each row writes one recipe to a file and checks every key that profileInfo fills. The URL must
// equal the written path and the colour space must be present. Class and description are compared
// as optionals, so absence is checked as strictly as content.
TEST(ProfileInfo, ReadsTheHeaderAndTheDescriptionTag) {
  const TemporaryDirectory folder;
  struct Row {
    std::string name;
    ProfileRecipe recipe;
    std::string colorSpace;
    std::optional<std::string> profileClass, description;
  };
  // The lab row expects "abst", the class of the Lab profile LittleCMS makes. empty.icc has a
  // description tag with empty text, which must come back as an empty string; nodesc.icc has no
  // tag and must have no description key.
  const Row rows[] = {
      {"srgb.icc", {Kind::rgb, {{"en_US", L"Test sRGB"}}}, "RGB ", "mntr", "Test sRGB"},
      {"gray.icc", {Kind::gray, {{"en_US", L"Gray 2.2"}}}, "GRAY", "mntr", "Gray 2.2"},
      {"lab.icc", {Kind::lab, {{"en_US", L"Lab"}}}, "Lab ", "abst", "Lab"},
      {"link.icc", {Kind::deviceLink, {{"en_US", L"Link"}}}, "RGB ", "link", "Link"},
      // Trailing zero bytes are dropped from a signature; a zero class is no class.
      {"rgb0.icc", {Kind::rgb, {{"en_US", L"RGB"}}, 0x52474200}, "RGB", "mntr", "RGB"},
      {"noclass.icc",
       {Kind::rgb, {{"en_US", L"No class"}}, -1, 0},
       "RGB ",
       std::nullopt,
       "No class"},
      // LittleCMS keeps UTF-16 units; a surrogate pair must come back as one character.
      {"unicode.icc",
       {Kind::rgb, {{"en_US", L"Ärger \xD83C\xDF08 ΟΔΟΣ"}}},
       "RGB ",
       "mntr",
       "Ärger \U0001F308 ΟΔΟΣ"},
      {"v2.icc",
       {Kind::rgb, {{"en_US", L"Version 2 \u00c4rger"}}, -1, -1, 2.1},
       "RGB ",
       "mntr",
       "Version 2 \u00c4rger"},
      {"empty.icc", {Kind::rgb, {{"en_US", L""}}}, "RGB ", "mntr", ""},
      {"nodesc.icc", {Kind::rgb, {}}, "RGB ", "mntr", std::nullopt},
  };
  // The locale is fixed to C so that the outcome does not depend on the machine's language
  // settings.
  const testing::EnvironmentScope environment(
      {{"LC_ALL", std::nullopt}, {"LC_MESSAGES", std::nullopt}, {"LANG", "C"}});
  for (const Row& row : rows) {
    const fs::path file = folder.writeFile(row.name, makeProfile(row.recipe));
    const auto info = profileInfo(file);
    ASSERT_TRUE(info.has_value()) << row.name;
    EXPECT_EQ(info->at(std::string(keys::profileURL)), ProfileInfoValue(FileURL{file})) << row.name;
    ASSERT_NE(text(*info, keys::profileColorSpace), nullptr) << row.name;
    EXPECT_EQ(*text(*info, keys::profileColorSpace), row.colorSpace) << row.name;
    const std::string* profileClass = text(*info, keys::profileClass);
    EXPECT_EQ(profileClass ? std::optional(*profileClass) : std::nullopt, row.profileClass)
        << row.name;
    const std::string* description = text(*info, keys::profileDescription);
    EXPECT_EQ(description ? std::optional(*description) : std::nullopt, row.description)
        << row.name;
  }
}

// One profile holds an English and a German text. The rows show LC_ALL taking precedence over
// LC_MESSAGES, and LC_MESSAGES over LANG; they also show that only the language part decides a
// match.
TEST(ProfileInfo, DescriptionFollowsTheUsersLanguage) {
  const TemporaryDirectory folder;
  const fs::path file = folder.writeFile(
      "two.icc", makeProfile({Kind::rgb, {{"en_US", L"Colour"}, {"de_DE", L"Farbe"}}}));
  struct Row {
    std::optional<std::string> all, messages, lang;
    std::string description;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, "de_DE.UTF-8", "Farbe"},
      {std::nullopt, "de_AT", "en_GB", "Farbe"},  // the language matches even in another country
      {"en_US.UTF-8", "de_DE", "de_DE", "Colour"},
      {std::nullopt, std::nullopt, "fr_FR", "Colour"},  // no French text: the first one
      {std::nullopt, std::nullopt, "C", "Colour"},
  };
  for (const Row& row : rows) {
    const testing::EnvironmentScope environment(
        {{"LC_ALL", row.all}, {"LC_MESSAGES", row.messages}, {"LANG", row.lang}});
    const auto info = profileInfo(file);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(*text(*info, keys::profileDescription), row.description) << row.lang.value_or("-");
  }
}

// Garbage text, the first 100 bytes of a valid profile, an empty file, a missing path and a folder
// must each yield nullopt.
TEST(ProfileInfo, FilesThatAreNoProfileGiveNothing) {
  const TemporaryDirectory folder;
  const std::string good = rgbProfile(L"Good");
  const fs::path files[] = {
      folder.writeFile("garbage.icc",
                       "this is not a colour profile, only some text of sufficient length"),
      folder.writeFile("truncated.icc", good.substr(0, 100)),
      folder.writeFile("empty.icc", ""),
      folder.path() / "missing.icc",
      folder.path(),
  };
  for (const fs::path& file : files) EXPECT_FALSE(profileInfo(file).has_value()) << file;
}

// A tree of installed profiles in temporary folders named by the environment.
class InstalledProfiles : public ::testing::Test {
 protected:
  // Skips only when a system folder exists and is not empty. An error from exists or is_empty
  // makes that check false, so an unreadable folder does not cause a skip.
  void SetUp() override {
    for (const char* folder : {"/var/lib/colord/icc", "/var/lib/color/icc"}) {
      std::error_code error;
      if (fs::exists(folder, error) && !fs::is_empty(folder, error)) {
        GTEST_SKIP() << folder
                     << " holds profiles of this machine, which the iteration would report";
      }
    }
  }

  // The tests pass nested relative paths whose parent folders they never create themselves.
  fs::path add(const fs::path& relative, const std::string& bytes) const {
    return root_.writeFile(relative.string(), bytes);
  }

  // The callback that iterate uses: it appends each reported URL path to the vector passed as
  // userData, and it always continues.
  static bool collect(const ProfileInfo* info, void* userData) {
    auto* urls = static_cast<std::vector<fs::path>*>(userData);
    urls->push_back(std::get<FileURL>(info->at(std::string(keys::profileURL))).path);
    return true;
  }

  // seed defaults to null, which iterateInstalledProfiles accepts, so most tests ignore it.
  std::vector<fs::path> iterate(std::uint32_t* seed = nullptr) const {
    std::vector<fs::path> urls;
    iterateInstalledProfiles(&collect, seed, &urls);
    return urls;
  }

  // root_ is declared first because members are initialised in declaration order and the paths and
  // environment below are built from it. In reverse order at destruction, the environment is
  // restored before the temporary tree goes away.
  TemporaryDirectory root_;
  const fs::path home_ = root_.path() / "home";
  const fs::path data_ = root_.path() / "data";
  // With these values the searched folders are data/icc, data/color/icc, home/.color/icc, the two
  // system folders, a/color/icc and b/color/icc; all except the system folders lie inside root_.
  const testing::EnvironmentScope environment_{
      {"HOME", home_.string()},
      {"XDG_DATA_HOME", data_.string()},
      // "b" twice: its profiles are reported once.
      {"XDG_DATA_DIRS", (root_.path() / "a").string() + ":" + (root_.path() / "b").string() + ":" +
                            (root_.path() / "b").string()}};
};

// The expected list shows the ordering rules. "a.ICM" counts despite its upper-case extension.
// sub/c.icc comes at sub's place, between b.icc and z.icc. data/icc comes before data/color/icc,
// then home, then a, then b.
TEST_F(InstalledProfiles, ReportedFolderByFolderInNameOrderEachOnce) {
  const std::string profile = rgbProfile(L"Profile");
  const fs::path expected[] = {
      add("data/icc/a.ICM", profile),       add("data/icc/b.icc", profile),
      add("data/icc/sub/c.icc", profile),   add("data/icc/z.icc", profile),
      add("data/color/icc/d.icc", profile), add("home/.color/icc/e.icc", profile),
      add("a/color/icc/f.icc", profile),    add("b/color/icc/g.icc", profile),
  };
  // Everything added from here on must stay unreported: a broken profile, the wrong extension, no
  // extension, a folder named like a profile, a link to f (already reached through a), a link that
  // loops back to data/icc, and a dangling link.
  add("data/icc/broken.icc", "no profile here");
  add("data/icc/notes.txt", profile);  // not a profile's name
  add("data/icc/icc", profile);        // no extension at all
  fs::create_directories(root_.path() / "data/icc/folder.icc");
  fs::create_symlink(root_.path() / "a/color/icc/f.icc",
                     root_.path() / "b/color/icc/link-to-f.icc");
  fs::create_symlink(root_.path() / "data/icc", root_.path() / "data/icc/sub/loop");
  fs::create_symlink(root_.path() / "missing.icc", root_.path() / "data/icc/dangling.icc");

  EXPECT_EQ(iterate(), std::vector<fs::path>(std::begin(expected), std::end(expected)));
}

// With stopAfter at 99, more than the three profiles, all of them are seen. With 2, the callback
// returns false after the second description, so the third profile is never reported.
TEST_F(InstalledProfiles, CallbackGetsTheUserDataAndCanStop) {
  add("data/icc/1.icc", rgbProfile(L"One"));
  add("data/icc/2.icc", makeProfile({Kind::gray, {{"en_US", L"Two"}}}));
  add("a/color/icc/3.icc", rgbProfile(L"Three"));
  struct Seen {
    std::vector<std::string> descriptions;
    std::size_t stopAfter;
  };
  // A lambda without captures converts to the plain function pointer that ProfileIterateCallback
  // requires, which is why all state travels through userData.
  const auto callback = [](const ProfileInfo* info, void* userData) {
    auto* seen = static_cast<Seen*>(userData);
    seen->descriptions.push_back(*text(*info, keys::profileDescription));
    return seen->descriptions.size() < seen->stopAfter;
  };
  Seen all{{}, 99};
  iterateInstalledProfiles(callback, nullptr, &all);
  EXPECT_EQ(all.descriptions, (std::vector<std::string>{"One", "Two", "Three"}));
  Seen two{{}, 2};
  iterateInstalledProfiles(callback, nullptr, &two);
  EXPECT_EQ(two.descriptions, (std::vector<std::string>{"One", "Two"}));
}

// Two iterations over unchanged files must give equal seeds. Adding a file, and then rewriting it
// with a longer description (so its size changes too), must each change the seed.
TEST_F(InstalledProfiles, SeedChangesWithTheInstalledFiles) {
  add("data/icc/1.icc", rgbProfile(L"One"));
  std::uint32_t first = 0, again = 0, added = 0, changed = 0;
  iterate(&first);
  iterate(&again);
  EXPECT_EQ(first, again);
  const fs::path second = add("a/color/icc/2.icc", rgbProfile(L"Two"));
  iterate(&added);
  EXPECT_NE(added, first);
  add("a/color/icc/2.icc", rgbProfile(L"Two, longer"));
  iterate(&changed);
  EXPECT_NE(changed, added);
}

}  // namespace
}  // namespace tavrin::colorsync
