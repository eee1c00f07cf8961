// The conversion of one file: open, plan, decode the first frame, convert its pixels, carry the
// metadata over, encode (once more without metadata when the encoder refuses), write and log.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "platform/dispatch/dispatch.hpp"
#include "platform/imageio/error.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/imageio/jpeg_fit.hpp"
#include "platform/uttype/uttype.hpp"
#include "quickaction/engine.hpp"
#include "quickaction/memory_budget.hpp"
#include "quickaction/quick_action_log.hpp"

namespace tavrin::quickaction {
namespace {

constexpr std::string_view notAnImageReason = "not an image ImageIO can read.";
constexpr std::string_view notDecodedReason = "the image could not be decoded.";

// Keys that describe the old file's pixels and structure; the output describes its own.
constexpr std::string_view structuralKeys[] = {
    "PixelWidth", "PixelHeight", "Depth",    "HasAlpha",       "ColorModel",   "ProfileName",
    "IsIndexed",  "IsFloat",     "FileSize", "{FileContents}", "PrimaryImage", "ImageCount",
};

// Why a file that is no regular file is not converted; opening one could block or act.
std::string notARegularFileReason(mode_t mode) {
  const std::optional<std::string> kind = foundation::specialFileKind(mode);
  return kind ? "this is " + *kind + ", not an image file." : "this is not a regular file.";
}

// The selected file, opened once; it fails with the system's reason when it cannot be opened.
foundation::OpenedFile openSource(const Url& source, const std::string& fileName) {
  std::optional<foundation::OpenedFile> opened;
  try {
    opened.emplace(source.path());
  } catch (const foundation::Error& error) {
    throw TavrinQuickActionError(fileName, error.localizedDescription());
  }
  if (!opened->isRegular())
    throw TavrinQuickActionError(fileName, notARegularFileReason(opened->status().st_mode));
  return *std::move(opened);
}

// The entries of {PNG} that describe the old pixels; the rest is the file's text, which stays.
constexpr std::string_view pngPixelKeys[] = {
    "InterlaceType", "Gamma", "sRGBIntent", "Chromaticities", "DelayTime", "UnclampedDelayTime", "LoopCount",
    "FrameInfo",
};

// PNG text kept in an output of another type, in the Exif tag that means the same.
struct TextTag {
  std::string_view pngKey;
  std::string_view tiffKey;
};
constexpr TextTag pngTextInExif[] = {
    {"Description", "ImageDescription"}, {"Author", "Artist"}, {"Copyright", "Copyright"}, {"Software", "Software"},
};

// The {PNG} text of `properties` for an output of type `uti`: kept as text chunks in PNG, which
// also takes a JPEG comment as its Comment; elsewhere what Exif can say (description, artist,
// copyright, software) where the Exif does not say it already, and a JPEG output's comment.
void carryText(imageio::Properties& properties, const std::string& uti) {
  using imageio::keys::pngDictionary;
  imageio::Properties text;
  if (const imageio::Properties* png = properties.dictionary(pngDictionary)) {
    text = *png;
    for (std::string_view key : pngPixelKeys) text.erase(key);
  }
  properties.erase(pngDictionary);
  const imageio::Value* comment = properties.find(imageio::keys::comment);
  if (uti == uttype::Type::png().identifier()) {
    if (comment != nullptr && !text.contains("Comment")) text.set("Comment", *comment);
    properties.erase(imageio::keys::comment);
    if (!text.empty()) properties.set(std::string(pngDictionary), std::move(text));
    return;
  }
  if (text.empty()) return;
  imageio::Properties tiff;
  if (const imageio::Properties* existing = properties.dictionary(imageio::keys::tiffDictionary)) tiff = *existing;
  for (const TextTag& tag : pngTextInExif) {
    const imageio::Value* value = text.find(tag.pngKey);
    if (value != nullptr && value->isText() && !tiff.contains(tag.tiffKey)) tiff.set(std::string(tag.tiffKey), *value);
  }
  if (!tiff.empty()) properties.set(std::string(imageio::keys::tiffDictionary), std::move(tiff));
  const imageio::Value* pngComment = text.find("Comment");
  if (uti == uttype::Type::jpeg().identifier() && comment == nullptr && pngComment != nullptr)
    properties.set(std::string(imageio::keys::comment), *pngComment);
}

// Refuses a file with a block of metadata too large to read: carried without it, the file would
// lose it unsaid.
void refuseTooLargeMetadata(const imageio::Properties& properties, const std::string& fileName) {
  const imageio::Value* size = properties.find(imageio::keys::metadataTooLarge);
  if (size == nullptr || !size->isInteger()) return;
  char megabytes[32];
  std::snprintf(megabytes, sizeof megabytes, "%.1f", static_cast<double>(size->integer()) / 1e6);
  throw TavrinQuickActionError(fileName, std::string("the metadata is too large to carry (") + megabytes + " MB).");
}

// Says, in one line, what of a file's metadata its JPEG could not hold.
void logLeftOut(std::string_view kind, const std::vector<std::string>& leftOut, const std::string& fileName) {
  if (leftOut.empty()) return;
  std::string what;
  for (const std::string& item : leftOut) what += (what.empty() ? "" : ", ") + item;
  quickActionLog().write(log::Level::notice,
                         "%{public}s: %{public}s: left out of the JPEG, too large for its segment: %{public}s",
                         {std::string(kind), fileName, what});
}

}  // namespace

const TypeIdentifierSet& encoderTypes() {
  static dispatch::OnceFlag flag;
  static const TypeIdentifierSet* types = nullptr;
  dispatch::once(flag, [] {
    const auto& writable = imageio::writableTypes();
    types = new TypeIdentifierSet(writable.begin(), writable.end());
  });
  return *types;
}

const TypeIdentifierSet& lossyTypes() {
  static const TypeIdentifierSet types = {uttype::Type::jpeg().identifier(),
                                          uttype::Type::heic().identifier(),
                                          uttype::Type::heif().identifier(), "public.avif"};
  return types;
}

bool keepAlpha(const std::string& uti, graphics::AlphaInfo alphaInfo) {
  return uti != uttype::Type::jpeg().identifier() && graphics::hasRealAlpha(alphaInfo);
}

Plan TavrinQuickActionEngine::makePlan(const Url& source, std::string_view typeIdentifier,
                                       std::int64_t imageCount) const {
  const std::string fileName = source.lastPathComponent();
  const auto type = uttype::Type::fromIdentifier(typeIdentifier);
  const bool sourceIsJPEG = type && type->conformsTo(uttype::Type::jpeg());
  auto sibling = [&](std::string_view extension) {
    return source.deletingPathExtension().appendingPathExtension(extension);
  };
  if (kind.isJPEGKind()) {
    const std::string jpeg = uttype::Type::jpeg().identifier();
    if (!sourceIsJPEG) return Plan{sibling("jpg"), jpeg, false};
    if (imageCount > 1) {
      throw TavrinQuickActionError(fileName, "multi-frame images are not rewritten in place.");
    }
    return Plan{source, jpeg, true};
  }
  if (!encoderTypes().contains(typeIdentifier)) {
    return Plan{sibling("png"), uttype::Type::png().identifier(), false};
  }
  if (imageCount > 1) {
    throw TavrinQuickActionError(fileName, "animated or multi-frame images are not rewritten in place.");
  }
  return Plan{source, std::string(typeIdentifier), true};
}

imageio::Properties TavrinQuickActionEngine::destinationProperties(const imageio::ImageSource& source,
                                                                   const std::string& uti) const {
  imageio::Properties properties;
  try {
    properties = source.properties(0);
  } catch (const imageio::ImageIOError&) {
    // Unreadable metadata is no reason to fail: the image is written without it.
  }
  for (std::string_view key : structuralKeys) properties.erase(key);
  // Dropping the whole {PNG} dictionary would take the file's text with the old pixels' gamma.
  carryText(properties, uti);
  if (const imageio::Properties* exif = properties.dictionary(imageio::keys::exifDictionary)) {
    imageio::Properties copy = *exif;
    copy.erase(imageio::keys::exifColorSpace);
    properties.set(std::string(imageio::keys::exifDictionary), std::move(copy));
  }
  if (lossyTypes().contains(uti)) {
    properties.set(std::string(imageio::keys::lossyCompressionQuality), lossyQuality);
  }
  return properties;
}

std::optional<imageio::Bytes> encodeImage(const graphics::Image& image, const std::string& uti,
                                          const imageio::Properties& properties) {
  try {
    return imageio::encodeImage(image, uti, properties);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

imageio::Bytes TavrinQuickActionEngine::encodeWhole(const imageio::ImageSource& source, const Plan& plan,
                                                   const imageio::Properties& properties,
                                                   const std::string& fileName) const {
  std::optional<graphics::Image> decoded;
  try {
    decoded.emplace(source.createImage(0));
  } catch (const imageio::ImageIOError&) {
    throw TavrinQuickActionError(fileName, std::string(notDecodedReason));
  } catch (const std::bad_alloc&) {
    throw TavrinQuickActionError(fileName, std::string(notDecodedReason));
  }

  const graphics::Image converted =
      convertPixels(*decoded, keepAlpha(plan.uti, decoded->alphaInfo()), fileName);
  // The converted image is all the encoder needs.
  decoded.reset();

  std::optional<imageio::Bytes> encoded = encodeImage(converted, plan.uti, properties);
  if (!encoded) {
    imageio::Properties reduced;
    if (lossyTypes().contains(plan.uti)) {
      reduced.set(std::string(imageio::keys::lossyCompressionQuality), lossyQuality);
    }
    encoded = encodeImage(converted, plan.uti, reduced);
  }
  if (!encoded) throw TavrinQuickActionError(fileName, "the " + plan.uti + " writer failed.");
  return *std::move(encoded);
}

bool TavrinQuickActionEngine::writeInBands(const imageio::ImageSource& imageSource, const Plan& plan,
                                           const imageio::Properties& properties, OutputTarget& target) const {
  const foundation::ContentWriter content = [&](int fd) {
    imageio::FileSink sink(fd);
    try {
      encodeInBands(imageSource, plan, properties, sink);
    } catch (const std::system_error&) {
      throw;  // the new file could not be written: that is the file's error
    } catch (...) {
      // Decoding, converting or encoding failed: the whole-image way tries and says why.
      throw BandsUnavailable();
    }
  };
  try {
    writeOutput(content, plan, target);
    return true;
  } catch (const BandsUnavailable&) {
    return false;
  }
}

Outcome TavrinQuickActionEngine::convertFile(const Url& source) const {
  SelectedFiles alone;
  return convertFile(source, alone);
}

Outcome TavrinQuickActionEngine::convertFile(const Url& source, SelectedFiles& batch) const {
  const std::string fileName = source.lastPathComponent();
  // A sibling's folder is held from the start, as the source's own folder is.
  foundation::FileDescriptor siblingFolder = foundation::openFolder(source.deletingLastPathComponent().path());
  const int siblingFolderError = siblingFolder.get() < 0 ? errno : 0;
  const foundation::OpenedFile opened = openSource(source, fileName);
  OutputTarget target{source, opened, fileName, batch, std::move(siblingFolder), siblingFolderError, std::nullopt};
  std::optional<imageio::ImageSource> imageSource;
  std::size_t count = 0;
  try {
    imageSource.emplace(opened.descriptor(), fileName);
    count = imageSource->count();
  } catch (const imageio::ImageIOError&) {
    throw TavrinQuickActionError(fileName, std::string(notAnImageReason));
  }
  if (imageSource->typeIdentifier().empty() || count == 0) {
    throw TavrinQuickActionError(fileName, std::string(notAnImageReason));
  }

  const Plan plan = makePlan(source, imageSource->typeIdentifier(), static_cast<std::int64_t>(count));
  imageio::Properties properties = destinationProperties(*imageSource, plan.uti);
  refuseTooLargeMetadata(properties, fileName);
  if (plan.uti == uttype::Type::jpeg().identifier()) logLeftOut(kind.rawValue(), imageio::fitForJpeg(properties), fileName);
  // What cannot fit the memory budget is refused before anything is decoded.
  const std::optional<MemoryNeed> need = checkMemoryNeed(*imageSource, source, *this, plan);

  // Band by band, straight into the new file, where the formats allow it (less memory, decoding
  // beside converting); else whole.
  const bool written = bandsAvailable(*imageSource, plan, properties) &&
                       writeInBands(*imageSource, plan, properties, target);
  if (!written) {
    if (need) requireWithinBudget(need->whole, *need, fileName);
    const imageio::Bytes encoded = encodeWhole(*imageSource, plan, properties, fileName);
    imageSource.reset();
    writeOutput(encoded, plan, target);
  }

  quickActionLog().write(log::Level::info, "%{public}s: wrote %{public}s (%{public}s)",
                         {kind.rawValue(), plan.destination.lastPathComponent(),
                          plan.inPlace ? "in place" : "sibling"});
  return Outcome{source, plan.destination, plan.inPlace};
}

}  // namespace tavrin::quickaction
