// Every file of the shared corpus through every kind: exiftool reads the source and each output,
// and no tag the output can hold may be lost or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "platform/graphics/color_space.hpp"
#include "platform/imageio/image_source.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/metadata_comparison.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;

TavrinQuickActionEngine engineFor(Kind kind) {
  return TavrinQuickActionEngine(kind, graphics::ColorSpace::named(graphics::names::displayP3),
                                 0.9);
}

TEST(CorpusMetadata, EveryFileThroughEveryKindKeepsWhatItsOutputCanHold) {
  const auto corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  if (!tavrin::testing::exiftoolAvailable()) GTEST_SKIP() << "exiftool is absent";
  std::map<std::string, std::string> lostByConversion;
  std::size_t compared = 0;
  std::string refused;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.tsv") continue;
    const std::string name = entry.path().filename().string();
    tavrin::testing::TemporaryDirectory folder;
    // One folder per kind, each with its own copy of the source: in-place kinds rewrite it.
    std::vector<std::filesystem::path> files = {entry.path()};
    std::vector<std::string> labels;
    std::vector<std::string> outputTypes;
    for (Kind kind : Kind::allCases) {
      const auto kindFolder = folder.path() / std::string(kind.rawValue());
      std::filesystem::create_directories(kindFolder);
      std::filesystem::copy_file(entry.path(), kindFolder / name);
      try {
        const Outcome outcome = engineFor(kind).convertFile(Url::fileURL(kindFolder / name));
        files.push_back(outcome.destination.path());
        labels.push_back(name + " through " + std::string(kind.rawValue()));
        outputTypes.push_back(imageio::ImageSource(outcome.destination.path()).typeIdentifier());
      } catch (const TavrinQuickActionError& error) {
        // Files the conversion refuses are the concern of the conversion's own tests; listed
        // below for whoever reads the log.
        refused +=
            "  " + name + " through " + std::string(kind.rawValue()) + ": " + error.reason() + "\n";
      }
    }
    if (files.size() == 1) continue;
    const auto tags = tavrin::testing::readMetadataTags(files);
    if (!tags) continue;  // exiftool cannot read the source
    for (std::size_t i = 1; i < files.size(); ++i) {
      ++compared;
      const auto differences =
          tavrin::testing::metadataDifferences((*tags)[0], (*tags)[i], outputTypes[i - 1]);
      if (!differences.empty())
        lostByConversion[labels[i - 1]] = tavrin::testing::describe(differences);
    }
  }
  if (!refused.empty()) std::cout << "conversions refused, not compared:\n" << refused;
  EXPECT_GT(compared, 0u);
  for (const auto& [conversion, differences] : lostByConversion)
    ADD_FAILURE() << conversion << ":\n" << differences;
}

}  // namespace
}  // namespace tavrin::quickaction
