// Image properties: the stand-in for the desktop platform's image property dictionaries. A tree
// of values (integer, real, text, flag, list, dictionary) keyed by text, in the property
// vocabulary the application code already uses ("PixelWidth", "{Exif}", ...).
//
// Vocabulary (read by ImageSource::properties, written back by encodeImage):
//   top level   PixelWidth, PixelHeight (integers), Depth (bits per component), HasAlpha (flag),
//               ColorModel ("Gray", "RGB", "CMYK", "Lab"), ProfileName (the ICC description),
//               Orientation (1-8), DPIWidth, DPIHeight (reals), IsIndexed, IsFloat (flags),
//               XMP (the XMP packet as text), LossyCompressionQuality (0..1, encoder only),
//               Comment (a JPEG's comment segment, its bytes as they are),
//               {ExtendedXMP} (a JPEG's extended XMP: GUID, Packet; merged into the XMP packet
//               of outputs other than JPEG)
//   {TIFF}      the main image's Exif IFD0 tags by their Exif names (Make, Model, Orientation, ...)
//   {Exif}      the Exif sub-IFD tags (ExposureTime, DateTimeOriginal, ColorSpace, ...)
//   {GPS}       the GPS IFD tags, named without their "GPS" prefix (Latitude, LatitudeRef, ...)
//   {ExifInterop} the Exif interoperability IFD (InteroperabilityIndex, ...)
//   {IPTC}      IPTC datasets of the envelope and application records by name (CharacterSet,
//               RecordVersion, Caption, Byline, Keywords, ...; a dataset without a name as
//               "Application2.0x00NN"), their bytes as they are; repeated datasets are lists
//   {JFIF}      JPEG: JFIFVersion (list), DensityUnit, XDensity, YDensity, IsProgressive
//   {PNG}       PNG: InterlaceType, Gamma, sRGBIntent (the old pixels), and the text chunks by
//               keyword without spaces (Title, Author, Description, Comment, Copyright,
//               CreationTime, Software, ...)
// Exif values are integers, reals (rationals), texts, or lists of them; undefined-type tags
// (MakerNote, UserComment, ...) are byte strings, held as the bytes themselves.
//   MetadataTooLarge  the size in bytes of a metadata block over metadataBound, read in place of
//               it: such metadata is not carried, and the file is refused.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrin::imageio {

class Value;
using List = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// No single block of metadata (an Exif value, an XMP packet, a text chunk) larger than this is
// read: the file's MetadataTooLarge says how large it is instead.
inline constexpr std::size_t metadataBound = std::size_t{64} << 20;

class Properties {
 public:
  using Map = std::map<std::string, Value, std::less<>>;

  Properties() = default;
  Properties(std::initializer_list<std::pair<const std::string, Value>> entries);

  // The value under `key`, or null.
  const Value* find(std::string_view key) const;
  // The dictionary under `key`, or null when absent or not a dictionary.
  const Properties* dictionary(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  void set(std::string key, Value value);
  // Removes `key`; true when it was present.
  bool erase(std::string_view key);

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  Map::const_iterator begin() const { return entries_.begin(); }
  Map::const_iterator end() const { return entries_.end(); }

  friend bool operator==(const Properties&, const Properties&);

 private:
  Map entries_;
};

class Value {
 public:
  // A byte string is shared between copies of the tree: it is never changed once made, and a
  // tree is copied more often than its megabytes should be.
  using SharedBytes = std::shared_ptr<const Bytes>;
  using Variant = std::variant<std::int64_t, double, std::string, bool, List, Properties, SharedBytes>;

  Value(std::int64_t v) : value_(v) {}
  Value(int v) : value_(std::int64_t{v}) {}
  Value(unsigned v) : value_(std::int64_t{v}) {}
  Value(double v) : value_(v) {}
  Value(std::string v) : value_(std::move(v)) {}
  Value(std::string_view v) : value_(std::string(v)) {}
  Value(const char* v) : value_(std::string(v)) {}
  Value(bool v) : value_(v) {}
  Value(List v) : value_(std::move(v)) {}
  Value(Properties v) : value_(std::move(v)) {}
  Value(Bytes v) : value_(std::make_shared<const Bytes>(std::move(v))) {}

  bool isInteger() const { return std::holds_alternative<std::int64_t>(value_); }
  bool isReal() const { return std::holds_alternative<double>(value_); }
  bool isNumber() const { return isInteger() || isReal(); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }
  bool isFlag() const { return std::holds_alternative<bool>(value_); }
  bool isList() const { return std::holds_alternative<List>(value_); }
  bool isDictionary() const { return std::holds_alternative<Properties>(value_); }
  bool isBytes() const { return std::holds_alternative<SharedBytes>(value_); }

  // Typed access; each throws std::bad_variant_access on the wrong kind.
  std::int64_t integer() const { return std::get<std::int64_t>(value_); }
  double real() const { return std::get<double>(value_); }
  const std::string& text() const { return std::get<std::string>(value_); }
  bool flag() const { return std::get<bool>(value_); }
  const List& list() const { return std::get<List>(value_); }
  const Properties& dictionary() const { return std::get<Properties>(value_); }
  const Bytes& bytes() const { return *std::get<SharedBytes>(value_); }
  // An integer or real as a real; nothing for other kinds.
  std::optional<double> number() const;

  const Variant& variant() const { return value_; }
  friend bool operator==(const Value&, const Value&);

 private:
  Variant value_;
};

// Keys of the vocabulary above.
namespace keys {
inline constexpr std::string_view pixelWidth = "PixelWidth";
inline constexpr std::string_view pixelHeight = "PixelHeight";
inline constexpr std::string_view depth = "Depth";
inline constexpr std::string_view hasAlpha = "HasAlpha";
inline constexpr std::string_view colorModel = "ColorModel";
inline constexpr std::string_view profileName = "ProfileName";
inline constexpr std::string_view orientation = "Orientation";
inline constexpr std::string_view dpiWidth = "DPIWidth";
inline constexpr std::string_view dpiHeight = "DPIHeight";
inline constexpr std::string_view isIndexed = "IsIndexed";
inline constexpr std::string_view isFloat = "IsFloat";
inline constexpr std::string_view xmp = "XMP";
inline constexpr std::string_view lossyCompressionQuality = "LossyCompressionQuality";
inline constexpr std::string_view tiffDictionary = "{TIFF}";
inline constexpr std::string_view exifDictionary = "{Exif}";
inline constexpr std::string_view gpsDictionary = "{GPS}";
inline constexpr std::string_view iptcDictionary = "{IPTC}";
inline constexpr std::string_view interopDictionary = "{ExifInterop}";
inline constexpr std::string_view comment = "Comment";
inline constexpr std::string_view extendedXmp = "{ExtendedXMP}";
inline constexpr std::string_view jfifDictionary = "{JFIF}";
inline constexpr std::string_view pngDictionary = "{PNG}";
inline constexpr std::string_view exifColorSpace = "ColorSpace";
inline constexpr std::string_view metadataTooLarge = "MetadataTooLarge";
}  // namespace keys

// The bytes the texts and byte strings of `properties` hold, nested ones included: what its
// metadata costs, give or take the tree's own bookkeeping.
std::size_t heldBytes(const Properties& properties);
}  // namespace tavrin::imageio
