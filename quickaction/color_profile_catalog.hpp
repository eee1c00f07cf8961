// The colour profiles that the colour-profile panel offers as conversion targets: the eight
// standard spaces that the platform builds in, and the RGB and gray profiles installed on the
// system. The catalog keeps no state: every call builds its list anew from the platform.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/colorsync/colorsync.hpp"
#include "platform/foundation/url.hpp"
#include "platform/graphics/color_space.hpp"

namespace tavrin::quickaction {

// One offered profile: the name shown to the user and its colour space. A value record, copied
// freely and never changed once made; copies share the colour space. It has no equality of its
// own: users match profiles by name.
struct TavrinColorProfile {
  // Throws std::invalid_argument when `colorSpace` is null: a profile always has a usable space.
  TavrinColorProfile(std::string displayName, graphics::ColorSpacePtr colorSpace);

  // The standard profile's display name, or the installed profile's description exactly as
  // reported (case and spacing kept; possibly empty).
  std::string name;
  // Never null.
  graphics::ColorSpacePtr space;
};

class TavrinColorProfileCatalog {
 public:
  TavrinColorProfileCatalog() = delete;

  // The standard profiles, in table order, each present only when the platform can make its
  // colour space: sRGB IEC61966-2.1, Display P3, Adobe RGB (1998), ProPhoto RGB (ROMM),
  // Rec. 2020 (ITU-R BT.2020), DCI-P3, Linear sRGB, Generic Gray Gamma 2.2.
  static std::vector<TavrinColorProfile> standardProfiles();

  // The installed RGB and gray profiles, ascending by description (compared without regard to
  // case under the user's locale; ties keep the order the platform reported), no two whose
  // lower-cased names are canonically equivalent. Never fails: a profile that cannot be used is
  // left out. Does not compare with the standard profiles; that is the panel's job.
  static std::vector<TavrinColorProfile> installed();
};

// What the iteration records for one installed profile.
struct FoundProfile {
  std::string description;
  foundation::Url location;
  // The colour-space signature, "|" and the class signature ("RGB |mntr"); the class part is empty
  // when the profile names no class.
  std::string key;
};

// Where the iteration's callback records the profiles, in the order they are reported. Owned by
// installed() for the length of one call; the callback only borrows it through its user data.
struct Box {
  std::vector<FoundProfile> found;
};

// The iteration's callback: appends the profile to the Box that `userData` points to, when the
// information holds a text description, a file URL and a text colour-space signature. Null
// information or user data records nothing. Always returns true: the iteration goes on.
bool collectInstalledProfile(const colorsync::ProfileInfo* info, void* userData);

// The entries stably sorted ascending by description, compared without regard to case under the
// user's current locale. Only the description takes part.
std::vector<FoundProfile> sortFoundProfiles(std::vector<FoundProfile> found);

// The steps of the catalog with the platform passed in, so that they can be exercised on their
// own; the catalog calls them with the real platform.

using NamedSpaceMaker = std::function<graphics::ColorSpacePtr(std::string_view platformName)>;
// The standard table, made with `makeSpace`; rows whose space it cannot make are left out.
std::vector<TavrinColorProfile> standardProfiles(const NamedSpaceMaker& makeSpace);

using ProfileReader =
    std::function<std::optional<std::vector<std::uint8_t>>(const foundation::Url&)>;
// Larger than any real colour profile (the largest printer and device-link profiles take tens of
// megabytes): a file over it in a profile folder is not read.
inline constexpr std::uintmax_t largestProfileFile = std::uintmax_t{128} << 20;
// The whole regular file at a URL, sized first and read in bulk, or nullopt when it cannot be read
// or is larger than largestProfileFile (which one log line says).
std::optional<std::vector<std::uint8_t>> readWholeFile(const foundation::Url& url);
// The chain of tests on sorted entries, cheapest first: the signatures, then the taken names,
// then (through `read`) the file, its colour space and the space's model. Files are read only for
// entries that pass the text tests.
std::vector<TavrinColorProfile> acceptFoundProfiles(const std::vector<FoundProfile>& sorted,
                                                    const ProfileReader& read);

}  // namespace tavrin::quickaction
