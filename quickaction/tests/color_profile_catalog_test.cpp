/*
 * Tests for the colour profile catalog. The built-in list of standard profiles is checked,
 * including the rows dropped when the platform cannot make their colour space. The
 * installed-profile path is checked stage by stage: collectInstalledProfile records what a
 * platform callback reports, sortFoundProfiles orders those records under the current locale, and
 * acceptFoundProfiles chooses which ones become TavrinColorProfile values, reading each file only
 * through an injected reader. The InstalledProfiles fixture points HOME and the XDG data variables
 * at a temporary tree of corpus profiles and runs the whole path through
 * TavrinColorProfileCatalog::installed.
 */
#include "quickaction/color_profile_catalog.hpp"

#include <gtest/gtest.h>

#include "testing/support/environment_scope.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/log/log.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

namespace fs = std::filesystem;
using foundation::Url;
using graphics::ColorSpace;
using graphics::ColorSpacePtr;
using testing::TemporaryDirectory;
namespace names = graphics::names;

using Bytes = std::vector<std::uint8_t>;

// Reads every byte of the file in binary mode, so no newline translation alters ICC data.
Bytes readBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator stop the line being parsed as a function
  // declaration.
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parent folders are created first, so callers can write nested paths such as
// data/icc/nested/x.icc in one call; the path is returned so the caller can keep it for later
// comparison.
fs::path writeBytes(const fs::path& file, const Bytes& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::vector<std::string> namesOf(const std::vector<TavrinColorProfile>& profiles) {
  std::vector<std::string> result;
  for (const TavrinColorProfile& profile : profiles) result.push_back(profile.name);
  return result;
}

// A profile must hold a colour space, and copying a profile shares the same space object rather
// than making a new one.
TEST(TavrinColorProfile, RefusesANullSpaceAndCopiesShareTheSpace) {
  EXPECT_THROW(TavrinColorProfile("No space", nullptr), std::invalid_argument);
  const TavrinColorProfile profile("sRGB", ColorSpace::named(names::sRGB));
  const TavrinColorProfile copy = profile;  // NOLINT(performance-unnecessary-copy-initialization)
  EXPECT_EQ(copy.space.get(), profile.space.get());
}

// The standard list has exactly these eight rows in this order, and each row's space reports the
// listed platform name; the last row, the gray one, has a monochrome model.
TEST(StandardProfiles, TheEightRowsInTableOrder) {
  const std::vector<std::pair<std::string, std::string_view>> table = {
      {"sRGB IEC61966-2.1", names::sRGB},
      {"Display P3", names::displayP3},
      {"Adobe RGB (1998)", names::adobeRGB1998},
      {"ProPhoto RGB (ROMM)", names::rommRGB},
      {"Rec. 2020 (ITU-R BT.2020)", names::itur2020},
      {"DCI-P3", names::dciP3},
      {"Linear sRGB", names::linearSRGB},
      {"Generic Gray Gamma 2.2", names::genericGrayGamma2_2},
  };
  const auto profiles = TavrinColorProfileCatalog::standardProfiles();
  ASSERT_EQ(profiles.size(), table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(profiles[i].name, table[i].first);
    EXPECT_EQ(profiles[i].space->name(), table[i].second) << table[i].first;
  }
  EXPECT_EQ(profiles.back().space->model(), graphics::ColorModel::monochrome);
}

// The overload that takes a factory keeps the table order and drops each row whose factory returns
// null; when every call returns null the list is empty.
TEST(StandardProfiles, RowsThePlatformCannotMakeAreLeftOut) {
  // Builds a factory that returns null for the given platform names and the real named space for
  // every other name.
  const auto without = [](std::vector<std::string_view> missing) {
    return [missing](std::string_view name) -> ColorSpacePtr {
      for (std::string_view left : missing) {
        if (name == left) return nullptr;
      }
      return ColorSpace::named(name);
    };
  };
  EXPECT_EQ(namesOf(standardProfiles(without({names::adobeRGB1998, names::genericGrayGamma2_2}))),
            (std::vector<std::string>{"sRGB IEC61966-2.1", "Display P3", "ProPhoto RGB (ROMM)",
                                      "Rec. 2020 (ITU-R BT.2020)", "DCI-P3", "Linear sRGB"}));
  EXPECT_TRUE(standardProfiles([](std::string_view) { return ColorSpacePtr(); }).empty());
}

// Each row is one callback from the platform's profile iteration. A record needs a text
// description (which may be empty), a FileURL location and a text colour space. Its key is the
// colour space, then "|", then the class, with the class left empty when it is absent or not text.
// For example, colour space "RGB " with no class gives "RGB |". Every call returns true, including
// calls with a null info or a null box.
TEST(CollectInstalledProfile, RecordsOnlyCompleteInformation) {
  using colorsync::FileURL;
  using colorsync::ProfileInfo;
  namespace keys = colorsync::keys;
  const FileURL url{"/profiles/a.icc"};
  const auto info =
      [&](std::initializer_list<std::pair<std::string_view, colorsync::ProfileInfoValue>> values) {
        ProfileInfo result;
        for (const auto& [key, value] : values) result.emplace(key, value);
        return result;
      };
  struct Row {
    const char* what;
    ProfileInfo info;
    // Holds the key expected for a recorded row, or nullopt when the row must record nothing.
    std::optional<std::string> key;  // the key recorded, or nothing recorded
  };
  const Row rows[] = {
      {"complete",
       info({{keys::profileDescription, "Gray"},
             {keys::profileURL, url},
             {keys::profileColorSpace, "GRAY"},
             {keys::profileClass, "mntr"}}),
       "GRAY|mntr"},
      {"no class",
       info({{keys::profileDescription, "A"},
             {keys::profileURL, url},
             {keys::profileColorSpace, "RGB "}}),
       "RGB |"},
      {"class of another kind",
       info({{keys::profileDescription, "A"},
             {keys::profileURL, url},
             {keys::profileColorSpace, "RGB "},
             {keys::profileClass, url}}),
       "RGB |"},
      {"empty description",
       info({{keys::profileDescription, ""},
             {keys::profileURL, url},
             {keys::profileColorSpace, "RGB "}}),
       "RGB |"},
      {"no description", info({{keys::profileURL, url}, {keys::profileColorSpace, "RGB "}}),
       std::nullopt},
      {"description of another kind",
       info({{keys::profileDescription, url},
             {keys::profileURL, url},
             {keys::profileColorSpace, "RGB "}}),
       std::nullopt},
      {"no URL", info({{keys::profileDescription, "A"}, {keys::profileColorSpace, "RGB "}}),
       std::nullopt},
      {"URL as text",
       info({{keys::profileDescription, "A"},
             {keys::profileURL, "file:///profiles/a.icc"},
             {keys::profileColorSpace, "RGB "}}),
       std::nullopt},
      {"no colour space", info({{keys::profileDescription, "A"}, {keys::profileURL, url}}),
       std::nullopt},
      {"colour space of another kind",
       info({{keys::profileDescription, "A"},
             {keys::profileURL, url},
             {keys::profileColorSpace, url}}),
       std::nullopt},
  };
  for (const Row& row : rows) {
    Box box;
    // The callback returns true even for rows it rejects.
    EXPECT_TRUE(collectInstalledProfile(&row.info, &box)) << row.what;
    if (!row.key) {
      EXPECT_TRUE(box.found.empty()) << row.what;
      continue;
    }
    ASSERT_EQ(box.found.size(), 1u) << row.what;
    EXPECT_EQ(box.found[0].description,
              std::get<std::string>(row.info.at(std::string(keys::profileDescription))));
    // The FileURL's path is turned into a file Url.
    EXPECT_EQ(box.found[0].location, Url::fileURL(url.path)) << row.what;
    EXPECT_EQ(box.found[0].key, *row.key) << row.what;
  }
  Box box;
  // A null info records nothing and a null box is tolerated; the box stays empty after both calls.
  EXPECT_TRUE(collectInstalledProfile(nullptr, &box));
  EXPECT_TRUE(collectInstalledProfile(&rows[0].info, nullptr));
  EXPECT_TRUE(box.found.empty());
}

// Sorting ignores case and is stable, so equal keys keep their input order. Worked example:
// "A"(2), "a"(3) and "a"(7) compare equal and stay 2, 3, 7, and "b"(1) stays before "B"(4). The
// locale decides where "Ärger" goes: in English it comes right after the a's, and in Swedish it
// comes after Zebra.
TEST(SortFoundProfiles, StableAndCaseInsensitiveUnderTheUsersLocale) {
  const auto entry = [](std::string description, int number) {
    return FoundProfile{std::move(description),
                        Url::fileURL("/p/" + std::to_string(number) + ".icc"), "RGB |mntr"};
  };
  const auto order = [](const std::vector<FoundProfile>& found) {
    std::vector<std::string> result;
    for (const FoundProfile& profile : found)
      result.push_back(profile.location.lastPathComponent());
    return result;
  };
  const std::vector<FoundProfile> found = {entry("b", 1), entry("A", 2),     entry("a", 3),
                                           entry("B", 4), entry("Zebra", 5), entry("\u00c4rger", 6),
                                           entry("a", 7)};
  {
    // LC_ALL is set only for this block, so each block sorts under one locale.
    const tavrin::testing::EnvironmentScope environment({{"LC_ALL", "en_US.UTF-8"}});
    EXPECT_EQ(
        order(sortFoundProfiles(found)),
        (std::vector<std::string>{"2.icc", "3.icc", "7.icc", "6.icc", "1.icc", "4.icc", "5.icc"}));
  }
  {
    const tavrin::testing::EnvironmentScope environment({{"LC_ALL", "sv_SE.UTF-8"}});  // Swedish puts Ä after Z
    EXPECT_EQ(
        order(sortFoundProfiles(found)),
        (std::vector<std::string>{"2.icc", "3.icc", "7.icc", "1.icc", "4.icc", "5.icc", "6.icc"}));
  }
}

// The rows act as an already sorted list. Checks run from cheapest to dearest. A name already
// taken, compared without regard to case and after canonical normalisation, skips the row before
// anything else. Next, the colour space piece must be exactly "RGB " or "GRAY", and the class
// piece (text after the first "|") must not be link, abst or nmcl. Only then is the file read and
// turned into a space, which must have an RGB or monochrome model. A row that fails any check does
// not take its name: "Two" and "two" fail and "TWO" is then accepted.
TEST(AcceptFoundProfiles, TheChainOfTestsCheapestFirst) {
  enum class File { rgb, gray, cmyk, garbage, missing };
  struct Row {
    std::string description;
    File file;
    std::string key;
    bool read, accepted;
  };
  const Row rows[] = {
      {"One", File::rgb, "RGB |mntr", true, true},
      {"ONE", File::gray, "GRAY|mntr", false, false},  // name taken: the file is not read
      {"Two", File::missing, "RGB |mntr", true, false},
      {"two", File::garbage, "RGB |mntr", true, false},  // no colour space from these bytes
      {"TWO", File::rgb, "RGB |mntr", true, true},       // failures take no name
      {"Three", File::cmyk, "RGB |prtr", true, false},   // the space's model is CMYK
      {"Four", File::rgb, "CMYK|prtr", false, false},
      {"Four", File::rgb, "RGB|mntr", false, false},   // three characters
      {"Four", File::rgb, "rgb |mntr", false, false},  // signatures are case-sensitive
      {"Four", File::rgb, "RGB |link", false, false},
      {"Four", File::rgb, "RGB |abst", false, false},
      {"Four", File::rgb, "RGB |nmcl", false, false},
      {"Four", File::rgb, "RGB |link|mntr", false, false},  // the second piece is the class
      {"Four", File::gray, "GRAY", true, true},             // no "|": an empty class passes
      {"Five", File::rgb, "RGB |mntr|link", true, true},
      {"Six", File::gray, "GRAY|", true, true},
      {"", File::rgb, "RGB |scnr", true, true},  // an empty name is a name
      {"Caf\u00e9 ", File::rgb, "RGB |mntr", true, true},
      {"CAFE\u0301 ", File::rgb, "RGB |mntr", false,
       false},  // canonically equivalent once lower-cased
      {"\u039f\u0394\u039f\u03a3", File::rgb, "RGB |mntr", true, true},
      {"\u03bf\u03b4\u03bf\u03c2", File::rgb, "RGB |mntr", false, false},  // final sigma
      {"\u00c4rger", File::gray, "GRAY|mntr", true, true},
  };
  // Each row's file is named by its index, so the recorded reads show which rows reached the
  // reader.
  const TemporaryDirectory folder;
  const auto contents = [](File file) -> std::optional<Bytes> {
    switch (file) {
      case File::rgb:
        return ColorSpace::named(names::displayP3)->iccData();
      case File::gray:
        return ColorSpace::named(names::genericGrayGamma2_2)->iccData();
      case File::cmyk:
        return ColorSpace::named(names::genericCMYK)->iccData();
      case File::garbage:
        return Bytes(600, 'x');
      case File::missing:
        return std::nullopt;
    }
    return std::nullopt;
  };
  std::vector<FoundProfile> sorted;
  std::vector<std::string> expectedNames, expectedReads;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const fs::path file = folder.path() / (std::to_string(i) + ".icc");
    // A missing row writes no file, so reading its path fails.
    if (const auto bytes = contents(rows[i].file)) writeBytes(file, *bytes);
    sorted.push_back({rows[i].description, Url::fileURL(file), rows[i].key});
    if (rows[i].accepted) expectedNames.push_back(rows[i].description);
    if (rows[i].read) expectedReads.push_back(file.filename().string());
  }
  // The CMYK bytes do make a colour space, so "Three" is rejected because of its model and not
  // because its data cannot be parsed.
  ASSERT_NE(ColorSpace::fromIccData(*contents(File::cmyk)), nullptr);

  std::vector<std::string> reads;
  // Every file read goes through this reader, which records the file name before delegating to
  // readWholeFile; this is how the test sees that name and signature checks run before any read.
  const auto profiles = acceptFoundProfiles(sorted, [&reads](const Url& url) {
    reads.push_back(url.lastPathComponent());
    return readWholeFile(url);
  });
  EXPECT_EQ(namesOf(profiles), expectedNames);
  EXPECT_EQ(reads, expectedReads);
  // Every accepted space, including "Four" whose key names only GRAY, has an RGB or monochrome
  // model.
  for (const TavrinColorProfile& profile : profiles) {
    EXPECT_TRUE(profile.space->model() == graphics::ColorModel::rgb ||
                profile.space->model() == graphics::ColorModel::monochrome);
  }
}

// A tree of installed profiles made from the corpus's real profiles, with duplicates whose
// descriptions differ in case, unreadable files, a colour space "RGB" without the blank, a device
// link and a damaged profile, spread over every kind of folder the platform searches.
class InstalledProfiles : public ::testing::Test {
 protected:
  // Skips when the corpus is absent. Also skips when a machine-wide colord folder holds profiles,
  // because those would be offered alongside the temporary tree and change the expected list.
  void SetUp() override {
    corpus_ = testing::corpusDirectory() / "icc";
    if (testing::corpusDirectory().empty() || !fs::is_directory(corpus_)) {
      GTEST_SKIP() << "the shared corpus of ICC profiles (../shared/corpus/icc) is absent";
    }
    for (const char* folder : {"/var/lib/colord/icc", "/var/lib/color/icc"}) {
      std::error_code error;
      if (fs::exists(folder, error) && !fs::is_empty(folder, error)) {
        GTEST_SKIP() << folder << " holds profiles of this machine, which the catalog would offer";
      }
    }
  }

  // Reads one profile from the corpus icc folder by file name.
  Bytes corpus(const char* name) const { return readBytes(corpus_ / name); }

  // Writes bytes under the temporary root, creating folders as needed, and returns the absolute
  // path.
  fs::path put(const fs::path& relative, const Bytes& bytes) const {
    return writeBytes(root_.path() / relative, bytes);
  }

  // The profile with its description text (UTF-16 in a v4 profile) replaced by another of the
  // same length.
  static Bytes withDescription(Bytes bytes, std::string_view from, std::string_view to) {
    // Each ASCII character becomes a zero byte followed by the character, which matches big-endian
    // UTF-16 text. "to" must be at least as long as "from", since it is indexed by from's
    // positions.
    Bytes needle, replacement;
    for (std::size_t i = 0; i < from.size(); ++i) {
      needle.insert(needle.end(), {0, static_cast<std::uint8_t>(from[i])});
      replacement.insert(replacement.end(), {0, static_cast<std::uint8_t>(to[i])});
    }
    // The search starts at byte 132, after the 128-byte ICC header and the 4-byte tag count, so
    // header bytes are never changed; only the first match is replaced.
    const auto found = std::search(bytes.begin() + 132, bytes.end(), needle.begin(), needle.end());
    // Throwing makes the test fail loudly if the corpus profile no longer holds that text.
    if (found == bytes.end()) throw std::runtime_error("description not found");
    std::copy(replacement.begin(), replacement.end(), found);
    return bytes;
  }

  // The profile with four header bytes replaced (12: class, 16: colour space).
  static Bytes withHeader(Bytes bytes, std::size_t offset, std::array<std::uint8_t, 4> value) {
    // Overwrites four bytes at the offset, so offset + 4 must lie within the profile.
    std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
  }

  // The profile with one tag renamed in its tag table, so that LittleCMS no longer finds it.
  static Bytes withoutTag(Bytes bytes, std::string_view tag) {
    // Finds the first occurrence of the signature from the tag table on and changes its first
    // letter to 'z', for example rTRC to zTRC.
    const auto found = std::search(bytes.begin() + 132, bytes.end(), tag.begin(), tag.end());
    if (found == bytes.end()) throw std::runtime_error("tag not found");
    *found = 'z';
    return bytes;
  }

  // Folder holding the shared corpus profiles, set in SetUp.
  fs::path corpus_;
  // Declared before environment_, so the folder exists when environment_ builds its paths from it;
  // reverse destruction restores the environment before the folder is removed.
  TemporaryDirectory root_;
  // HOME puts ~/.color/icc under the root, the two XDG variables name one user folder and two
  // system folders, and LC_ALL fixes the sort order for the expected lists.
  const tavrin::testing::EnvironmentScope environment_{{"HOME", (root_.path() / "home").string()},
                                      {"XDG_DATA_HOME", (root_.path() / "data").string()},
                                      {"XDG_DATA_DIRS", (root_.path() / "system1").string() + ":" +
                                                            (root_.path() / "system2").string()},
                                      {"LC_ALL", "en_US.UTF-8"}};
};

// Expected names follow case-insensitive order: 2020, A98C, ROMM, sGry, sP3, sRGB. Corpus profiles
// that are CMYK, Lab, abstract or named colour do not appear. The broken, truncated, dangling,
// damaged, blank-less and device-link files do not appear either, and neither do the
// case-differing duplicates.
TEST_F(InstalledProfiles, OfferedSortedUniqueAndOnlyRgbOrGray) {
  // Every corpus profile in the first system folder: RGB, gray, CMYK, Lab, abstract, named colour.
  for (const auto& entry : fs::directory_iterator(corpus_)) {
    // Copies each corpus file under its own name into the first system folder.
    put("system1/color/icc" / entry.path().filename(), readBytes(entry.path()));
  }
  const fs::path srgb = put("data/icc/sRGB-v4.icc", corpus("sRGB-v4.icc"));
  const fs::path romm = put("data/icc/nested/ProPhoto-v4.icc", corpus("ProPhoto-v4.icc"));
  const fs::path gray = put("home/.color/icc/sGrey-v4.icc", corpus("sGrey-v4.icc"));
  // Unreadable files.
  put("data/icc/broken.icc", Bytes(400, 'x'));
  const Bytes p3 = corpus("DisplayP3-v4.icc");
  put("data/icc/truncated.icc", Bytes(p3.begin(), p3.begin() + 200));
  // A symlink whose target was never created.
  fs::create_symlink(root_.path() / "nowhere.icc", root_.path() / "data/icc/dangling.icc");
  // Reported before the good profile of the same description, but makes no colour space.
  put("data/icc/Rec2020-damaged.icc", withoutTag(corpus("Rec2020-v4.icc"), "rTRC"));
  // Reported before the good ones of the same description, but left out at the signature tests.
  put("data/color/icc/rgb-without-blank.icc", withHeader(p3, 16, {'R', 'G', 'B', 0}));
  put("data/color/icc/device-link.icc",
      withHeader(corpus("AdobeRGB-compat-v4.icc"), 12, {'l', 'i', 'n', 'k'}));
  // Duplicates differing in case, reported after the profile they duplicate.
  put("data/color/icc/SRGB-upper.icc", withDescription(corpus("sRGB-v4.icc"), "sRGB", "SRGB"));
  put("system2/color/icc/a98c-lower.icc",
      withDescription(corpus("AdobeRGB-compat-v4.icc"), "A98C", "a98c"));
  // Expected not to be offered: "txt!" is absent from the list below.
  put("system2/color/icc/sRGB-v4.txt", withDescription(corpus("sRGB-v4.icc"), "sRGB", "txt!"));

  const auto profiles = TavrinColorProfileCatalog::installed();
  const std::vector<std::pair<std::string, fs::path>> expected = {
      {"2020", corpus_ / "Rec2020-v4.icc"},
      {"A98C", corpus_ / "AdobeRGB-compat-v4.icc"},
      {"ROMM", romm},
      {"sGry", gray},
      {"sP3", corpus_ / "DisplayP3-v4.icc"},
      {"sRGB", srgb},
  };
  // On failure, prints the names actually offered.
  ASSERT_EQ(profiles.size(), expected.size()) << ::testing::PrintToString(namesOf(profiles));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(profiles[i].name, expected[i].first);
    // The space is the one of the file that was offered, not of a duplicate.
    EXPECT_EQ(profiles[i].space->iccData(), readBytes(expected[i].second)) << expected[i].first;
  }
  // Index 3 is "sGry", the gray profile from the home folder.
  EXPECT_EQ(profiles[3].space->model(), graphics::ColorModel::monochrome);

  // The folders are read afresh on every call.
  const tavrin::testing::EnvironmentScope elsewhere({{"XDG_DATA_HOME", (root_.path() / "empty").string()},
                                    {"XDG_DATA_DIRS", (root_.path() / "empty").string()}});
  // With both XDG settings moved to an empty folder, only the profile under HOME remains, which
  // shows that the folders are searched again on this call.
  EXPECT_EQ(namesOf(TavrinColorProfileCatalog::installed()), std::vector<std::string>{"sGry"});
}

TEST_F(InstalledProfiles, AFileLargerThanAnyProfileIsSkippedUnreadWithOneLogLine) {
  put("data/icc/sRGB-v4.icc", corpus("sRGB-v4.icc"));
  // A real profile at its head, 1.5 GB long (sparse): LittleCMS opens it, but no profile is this big.
  const fs::path huge = put("data/icc/huge.icc", withDescription(corpus("sRGB-v4.icc"), "sRGB", "Huge"));
  // 1536 << 20 is 1,610,612,736 bytes, the number the log line must contain.
  fs::resize_file(huge, std::uintmax_t{1536} << 20);
  const log::MemorySink sink;
  // Only the normal sRGB is offered; "Huge" is not.
  EXPECT_EQ(namesOf(TavrinColorProfileCatalog::installed()), std::vector<std::string>{"sRGB"});
  std::vector<std::string> lines;
  // Keeps only the messages that name huge.icc, so other log lines do not affect the count.
  for (const log::Record& record : sink.records())
    if (record.message.find("huge.icc") != std::string::npos) lines.push_back(record.message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("1610612736 bytes"), std::string::npos) << lines[0];
  // readWholeFile itself refuses the oversized file and returns nullopt.
  EXPECT_EQ(readWholeFile(Url::fileURL(huge)), std::nullopt);
  // A profile under the bound is read whole, byte for byte.
  EXPECT_EQ(readWholeFile(Url::fileURL(root_.path() / "data/icc/sRGB-v4.icc")), corpus("sRGB-v4.icc"));
}

// The fixture creates no files, so the folders hold no profiles, and SetUp has already skipped
// when machine folders hold any.
TEST_F(InstalledProfiles, NoneInstalledGivesAnEmptyList) {
  EXPECT_TRUE(TavrinColorProfileCatalog::installed().empty());
}

}  // namespace
}  // namespace tavrin::quickaction
