/*
 * Builds the two lists of colour profiles the catalog offers, keeping nothing between calls.
 * Standard profiles come from a fixed table through a space maker, and only rows whose space it
 * can make are kept. Installed profiles take three steps: the platform iteration calls
 * collectInstalledProfile, which fills a Box; sortFoundProfiles stably sorts the entries by
 * description without regard to case; acceptFoundProfiles then filters them. For each entry that
 * passes the text tests, it reads the file with the reader and keeps the first RGB or monochrome
 * space per lower-cased name.
 */
#include "quickaction/color_profile_catalog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <variant>

#include "platform/foundation/text.hpp"
#include "quickaction/quick_action_log.hpp"

namespace tavrin::quickaction {
namespace {

struct StandardRow {
  const char* name;
  std::string_view platformName;
};

// The table's order is the order standardProfiles returns; `name` is shown to the user, and
// `platformName` is what the space maker receives.
constexpr std::array<StandardRow, 8> standardTable{{
    {"sRGB IEC61966-2.1", graphics::names::sRGB},
    {"Display P3", graphics::names::displayP3},
    {"Adobe RGB (1998)", graphics::names::adobeRGB1998},
    {"ProPhoto RGB (ROMM)", graphics::names::rommRGB},
    {"Rec. 2020 (ITU-R BT.2020)", graphics::names::itur2020},
    {"DCI-P3", graphics::names::dciP3},
    {"Linear sRGB", graphics::names::linearSRGB},
    {"Generic Gray Gamma 2.2", graphics::names::genericGrayGamma2_2},
}};

// Null when the key is absent or holds a value of another alternative type, so callers treat a
// wrongly typed field as a missing one.
template <typename T>
const T* valueOf(const colorsync::ProfileInfo& info, std::string_view key) {
  const auto found = info.find(key);
  return found == info.end() ? nullptr : std::get_if<T>(&found->second);
}

// The first two pieces of the key split at every "|"; the second is empty when there is none.
std::pair<std::string_view, std::string_view> signatures(std::string_view key) {
  // For example, "RGB |mntr" gives {"RGB ", "mntr"}, "GRAY" gives {"GRAY", ""}, and "RGB |mntr|x"
  // still gives "mntr" as the second piece.
  const std::size_t bar = key.find('|');
  if (bar == std::string_view::npos) return {key, {}};
  const std::string_view rest = key.substr(bar + 1);
  return {key.substr(0, bar), rest.substr(0, rest.find('|'))};
}

bool keptColorSpace(std::string_view signature) {
  // Exact comparison, so the trailing space of the four-character "RGB " signature must be
  // present.
  return signature == "RGB " || signature == "GRAY";
}

bool leftOutClass(std::string_view signature) {
  // An empty class signature matches none of these, so a profile that names no class is kept.
  return signature == "link" || signature == "abst" || signature == "nmcl";
}

}  // namespace

TavrinColorProfile::TavrinColorProfile(std::string displayName, graphics::ColorSpacePtr colorSpace)
    : name(std::move(displayName)), space(std::move(colorSpace)) {
  if (!space) throw std::invalid_argument("a colour profile needs a colour space");
}

std::vector<TavrinColorProfile> standardProfiles(const NamedSpaceMaker& makeSpace) {
  std::vector<TavrinColorProfile> profiles;
  for (const StandardRow& row : standardTable) {
    // A null space from the maker drops the row without a log line.
    if (graphics::ColorSpacePtr space = makeSpace(row.platformName)) {
      profiles.emplace_back(row.name, std::move(space));
    }
  }
  return profiles;
}

std::vector<TavrinColorProfile> TavrinColorProfileCatalog::standardProfiles() {
  return quickaction::standardProfiles(&graphics::ColorSpace::named);
}

bool collectInstalledProfile(const colorsync::ProfileInfo* info, void* userData) {
  // Returning true even for skipped records keeps the iteration going over the remaining profiles.
  if (info == nullptr || userData == nullptr) return true;
  const auto* description = valueOf<std::string>(*info, colorsync::keys::profileDescription);
  const auto* location = valueOf<colorsync::FileURL>(*info, colorsync::keys::profileURL);
  const auto* colorSpace = valueOf<std::string>(*info, colorsync::keys::profileColorSpace);
  if (description == nullptr || location == nullptr || colorSpace == nullptr) return true;
  const auto* profileClass = valueOf<std::string>(*info, colorsync::keys::profileClass);
  auto* box = static_cast<Box*>(userData);
  box->found.push_back(
      {*description, foundation::Url::fileURL(location->path),
       *colorSpace + "|" + (profileClass != nullptr ? *profileClass : std::string())});
  return true;
}

std::vector<FoundProfile> sortFoundProfiles(std::vector<FoundProfile> found) {
  const foundation::CaseInsensitiveCollator collator;
  // The comparator is true only for orderedAscending, so descriptions that compare equal keep the
  // order the platform reported.
  std::stable_sort(found.begin(), found.end(),
                   [&collator](const FoundProfile& a, const FoundProfile& b) {
                     return collator.compare(a.description, b.description) ==
                            foundation::ComparisonResult::orderedAscending;
                   });
  return found;
}

std::optional<std::vector<std::uint8_t>> readWholeFile(const foundation::Url& url) {
  if (!url.isFileURL()) return std::nullopt;
  // Non-blocking, so that a FIFO put in the file's place cannot stall the panel.
  const int fd = ::open(url.path().c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor on every return path after a successful open.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat status {};
  // Directories, FIFOs and other non-regular files are refused before their size is trusted.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uintmax_t>(status.st_size);
  // The limit is 128 << 20 = 134217728 bytes; a 200000000-byte file is skipped and logged at
  // notice level.
  if (size > largestProfileFile) {
    const std::string path = url.path(), bytes = std::to_string(size);
    quickActionLog().write(log::Level::notice, "colour profile %{public}s skipped: %{public}s bytes, more than a profile holds",
                           {path, bytes});
    return std::nullopt;
  }
  // The size read first and the bytes in a few large reads; a file that shrinks meanwhile gives
  // what it still holds.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    // A read interrupted by a signal is retried; any other read error discards the whole file.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  // Trims the unread tail when the file ended before its recorded size.
  bytes.resize(done);
  return bytes;
}

std::vector<TavrinColorProfile> acceptFoundProfiles(const std::vector<FoundProfile>& sorted,
                                                    const ProfileReader& read) {
  std::vector<TavrinColorProfile> profiles;
  std::unordered_set<std::string> takenNames;
  for (const FoundProfile& entry : sorted) {
    const auto [colorSpace, profileClass] = signatures(entry.key);
    // The signature tests come first, so entries that fail them never have their files read.
    if (!keptColorSpace(colorSpace) || leftOutClass(profileClass)) continue;
    std::string name = foundation::lowercasedKey(entry.description);
    // The name is recorded only after a space has been accepted, so an entry whose file fails does
    // not block a later entry with the same name.
    if (takenNames.contains(name)) continue;

    graphics::ColorSpacePtr space;
    {
      const std::optional<std::vector<std::uint8_t>> bytes = read(entry.location);
      if (!bytes) continue;
      space = graphics::ColorSpace::fromIccData(*bytes);
    }  // the file's bytes go here, whether or not they made a space
    if (!space) continue;
    // A file whose key passed can still build a space of another model; that model is checked
    // again here.
    if (space->model() != graphics::ColorModel::rgb &&
        space->model() != graphics::ColorModel::monochrome)
      continue;

    takenNames.insert(std::move(name));
    profiles.emplace_back(entry.description, std::move(space));
  }
  return profiles;
}

std::vector<TavrinColorProfile> TavrinColorProfileCatalog::installed() {
  Box box;
  std::uint32_t seed = 0;
  colorsync::iterateInstalledProfiles(&collectInstalledProfile, &seed, &box);
  // The found entries are copied into the sort, which returns them reordered for filtering.
  return acceptFoundProfiles(sortFoundProfiles(box.found), &readWholeFile);
}

}  // namespace tavrin::quickaction
