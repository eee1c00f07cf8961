// Installed colour profiles: the stand-in for the desktop platform's profile iteration. The
// installed profiles are the ICC files in the freedesktop colour folders; each one is described by
// its ICC header and description tag, read through LittleCMS.
//
// No caching: every iteration reads the environment and the folders afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::colorsync {

// Keys of a profile's information.
namespace keys {
// Text: the profile's description, in the user's language when the profile has it; absent when
// the profile has no readable description tag.
inline constexpr std::string_view profileDescription = "ProfileDescription";
// FileURL: where the profile file is.
inline constexpr std::string_view profileURL = "ProfileURL";
// Text: the colour-space signature of the ICC header ("RGB ", "GRAY", "CMYK", "Lab ").
inline constexpr std::string_view profileColorSpace = "ProfileColorSpace";
// Text: the profile/device class signature ("mntr", "prtr", "link"); absent when the header names
// no class.
inline constexpr std::string_view profileClass = "ProfileClass";
}  // namespace keys

// The location of a profile file: its absolute local path, as found in its folder (links are not
// resolved).
struct FileURL {
  std::filesystem::path path;
  friend bool operator==(const FileURL&, const FileURL&) = default;
};

using ProfileInfoValue = std::variant<std::string, FileURL>;
using ProfileInfo = std::map<std::string, ProfileInfoValue, std::less<>>;

// Called once for each installed profile with its information and the caller's user data;
// returns true to go on with the next profile, false to end the iteration.
using ProfileIterateCallback = bool (*)(const ProfileInfo* info, void* userData);

// The folders searched for installed profiles, in the order in which they are reported:
// $XDG_DATA_HOME/icc, $XDG_DATA_HOME/color/icc (XDG_DATA_HOME defaults to ~/.local/share),
// ~/.color/icc, /var/lib/colord/icc, /var/lib/color/icc, then color/icc under each folder of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share). Relative entries in the variables are
// ignored, as the base-directory convention asks. Folders that do not exist are listed too.
std::vector<std::filesystem::path> installedProfileFolders();

// The information of one profile file: its URL, its colour-space signature, its class signature
// when the header names one, and its description when the profile has a readable description tag
// (empty text for a tag that holds no text). A signature is its four header bytes as text, trailing
// zero bytes dropped, so "RGB" stands for the bytes 'R' 'G' 'B' 0. nullopt when the file cannot be
// read or is no ICC profile that LittleCMS opens.
std::optional<ProfileInfo> profileInfo(const std::filesystem::path& file);

// Calls `callback` for each installed profile, synchronously on the calling thread, before it
// returns, until the callback returns false. Profiles are the files named *.icc or *.icm (in any
// letter case) in installedProfileFolders() and their subfolders, reported folder by folder in
// that order and, within a folder, in name order with each subfolder searched at its place. Files
// that profileInfo() refuses are skipped; a file reached twice (a folder listed twice, a link) is
// reported once. `seed`, when not null, receives a number that changes when a profile file is
// added, removed or modified; its value on entry is not used.
void iterateInstalledProfiles(ProfileIterateCallback callback, std::uint32_t* seed, void* userData);

}  // namespace tavrin::colorsync
