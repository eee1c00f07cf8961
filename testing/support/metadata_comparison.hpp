// Compares the metadata of two image files as exiftool reads them: every tag of the source must
// reach the output with its value, apart from the tags that describe the old file's structure and
// pixels and those the output's format has no place for.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::testing {

// One tag as `exiftool -a -G1 -s -n` prints it: "[IFD0] Make : Canon".
struct MetadataTag {
  std::string group;
  std::string name;
  std::string value;
  friend bool operator==(const MetadataTag&, const MetadataTag&) = default;
};

// The program of that name in a folder of $PATH, or an empty path.
std::filesystem::path programOnPath(std::string_view name);

// True when exiftool can be run here (tests that need it skip otherwise).
bool exiftoolAvailable();
// Runs exiftool with `arguments` (to write tags into a fixture, or read one); what it printed, or
// nothing when it is absent or fails.
std::optional<std::string> runExiftool(const std::vector<std::string>& arguments);

// Every tag exiftool reads from `file`, duplicates included; nothing when exiftool is absent or
// fails on the file.
std::optional<std::vector<MetadataTag>> readMetadataTags(const std::filesystem::path& file);
// The tags of several files from one run of exiftool, in the order of `files`; nothing when
// exiftool is absent or reports an error for any of them.
std::optional<std::vector<std::vector<MetadataTag>>> readMetadataTags(
    std::span<const std::filesystem::path> files);

// A source tag the output lost (`output` empty) or changed.
struct MetadataDifference {
  MetadataTag source;
  std::optional<std::string> output;  // the output's value of the same tag, when it has one
};

// The source's tags missing or changed in the output written as `outputType` (a type identifier:
// "public.jpeg", "public.png", "public.tiff", "public.heic", "public.avif", ...). Structural tags,
// those the output type cannot hold and the output's own substitutes (a JPEG comment kept as PNG
// text) are not differences.
std::vector<MetadataDifference> metadataDifferences(const std::vector<MetadataTag>& source,
                                                    const std::vector<MetadataTag>& output,
                                                    std::string_view outputType);

// The same for two files; nothing when exiftool is absent or cannot read either.
std::optional<std::vector<MetadataDifference>> compareMetadata(const std::filesystem::path& source,
                                                               const std::filesystem::path& output,
                                                               std::string_view outputType);

// One line per difference: "[IFD0] Make: 'Canon' became 'Nikon'" or "... was lost".
std::string describe(const std::vector<MetadataDifference>& differences);

}  // namespace tavrin::testing
