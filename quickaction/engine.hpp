// The converter of one batch for one kind: its fields, the records of one file's plan and
// outcome, and the batch run that takes a request's item providers one after another.
#pragma once

#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/extension/item_provider.hpp"
#include "platform/foundation/files.hpp"
#include "platform/foundation/url.hpp"
#include "quickaction/kind.hpp"
#include "quickaction/quick_action_error.hpp"

#include "platform/graphics/image.hpp"
#include "platform/imageio/byte_sink.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/properties.hpp"

namespace tavrin::quickaction {

using foundation::Url;
using ItemProviders = std::vector<std::shared_ptr<extension::ItemProvider>>;

// Thrown by the band way when the image turns out not to go band by band; the whole-image way runs
// instead and reports whatever is wrong with it.
class BandsUnavailable : public std::runtime_error {
 public:
  BandsUnavailable() : std::runtime_error("the image does not go band by band") {}
};

// A result written earlier in a batch: where it is, and whose result it is.
struct WrittenFile {
  foundation::FileIdentity identity;
  std::filesystem::path path;  // its folder resolved, then its name
  std::string sourceName;
};

// The files of one batch. Those selected, by identity and by resolved path (an in-place rewrite
// gives a file a new identity under its old name): no sibling may replace one of them. And the
// results written so far: a later file's result goes elsewhere.
struct SelectedFiles {
  std::set<foundation::FileIdentity> identities;
  std::set<std::filesystem::path> paths;
  std::vector<WrittenFile> written;
  // Adds the file at `path`, links followed, when there is one.
  void add(const std::filesystem::path& path);
};

// Where one file's result may go, made once per file: the source as it was read, the folder of a
// sibling held open from the start (a folder swapped meanwhile does not redirect the sibling), the
// batch's files, and the place the save panel gave, kept so that the panel asks once per file.
struct OutputTarget {
  Url source;
  const foundation::OpenedFile& opened;
  std::string fileName;
  SelectedFiles& batch;
  foundation::FileDescriptor siblingFolder;
  int siblingFolderError = 0;  // errno when the sibling's folder could not be opened
  std::optional<Url> chosenLocation;
};

class TavrinQuickActionEngine : public std::enable_shared_from_this<TavrinQuickActionEngine> {
 public:
  // Where and as what one file is written.
  struct Plan {
    Url destination;
    std::string uti;
    bool inPlace = false;
    friend bool operator==(const Plan&, const Plan&) = default;
  };

  // One converted and written file.
  struct Outcome {
    Url source;
    Url destination;
    bool inPlace = false;
    friend bool operator==(const Outcome&, const Outcome&) = default;
  };

  using Completion = std::function<void(const std::vector<Outcome>& outcomes,
                                        const std::vector<TavrinQuickActionError>& errors)>;

  // The creator gives all three fields.
  TavrinQuickActionEngine(TavrinQuickActionKind conversion,
                          graphics::ColorSpacePtr target, double quality)
      : kind(conversion), targetColorSpace(std::move(target)), lossyQuality(quality) {}

  // Starts the batch on a background worker and returns at once. The completion runs once, on
  // the main thread, after every provider has been taken; the batch keeps this engine and the
  // providers until its worker has finished and the completion until it has been called.
  void convertBatch(ItemProviders providers, Completion completion);

  // Converts and writes one file of a batch whose files are `batch` (and records its result
  // there); throws TavrinQuickActionError.
  Outcome convertFile(const Url& source, SelectedFiles& batch) const;
  // The same for a file converted on its own.
  Outcome convertFile(const Url& source) const;

  // Where and as what a source of this type and image count is written; throws for an in-place
  // rewrite of more than one image.
  Plan makePlan(const Url& source, std::string_view typeIdentifier, std::int64_t imageCount) const;

  // The source's image-0 properties less its structural keys and Exif colour space, plus the
  // lossy quality for lossy output types. Never fails.
  imageio::Properties destinationProperties(const imageio::ImageSource& source,
                                            const std::string& uti) const;

  // Image 0 of the source decoded, converted and encoded a band of `bandRows` rows at a time (0:
  // a size that spreads each band's draw over the cores), decoding on a thread of its own. Gives
  // the bytes the whole-image way gives, or nothing when the format, the layout or the kind does
  // not go band by band, or when any step fails: the caller then takes the whole-image way, which
  // reports the reason. Never throws.
  std::optional<imageio::Bytes> encodeInBands(const imageio::ImageSource& source, const Plan& plan,
                                              const imageio::Properties& properties, std::size_t bandRows = 0) const;
  // Whether image 0 of the source goes band by band into the plan's type; nothing is decoded.
  bool bandsAvailable(const imageio::ImageSource& source, const Plan& plan,
                      const imageio::Properties& properties) const;
  // The band way into `sink`. Throws BandsUnavailable when the image does not go band by band (or
  // rows go missing), the codecs' errors when decoding or encoding fails, and the sink's own.
  void encodeInBands(const imageio::ImageSource& source, const Plan& plan, const imageio::Properties& properties,
                     imageio::ByteSink& sink, std::size_t bandRows = 0) const;

  // The band way written straight into the new file as the plan says (writeOutput); false, with
  // nothing written, when the band way failed before it was done. Throws TavrinQuickActionError for
  // `fileName` when the file cannot be written.
  bool writeInBands(const imageio::ImageSource& imageSource, const Plan& plan, const imageio::Properties& properties,
                    OutputTarget& target) const;

  // Image 0 of the source decoded whole, converted and encoded, once more with only the lossy
  // quality when the encoder refuses. Throws TavrinQuickActionError for `fileName`.
  imageio::Bytes encodeWhole(const imageio::ImageSource& source, const Plan& plan, const imageio::Properties& properties,
                             const std::string& fileName) const;

  // The image to encode for this engine's kind; throws TavrinQuickActionError for `fileName`.
  graphics::Image convertPixels(const graphics::Image& image, bool keepAlpha,
                                const std::string& fileName) const;

  // Writes the encoded bytes as the plan says, for the file of `target`. Throws
  // TavrinQuickActionError for its file name.
  void writeOutput(std::span<const std::uint8_t> bytes, const Plan& plan, OutputTarget& target) const;
  // The same with content written straight into the new file (perhaps more than once, when a
  // refused sibling goes where the user chooses). What the content throws, other than the system
  // errors of its writes, passes through, nothing having been written; a place chosen in the save
  // panel meanwhile stays in `target` for the next try.
  void writeOutput(const foundation::ContentWriter& content, const Plan& plan, OutputTarget& target) const;

  const TavrinQuickActionKind kind;
  graphics::ColorSpacePtr targetColorSpace;
  double lossyQuality;
};

using Outcome = TavrinQuickActionEngine::Outcome;
using Plan = TavrinQuickActionEngine::Plan;
using TypeIdentifierSet = std::set<std::string, std::less<>>;

// The type identifiers the image encoder writes; made once, on first use.
const TypeIdentifierSet& encoderTypes();
// JPEG, HEIC, HEIF and AVIF: the output types that receive the lossy quality.
const TypeIdentifierSet& lossyTypes();
// Whether the output keeps the decoded image's alpha: never for JPEG, else when the image has a
// real alpha channel.
bool keepAlpha(const std::string& uti, graphics::AlphaInfo alphaInfo);
// Encodes one image; nothing when the encoder refuses. Never throws.
std::optional<imageio::Bytes> encodeImage(const graphics::Image& image, const std::string& uti,
                                          const imageio::Properties& properties);

}  // namespace tavrin::quickaction
