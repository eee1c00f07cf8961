/*
 * Finds exiftool on $PATH once, runs it over one or more files and turns its "[Group] Name :
 * value" lines into one tag list per file. It then checks a source file's tags against an
 * output's. A source tag is carried over when an unused output tag equals it, or when an unused
 * output tag stands for it through the substitute table. Structural tags, repeats with the same
 * value and tags the output type cannot hold are passed over. Each remaining tag becomes a
 * difference, with the output's value of the same group and name if there is one, and describe
 * turns the list into text.
 */
#include "testing/support/metadata_comparison.hpp"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <sstream>

#include "testing/support/process.hpp"

namespace tavrin::testing {

// Declared before the anonymous namespace so that exiftoolPath can call it; the definition comes
// after that namespace.
std::filesystem::path programOnPath(std::string_view name);

namespace {

// Searches $PATH on the first call only and keeps the answer for the rest of the process; an empty
// path means exiftool was not found.
const std::filesystem::path& exiftoolPath() {
  static const std::filesystem::path path = programOnPath("exiftool");
  return path;
}

// Drops leading spaces and trailing spaces and carriage returns, so "  Canon\r" becomes "Canon";
// text of spaces alone gives an empty string.
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  const auto last = text.find_last_not_of(" \r");
  return first == std::string_view::npos ? std::string()
                                         : std::string(text.substr(first, last - first + 1));
}

// A pattern for tag or group names: exact, or a prefix when it ends in '*'.
bool matches(std::string_view pattern, std::string_view name) {
  if (pattern == "*") return true;
  // The star is cut off and the rest is used as a prefix: "ICC*" matches "ICC_Profile" and "ICC"
  // itself, while "PNG" without a star matches only "PNG".
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return pattern == name;
}

// A tag fits a rule only when its group fits the group pattern and its name fits the name pattern.
struct Rule {
  std::string_view group;
  std::string_view name;
};

bool anyRule(std::span<const Rule> rules, const MetadataTag& tag) {
  return std::any_of(rules.begin(), rules.end(), [&](const Rule& rule) {
    return matches(rule.group, tag.group) && matches(rule.name, tag.name);
  });
}

// What describes the old file rather than the picture: exiftool's own and file-system facts, the
// colour profile (the conversion chooses the output's), the layout of the pixels and their
// encoding, thumbnails and previews of the old pixels, container boxes, and an editor's document
// state (Photoshop image resources, which the property vocabulary does not carry).
constexpr Rule structural[] = {
    {"ExifTool", "*"},
    {"System", "*"},
    {"Composite", "*"},
    {"ICC*", "*"},
    {"JFIF", "*"},
    {"JFXX", "*"},
    {"IFD1", "*"},
    {"MPF*", "*"},
    {"MPImage*", "*"},
    {"APP14", "*"},
    {"Ducky", "*"},
    {"Photoshop", "*"},
    {"Adobe", "*"},
    {"Track*", "*"},
    {"IFD2", "*"},
    {"IFD3", "*"},
    {"IFD4", "*"},
    {"IFD0", "PageNumber"},
    {"RIFF", "*"},
    {"QuickTime", "*"},
    {"Meta", "*"},
    {"PNG-pHYs", "*"},
    {"Trailer", "*"},
    {"PreviewIFD", "*"},
    {"SubIFD*", "*"},
    {"File", "*"},  // but for Comment, which is checked before these rules
    {"GIF", "*"},   // likewise
    {"PNG", "ImageWidth"},
    {"PNG", "ImageHeight"},
    {"PNG", "BitDepth"},
    {"PNG", "ColorType"},
    {"PNG", "Compression"},
    {"PNG", "Filter"},
    {"PNG", "Interlace"},
    {"PNG", "Gamma"},
    {"PNG", "SRGBRendering"},
    {"PNG", "WhitePoint*"},
    {"PNG", "Red*"},
    {"PNG", "Green*"},
    {"PNG", "Blue*"},
    {"PNG", "BackgroundColor"},
    {"PNG", "Transparency"},
    {"PNG", "Palette"},
    {"PNG", "SignificantBits"},
    {"PNG", "ProfileName"},
    {"PNG", "ModifyDate"},  // tIME: when the old pixels were last changed
    {"PNG", "Animation*"},
    {"PNG", "PixelsPerUnit*"},
    {"PNG", "PixelUnits"},
    {"IFD0", "ImageWidth"},
    {"IFD0", "ImageHeight"},
    {"IFD0", "BitsPerSample"},
    {"IFD0", "Compression"},
    {"IFD0", "PhotometricInterpretation"},
    {"IFD0", "StripOffsets"},
    {"IFD0", "StripByteCounts"},
    {"IFD0", "RowsPerStrip"},
    {"IFD0", "SamplesPerPixel"},
    {"IFD0", "PlanarConfiguration"},
    {"IFD0", "Predictor"},
    {"IFD0", "Tile*"},
    {"IFD0", "ExtraSamples"},
    {"IFD0", "SampleFormat"},
    {"IFD0", "YCbCr*"},
    {"IFD0", "ReferenceBlackWhite"},
    {"IFD0", "FillOrder"},
    {"IFD0", "SubfileType"},
    {"IFD0", "OldSubfileType"},
    {"IFD0", "ColorMap"},
    {"IFD0", "JPEGTables"},
    {"IFD0", "ThumbnailOffset"},
    {"IFD0", "ThumbnailLength"},
    {"IFD0", "PreviewImage*"},
    {"IFD0", "ICC_Profile"},
    {"IFD0", "SubIFD*"},
    // A raw file's calibration of its sensor data, which the developed pixels no longer need.
    {"IFD0", "DNG*"},
    {"IFD0", "BlackLevel*"},
    {"IFD0", "WhiteLevel"},
    {"IFD0", "TIFF-EPStandardID"},
    {"IFD0", "UniqueCameraModel"},
    {"IFD0", "ColorMatrix*"},
    {"IFD0", "CameraCalibration*"},
    {"IFD0", "ForwardMatrix*"},
    {"IFD0", "ReductionMatrix*"},
    {"IFD0", "CalibrationIlluminant*"},
    {"IFD0", "AsShot*"},
    {"IFD0", "Baseline*"},
    {"IFD0", "AnalogBalance"},
    {"IFD0", "ActiveArea"},
    {"IFD0", "DefaultCrop*"},
    {"IFD0", "DefaultScale"},
    {"IFD0", "BestQualityScale"},
    {"IFD0", "LinearResponseLimit"},
    {"IFD0", "LinearizationTable"},
    {"IFD0", "BayerGreenSplit"},
    {"IFD0", "ChromaBlurRadius"},
    {"IFD0", "AntiAliasStrength"},
    {"IFD0", "ShadowScale"},
    {"IFD0", "NoiseProfile"},
    {"IFD0", "OpcodeList*"},
    {"IFD0", "MakerNoteSafety"},
    {"IFD0", "CFA*"},
    {"IFD0", "InkSet"},
    {"IFD0", "MinSampleValue"},
    {"IFD0", "MaxSampleValue"},
    {"IFD0", "Transfer*"},
    {"IFD0", "WhitePoint"},
    {"IFD0", "PrimaryChromaticities"},
    {"ExifIFD", "ColorSpace"},
    {"ExifIFD", "ComponentsConfiguration"},
    {"ExifIFD", "CompressedBitsPerPixel"},
    {"ExifIFD", "Padding"},
    {"ExifIFD", "OffsetSchema"},
    {"IFD0", "Padding"},
    {"XMP-x", "XMPToolkit"},
};

// What an output of a type has no place for.
struct TypeLimit {
  std::string_view outputType;
  Rule tags;
};

// Only isHeld reads this table, and only after the exact and substitute matches have failed, so a
// listed tag is excused only when the output has neither the tag nor its substitute.
constexpr TypeLimit cannotHold[] = {
    // PNG text has no chunk of its own elsewhere; its substitutes are checked first.
    {"public.jpeg", {"PNG", "*"}},
    {"public.tiff", {"PNG", "*"}},
    {"public.heic", {"PNG", "*"}},
    {"public.heif", {"PNG", "*"}},
    {"public.avif", {"PNG", "*"}},
    // Only JPEG and PNG have a comment of their own.
    {"public.tiff", {"File", "Comment"}},
    {"public.heic", {"File", "Comment"}},
    {"public.heif", {"File", "Comment"}},
    {"public.avif", {"File", "Comment"}},
    {"public.tiff", {"GIF", "Comment"}},
    {"public.heic", {"GIF", "Comment"}},
    {"public.heif", {"GIF", "Comment"}},
    {"public.avif", {"GIF", "Comment"}},
    // HEIF has no place for IPTC.
    {"public.heic", {"IPTC", "*"}},
    {"public.heif", {"IPTC", "*"}},
    {"public.avif", {"IPTC", "*"}},
};

// A tag that stands for a source tag in an output that cannot hold the original.
struct Substitute {
  Rule source;
  Rule output;
};

// Each pair lets one output tag with the same value stand for a source tag: a [File] Comment
// written to a PNG may appear as [PNG] Comment, and a [PNG] Author written to a TIFF as [IFD0]
// Artist.
constexpr Substitute substitutes[] = {
    {{"File", "Comment"}, {"PNG", "Comment"}},
    {{"GIF", "Comment"}, {"PNG", "Comment"}},
    {{"GIF", "Comment"}, {"File", "Comment"}},
    {{"PNG", "Comment"}, {"File", "Comment"}},
    {{"PNG", "Description"}, {"IFD0", "ImageDescription"}},
    {{"PNG", "Author"}, {"IFD0", "Artist"}},
    {{"PNG", "Copyright"}, {"IFD0", "Copyright"}},
    {{"PNG", "Software"}, {"IFD0", "Software"}},
};

// True unless a limit names this exact output type and matches the tag; for "public.heic" no
// [IPTC] or [PNG] tag is held, while a type absent from the table, such as "public.png", holds
// every tag.
bool isHeld(std::string_view outputType, const MetadataTag& tag) {
  return std::none_of(std::begin(cannotHold), std::end(cannotHold), [&](const TypeLimit& limit) {
    return limit.outputType == outputType && matches(limit.tags.group, tag.group) &&
           matches(limit.tags.name, tag.name);
  });
}

// File and GIF comments are exempted first because the {"File", "*"} and {"GIF", "*"} rules would
// otherwise mark them structural.
bool isStructural(const MetadataTag& tag) {
  if ((tag.group == "File" || tag.group == "GIF") && tag.name == "Comment") return false;
  return anyRule(structural, tag);
}

}  // namespace

// Tries each colon-separated folder of $PATH in order and returns the first regular file of that
// name; empty entries are skipped, and with $PATH unset only /usr/bin is searched.
std::filesystem::path programOnPath(std::string_view name) {
  const char* pathVariable = std::getenv("PATH");
  std::istringstream folders(pathVariable != nullptr ? pathVariable : "/usr/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const auto candidate = std::filesystem::path(folder) / name;
    std::error_code ignored;
    if (!folder.empty() && std::filesystem::is_regular_file(candidate, ignored)) return candidate;
  }
  return {};
}

bool exiftoolAvailable() {
  return !exiftoolPath().empty();
}

// A non-zero exit status gives nothing, even when exiftool printed output.
std::optional<std::string> runExiftool(const std::vector<std::string>& arguments) {
  if (!exiftoolAvailable()) return std::nullopt;
  ProcessResult result = runProcess(exiftoolPath(), arguments);
  if (result.exitStatus != 0) return std::nullopt;
  return std::move(result.standardOutput);
}

std::optional<std::vector<std::vector<MetadataTag>>> readMetadataTags(
    std::span<const std::filesystem::path> files) {
  if (!exiftoolAvailable() || files.empty()) return std::nullopt;
  // -a keeps duplicate tags, -G1 prints the specific group in brackets, -s prints tag names, -n
  // prints values without conversion, and the doubled -q also silences warnings.
  std::vector<std::string> arguments = {"-a", "-G1", "-s", "-n", "-q", "-q"};
  for (const auto& file : files) arguments.push_back(file.string());
  const ProcessResult result = runProcess(exiftoolPath(), arguments);
  std::vector<std::vector<MetadataTag>> tags;
  std::istringstream lines(result.standardOutput);
  std::string line;
  while (std::getline(lines, line)) {
    // "[Group]   Name   : value"; each file's tags start with exiftool's version.
    if (!line.starts_with('[')) continue;
    // Lines with a '[' but without a closing bracket or a " : " after it are skipped; the
    // separator is searched for only after the group.
    const auto groupEnd = line.find(']');
    const auto separator = line.find(" : ", groupEnd == std::string::npos ? 0 : groupEnd);
    if (groupEnd == std::string::npos || separator == std::string::npos) continue;
    // For "[IFD0]   Make   : Canon", groupEnd is 5, the group is "IFD0", the name is the trimmed
    // text up to the separator, and the value is everything after " : ".
    MetadataTag tag{line.substr(1, groupEnd - 1),
                    trimmed(std::string_view(line).substr(groupEnd + 1, separator - groupEnd - 1)),
                    trimmed(std::string_view(line).substr(separator + 3))};
    // ExifToolVersion opens each file's list; a tag before any such line, or an Error tag for any
    // file, fails the whole read.
    if (tag.group == "ExifTool" && tag.name == "ExifToolVersion") tags.emplace_back();
    if (tags.empty()) return std::nullopt;
    if (tag.group == "ExifTool" && tag.name == "Error") return std::nullopt;
    tags.back().push_back(std::move(tag));
  }
  // A file exiftool printed nothing for would shift every later list onto the wrong file, so a
  // count that does not match gives nothing.
  if (tags.size() != files.size()) return std::nullopt;
  return tags;
}

std::optional<std::vector<MetadataTag>> readMetadataTags(const std::filesystem::path& file) {
  auto tags = readMetadataTags(std::span(&file, 1));
  if (!tags) return std::nullopt;
  return std::move(tags->front());
}

std::vector<MetadataDifference> metadataDifferences(const std::vector<MetadataTag>& source,
                                                    const std::vector<MetadataTag>& output,
                                                    std::string_view outputType) {
  // Marks output tags already matched, so each output tag answers for at most one source tag: two
  // source tags with the same name but different values need two output tags.
  std::vector<bool> used(output.size(), false);
  // Takes the first unused output tag that `accept` accepts.
  const auto take = [&](auto accept) {
    for (std::size_t i = 0; i < output.size(); ++i) {
      if (!used[i] && accept(output[i])) {
        used[i] = true;
        return true;
      }
    }
    return false;
  };
  std::vector<MetadataDifference> differences;
  for (std::size_t t = 0; t < source.size(); ++t) {
    const MetadataTag& tag = source[t];
    if (isStructural(tag)) continue;
    // A tag repeated with the same value says one thing (a non-repeatable IPTC dataset written
    // twice, say); once in the output is enough.
    if (std::find(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(t), tag) !=
        source.begin() + static_cast<std::ptrdiff_t>(t))
      continue;
    // An exact match is tried before any substitute, so a tag kept as itself does not use up
    // another tag's substitute.
    if (take([&](const MetadataTag& out) { return out == tag; })) continue;
    // A substitute must carry the same value: [PNG] Author "A" kept as [IFD0] Artist "A" counts,
    // but kept as [IFD0] Artist "B" it does not.
    const bool substituted = take([&](const MetadataTag& out) {
      return out.value == tag.value &&
             std::any_of(std::begin(substitutes), std::end(substitutes), [&](const Substitute& s) {
               return matches(s.source.group, tag.group) && matches(s.source.name, tag.name) &&
                      matches(s.output.group, out.group) && matches(s.output.name, out.name);
             });
    });
    // The output type is consulted only now, so a tag the type cannot hold is dropped without a
    // report.
    if (substituted || !isHeld(outputType, tag)) continue;
    MetadataDifference difference{tag, std::nullopt};
    // The reported value comes from the first output tag of the same group and name, even one
    // already matched; with none, `output` stays empty and describe reports the tag as lost.
    for (const MetadataTag& out : output) {
      if (out.group == tag.group && out.name == tag.name) {
        difference.output = out.value;
        break;
      }
    }
    differences.push_back(std::move(difference));
  }
  return differences;
}

std::optional<std::vector<MetadataDifference>> compareMetadata(const std::filesystem::path& source,
                                                               const std::filesystem::path& output,
                                                               std::string_view outputType) {
  // Both files go to one exiftool run in this order, so list 0 is the source's and list 1 the
  // output's.
  const std::filesystem::path files[] = {source, output};
  const auto tags = readMetadataTags(files);
  if (!tags) return std::nullopt;
  return metadataDifferences((*tags)[0], (*tags)[1], outputType);
}

// Each value is cut to 120 bytes to keep the test log short; an empty list gives an empty string.
std::string describe(const std::vector<MetadataDifference>& differences) {
  std::string text;
  for (const MetadataDifference& difference : differences) {
    text +=
        "[" + difference.source.group + "] " + difference.source.name + ": '" +
        difference.source.value.substr(0, 120) + "'" +
        (difference.output ? " became '" + difference.output->substr(0, 120) + "'" : " was lost") +
        "\n";
  }
  return text;
}

}  // namespace tavrin::testing
