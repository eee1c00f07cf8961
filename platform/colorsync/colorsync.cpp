/*
 * Finds the ICC profiles installed under the user's and the system's data folders and reports what
 * each one declares. installedProfileFolders builds the search list from HOME, XDG_DATA_HOME and
 * XDG_DATA_DIRS. iterateInstalledProfiles runs a Walk over that list: it visits folders depth
 * first in sorted name order, skips any folder or file already seen by device and inode, and
 * passes each openable .icc or .icm file's profileInfo to the callback until the callback returns
 * false. profileInfo opens the file with LittleCMS and records its URL, color space, class and
 * description; the description is decoded from the raw tag bytes by tagText. As it goes, Walk
 * folds each visited file's path, size and modification time into an FNV-1a fingerprint, which is
 * handed back through the seed pointer.
 */
#include "platform/colorsync/colorsync.hpp"

#include <dirent.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <set>
#include <span>
#include <utility>

#include "platform/graphics/lcms.hpp"

namespace tavrin::colorsync {
namespace {

namespace fs = std::filesystem;

// An unset variable and one set to the empty string both give an empty view, so callers treat them
// alike.
std::string_view environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

// An absolute folder from a variable of the base-directory convention; empty when the variable
// is unset, empty or relative.
fs::path absoluteFolder(std::string_view value) {
  if (value.empty() || value.front() != '/') return {};
  return fs::path(value);
}

// The signature's four bytes, big-endian as in the header, with trailing zero bytes dropped; each
// byte is taken as Latin-1 so that the text is always valid UTF-8.
std::string signatureText(std::uint32_t signature) {
  // Example: 0x41420000 gives the bytes 41 42 00 00, which are trimmed to length 2 and give "AB".
  // Only trailing zeros are dropped; a zero byte inside the signature is kept.
  std::array<unsigned char, 4> bytes{
      static_cast<unsigned char>(signature >> 24), static_cast<unsigned char>(signature >> 16),
      static_cast<unsigned char>(signature >> 8), static_cast<unsigned char>(signature)};
  std::size_t length = bytes.size();
  while (length > 0 && bytes[length - 1] == 0) --length;
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] < 0x80) {
      text.push_back(static_cast<char>(bytes[i]));
    } else {
      // Bytes from 0x80 up take two UTF-8 bytes, e.g. 0xE9 becomes 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (bytes[i] >> 6)));
      text.push_back(static_cast<char>(0x80 | (bytes[i] & 0x3F)));
    }
  }
  return text;
}

void appendUtf8(std::string& out, char32_t c) {
  // Values above U+10FFFF and lone surrogate values are encoded as U+FFFD, so no invalid scalar
  // value is written.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Four-byte form, e.g. U+1F600 becomes F0 9F 98 80.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The ISO 639 language and ISO 3166 country of the user's messages ("de_AT.UTF-8" gives "de",
// "AT"); English (US) when they are not set or not two-letter codes.
std::pair<std::string, std::string> messageLanguage() {
  std::string_view name;
  // The first non-empty variable wins, in POSIX precedence order.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    name = environment(variable);
    if (!name.empty()) break;
  }
  // Cuts off the codeset and modifier, e.g. "sr_RS@latin" becomes "sr_RS"; when neither is
  // present, find gives npos and the whole name is kept.
  name = name.substr(0, name.find_first_of(".@"));
  const auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // "C" fails on length and "POSIX" fails because its third character is not '_', so both fall
  // back to English (US).
  if (name.size() < 2 || !isLetter(name[0]) || !isLetter(name[1]) ||
      (name.size() > 2 && name[2] != '_')) {
    return {"en", "US"};
  }
  std::string country;
  // A country is taken only from the exact "ll_CC" form. Otherwise it stays empty, which never
  // equals a record's two-character country, so the best possible match is language only.
  if (name.size() == 5 && isLetter(name[3]) && isLetter(name[4])) country = name.substr(3, 2);
  return {std::string(name.substr(0, 2)), country};
}

// The caller must keep offset + 4 within the span; span indexing does not check bounds.
std::uint32_t bigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// Text up to the first zero character.
std::string latin1Text(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    if (byte == 0) break;
    appendUtf8(text, byte);
  }
  return text;
}

std::string utf16Text(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Big-endian UTF-16. An odd trailing byte is ignored.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    char32_t unit = static_cast<char32_t>((bytes[i] << 8) | bytes[i + 1]);
    if (unit == 0) break;
    // A surrogate pair is combined, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    // A high surrogate without a following low one is passed on as is and becomes U+FFFD.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const auto low = static_cast<char32_t>((bytes[i + 2] << 8) | bytes[i + 3]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    appendUtf8(text, unit);
  }
  return text;
}

// The text of a description tag's bytes, in any of the three types ICC allows for it; nullopt when
// the bytes are damaged. Multi-localized text picks the user's language and country, else the
// language, else the first record (LittleCMS's rule). The v2 description type gives its Unicode
// text when it has one, else its ASCII text.
std::optional<std::string> tagText(std::span<const std::uint8_t> tag) {
  if (tag.size() < 8) return std::nullopt;
  const std::uint32_t type = bigEndian32(tag, 0);
  if (type == cmsSigMultiLocalizedUnicodeType) {
    if (tag.size() < 16) return std::nullopt;
    const std::uint32_t count = bigEndian32(tag, 8);
    const std::uint32_t recordSize = bigEndian32(tag, 12);
    // Dividing rather than multiplying keeps count * recordSize from overflowing. Every record
    // then lies inside the tag, and a recordSize of at least 12 keeps each record's language,
    // country, length and offset fields in bounds.
    if (recordSize < 12 || count > (tag.size() - 16) / recordSize) return std::nullopt;
    if (count == 0) return std::string();
    const auto [language, country] = messageLanguage();
    std::size_t best = 0;
    int bestScore = -1;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t record = 16 + i * recordSize;
      const std::string recordLanguage(reinterpret_cast<const char*>(&tag[record]), 2);
      const std::string recordCountry(reinterpret_cast<const char*>(&tag[record + 2]), 2);
      // Scores are 2 for language and country, 1 for language alone, 0 otherwise. Because only a
      // strictly higher score replaces the best record, the first record wins ties. Example: for a
      // de_AT user, records en_US, de_DE choose de_DE.
      const int score = recordLanguage != language ? 0 : recordCountry == country ? 2 : 1;
      if (score > bestScore) {
        best = record;
        bestScore = score;
      }
      if (score == 2) break;
    }
    const std::uint32_t length = bigEndian32(tag, best + 4);
    const std::uint32_t offset = bigEndian32(tag, best + 8);
    // The offset is counted from the start of the tag. The length is checked by subtraction, so
    // the test itself cannot overflow.
    if (offset > tag.size() || length > tag.size() - offset) return std::nullopt;
    return utf16Text(tag.subspan(offset, length));
  }
  if (type == cmsSigTextDescriptionType) {
    if (tag.size() < 12) return std::nullopt;
    const std::uint32_t asciiCount = bigEndian32(tag, 8);
    if (asciiCount > tag.size() - 12) return std::nullopt;
    std::string text = latin1Text(tag.subspan(12, asciiCount));
    const std::size_t unicode = 12 + std::size_t{asciiCount};
    // The ASCII part is followed by a 4-byte Unicode language code, a 4-byte count of UTF-16
    // units, and then the units themselves, hence count * 2 bytes.
    if (tag.size() >= unicode + 8) {
      const std::uint32_t unicodeCount = bigEndian32(tag, unicode + 4);
      if (unicodeCount <= (tag.size() - unicode - 8) / 2) {
        std::string unicodeText =
            utf16Text(tag.subspan(unicode + 8, std::size_t{unicodeCount} * 2));
        if (!unicodeText.empty()) text = std::move(unicodeText);
      }
    }
    return text;
  }
  // A plain text tag is every byte after its 8-byte header, up to the first zero.
  if (type == cmsSigTextType) return latin1Text(tag.subspan(8));
  return std::nullopt;
}

// The profile's description; nullopt when the tag is missing or cannot be read. The tag is read
// raw: LittleCMS's own wide-text reading garbles text outside the Basic Multilingual Plane.
std::optional<std::string> description(cmsHPROFILE profile) {
  constexpr cmsUInt32Number largestTag = 1 << 20;
  // With a null buffer, cmsReadRawTag gives the tag's size; the 1 MiB cap bounds the allocation
  // that follows.
  const cmsUInt32Number size = cmsReadRawTag(profile, cmsSigProfileDescriptionTag, nullptr, 0);
  if (size == 0 || size > largestTag) return std::nullopt;
  std::vector<std::uint8_t> tag(size);
  if (cmsReadRawTag(profile, cmsSigProfileDescriptionTag, tag.data(), size) != size)
    return std::nullopt;
  return tagText(tag);
}

bool hasProfileExtension(const std::string& name) {
  // Compares the last four characters without regard to ASCII case, so "PROFILE.ICM" matches; a
  // name of exactly ".icc" matches too.
  if (name.size() < 4) return false;
  std::string extension = name.substr(name.size() - 4);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return extension == ".icc" || extension == ".icm";
}

// FNV-1a over the bytes of each value.
void mix(std::uint32_t& hash, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    hash ^= bytes[i];
    // This is the 32-bit FNV prime; the offset basis is the starting value of fingerprint_.
    hash *= 16777619u;
  }
}

// One iteration: walks the folders depth first in name order and reports each profile once.
class Walk {
 public:
  Walk(ProfileIterateCallback callback, void* userData)
      : callback_(callback), userData_(userData) {}

  // Returns false once the callback has asked to stop.
  bool folder(const fs::path& path) {
    struct stat status {};
    // A path that is missing or is not a folder is skipped, and the walk goes on.
    if (::stat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return true;
    // A folder reached again (listed twice, or a link back up the tree) is not searched again.
    if (!folders_.emplace(status.st_dev, status.st_ino).second) return true;
    for (const std::string& name : sortedNames(path)) {
      const fs::path entry = path / name;
      struct stat entryStatus {};
      // stat follows symbolic links, so linked folders and files are entered; the folders_ set
      // stops any loop this could cause.
      if (::stat(entry.c_str(), &entryStatus) != 0) continue;
      if (S_ISDIR(entryStatus.st_mode)) {
        if (!folder(entry)) return false;
      } else if (S_ISREG(entryStatus.st_mode) && hasProfileExtension(name)) {
        if (!file(entry, entryStatus)) return false;
      }
    }
    return true;
  }

  std::uint32_t fingerprint() const { return fingerprint_; }

 private:
  // std::sort on the strings gives byte order, so the visiting order does not depend on readdir.
  // An unopenable folder yields no names.
  static std::vector<std::string> sortedNames(const fs::path& path) {
    std::vector<std::string> names;
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = ::readdir(folder)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
  }

  bool file(const fs::path& path, const struct stat& status) {
    // A file reached a second time, through a link or a repeated folder, is neither fingerprinted
    // nor reported again.
    if (!files_.emplace(status.st_dev, status.st_ino).second) return true;
    const std::string& text = path.native();
    // The terminating zero is included so that paths stay distinct once concatenated: "ab" then
    // "c" hashes differently from "a" then "bc".
    mix(fingerprint_, text.data(), text.size() + 1);
    mix(fingerprint_, &status.st_size, sizeof status.st_size);
    mix(fingerprint_, &status.st_mtim.tv_sec, sizeof status.st_mtim.tv_sec);
    mix(fingerprint_, &status.st_mtim.tv_nsec, sizeof status.st_mtim.tv_nsec);
    const std::optional<ProfileInfo> info = profileInfo(path);
    // Files LittleCMS cannot open still change the fingerprint but are not reported.
    if (!info) return true;
    return callback_(&*info, userData_);
  }

  ProfileIterateCallback callback_;
  void* userData_;
  std::set<std::pair<dev_t, ino_t>> folders_;
  std::set<std::pair<dev_t, ino_t>> files_;
  std::uint32_t fingerprint_ = 2166136261u;
};

}  // namespace

std::vector<fs::path> installedProfileFolders() {
  const fs::path home = absoluteFolder(environment("HOME"));
  fs::path dataHome = absoluteFolder(environment("XDG_DATA_HOME"));
  // With XDG_DATA_HOME unset or relative, the default is $HOME/.local/share; with no usable HOME
  // either, the user folders are left out.
  if (dataHome.empty() && !home.empty()) dataHome = home / ".local/share";

  std::vector<fs::path> folders;
  if (!dataHome.empty()) {
    folders.push_back(dataHome / "icc");
    folders.push_back(dataHome / "color/icc");
  }
  if (!home.empty()) folders.push_back(home / ".color/icc");
  folders.emplace_back("/var/lib/colord/icc");
  folders.emplace_back("/var/lib/color/icc");

  std::string_view dataDirs = environment("XDG_DATA_DIRS");
  // Unset or empty falls back to the base-directory default.
  if (dataDirs.empty()) dataDirs = "/usr/local/share:/usr/share";
  while (true) {
    const std::size_t colon = dataDirs.find(':');
    // substr(0, npos) takes the rest of the string, so the last entry is handled. Empty or
    // relative entries, such as the piece between "::", are skipped.
    const fs::path folder = absoluteFolder(dataDirs.substr(0, colon));
    if (!folder.empty()) folders.push_back(folder / "color/icc");
    if (colon == std::string_view::npos) break;
    dataDirs.remove_prefix(colon + 1);
  }
  return folders;
}

std::optional<ProfileInfo> profileInfo(const fs::path& file) {
  const auto context = graphics::lcms::makeContext();
  if (!context) return std::nullopt;
  const graphics::lcms::Profile profile(
      cmsOpenProfileFromFileTHR(context.get(), file.c_str(), "r"));
  if (!profile) return std::nullopt;

  ProfileInfo info;
  std::error_code ignored;
  // A relative path is made absolute against the current directory. If that fails, the error is
  // ignored and the URL holds an empty path.
  info.emplace(keys::profileURL, FileURL{file.is_absolute() ? file : fs::absolute(file, ignored)});
  info.emplace(keys::profileColorSpace, signatureText(graphics::lcms::colorSpaceSignature(profile.get())));
  const std::string profileClass = signatureText(graphics::lcms::deviceClassSignature(profile.get()));
  // The class is left out when its signature is all zeros, whereas the color space is always
  // recorded, even as empty text.
  if (!profileClass.empty()) info.emplace(keys::profileClass, profileClass);
  if (auto text = description(profile.get()))
    info.emplace(keys::profileDescription, std::move(*text));
  return info;
}

void iterateInstalledProfiles(ProfileIterateCallback callback, std::uint32_t* seed,
                              void* userData) {
  Walk walk(callback, userData);
  // With a null callback nothing is walked, and the seed receives the FNV offset basis. Once the
  // callback stops the walk, the fingerprint covers only the files visited up to then.
  if (callback != nullptr) {
    for (const fs::path& folder : installedProfileFolders()) {
      if (!walk.folder(folder)) break;
    }
  }
  if (seed != nullptr) *seed = walk.fingerprint();
}

}  // namespace tavrin::colorsync
