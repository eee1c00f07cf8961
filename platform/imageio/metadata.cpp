// Exif, IPTC and XMP through exiv2, mapped to and from the property vocabulary.
#include "platform/imageio/metadata.hpp"

#include "platform/imageio/extended_xmp.hpp"
#include "platform/imageio/jpeg_fit.hpp"
#include "platform/imageio/png/png_text.hpp"
#include "platform/imageio/tiff_metadata_ranges.hpp"

#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>

namespace tavrin::imageio::detail::metadata {
namespace {

// exiv2 prints warnings by default and its XMP toolkit must be set up once, before threads use
// it; both are process-wide, so both happen here exactly once.
// The XMP toolkit also registers namespaces while parsing; the lock makes that safe across threads.
std::recursive_mutex xmpMutex;

void lockXmp(void*, bool lock) {
  if (lock) {
    xmpMutex.lock();
  } else {
    xmpMutex.unlock();
  }
}

void prepareExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize(lockXmp, nullptr);
  });
}

struct Group {
  std::string_view exivGroup;   // "Image"
  std::string_view dictionary;  // "{TIFF}"
  std::string_view namePrefix;  // dropped from exiv2's tag names ("GPS")
};

constexpr std::array groups{
    Group{"Image", keys::tiffDictionary, ""},
    Group{"Photo", keys::exifDictionary, ""},
    Group{"GPSInfo", keys::gpsDictionary, "GPS"},
    Group{"Iop", keys::interopDictionary, ""},
};

// Tags that describe a file's structure rather than the picture; never read into properties.
constexpr std::array<std::string_view, 37> structuralTags{
    "NewSubfileType", "SubfileType", "ImageWidth", "ImageLength", "BitsPerSample", "Compression",
    "PhotometricInterpretation", "FillOrder", "StripOffsets", "SamplesPerPixel", "RowsPerStrip",
    "StripByteCounts", "PlanarConfiguration", "Predictor", "ColorMap", "TileWidth", "TileLength",
    "TileOffsets", "TileByteCounts", "SubIFDs", "ExtraSamples", "SampleFormat", "JPEGTables",
    "JPEGInterchangeFormat", "JPEGInterchangeFormatLength", "YCbCrSubSampling", "ReferenceBlackWhite",
    "ExifTag", "GPSTag", "InterColorProfile", "XMLPacket", "IPTCNAA", "ImageResources",
    "InteroperabilityTag", "PrintImageMatching", "DNGPrivateData", "JPEGProc"};

bool isStructural(std::string_view name) {
  return std::find(structuralTags.begin(), structuralTags.end(), name) != structuralTags.end();
}

// The main image's descriptive tags that {TIFF} holds; camera-specific IFD0 tags (DNG colour
// matrices and the like) describe the raw data, not a converted image, and are left out.
constexpr std::array<std::string_view, 27> descriptiveTags{
    "DocumentName", "ImageDescription", "Make", "Model", "Orientation", "XResolution", "YResolution",
    "ResolutionUnit", "Software", "TransferFunction", "DateTime", "Artist", "HostComputer", "Copyright",
    "WhitePoint", "PrimaryChromaticities", "Rating", "RatingPercent", "XPTitle", "XPComment", "XPAuthor",
    "XPKeywords", "XPSubject", "PageName", "XPosition", "YPosition", "ImageID"};

bool isDescriptive(std::string_view name) {
  return std::find(descriptiveTags.begin(), descriptiveTags.end(), name) != descriptiveTags.end();
}

}  // namespace

void markTooLarge(std::size_t size, Properties& into) {
  const Value* marked = into.find(keys::metadataTooLarge);
  if (marked == nullptr || !marked->isInteger() || static_cast<std::size_t>(marked->integer()) < size)
    into.set(std::string(keys::metadataTooLarge), static_cast<std::int64_t>(size));
}

namespace {

Value exifValue(const Exiv2::Exifdatum& datum) {
  const long count = datum.count();
  const auto many = [&](auto element) -> Value {
    if (count == 1) return element(0);
    List list;
    for (long i = 0; i < count; ++i) list.push_back(element(i));
    return list;
  };
  switch (datum.typeId()) {
    case Exiv2::asciiString: {
      std::string text = datum.toString();
      while (!text.empty() && text.back() == '\0') text.pop_back();
      return text;
    }
    case Exiv2::unsignedRational: {
      // Read as unsigned: exiv2's generic rational is signed and wraps values past 2^31.
      const auto* rationals = dynamic_cast<const Exiv2::URationalValue*>(&datum.value());
      if (rationals == nullptr) return List{};
      return many([&](long i) -> Value {
        const auto& r = rationals->value_.at(static_cast<std::size_t>(i));
        return r.second == 0 ? 0.0 : static_cast<double>(r.first) / r.second;
      });
    }
    case Exiv2::signedRational:
      return many([&](long i) -> Value {
        const auto r = datum.toRational(i);
        return r.second == 0 ? 0.0 : static_cast<double>(r.first) / r.second;
      });
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble: return many([&](long i) -> Value { return static_cast<double>(datum.toFloat(i)); });
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::tiffIfd:
      return many([&](long i) -> Value { return static_cast<std::int64_t>(datum.toLong(i)); });
    default: {
      // Undefined and comment types: the bytes themselves, copied once.
      Bytes bytes(static_cast<std::size_t>(datum.size()));
      if (!bytes.empty()) datum.copy(bytes.data(), Exiv2::littleEndian);
      return bytes;
    }
  }
}

void readExifData(const Exiv2::ExifData& exif, Properties& into) {
  Properties dictionaries[groups.size()];
  for (const auto& datum : exif) {
    if (static_cast<std::size_t>(datum.size()) > metadataBound) {
      markTooLarge(static_cast<std::size_t>(datum.size()), into);
      continue;
    }
    const std::string group = datum.groupName();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (group != groups[g].exivGroup) continue;
      std::string name = datum.tagName();
      if (isStructural(name) || (groups[g].exivGroup == "Image" && !isDescriptive(name))) break;
      if (!groups[g].namePrefix.empty() && name.starts_with(groups[g].namePrefix))
        name.erase(0, groups[g].namePrefix.size());
      dictionaries[g].set(std::move(name), exifValue(datum));
      break;
    }
  }
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!dictionaries[g].empty()) into.set(std::string(groups[g].dictionary), std::move(dictionaries[g]));
  if (const Properties* tiff = into.dictionary(keys::tiffDictionary)) {
    if (const Value* orientation = tiff->find(keys::orientation); orientation && orientation->isInteger())
      into.set(std::string(keys::orientation), orientation->integer());
  }
}

// The {IPTC} name of a dataset: its name when exiv2 knows it (no name is in both records), else
// record and number ("Envelope.0x0050").
std::string iptcName(const Exiv2::Iptcdatum& datum) {
  std::string name = datum.tagName();
  if (name.starts_with("0x")) name = datum.recordName() + "." + name;
  return name;
}

// The bytes a date or time dataset holds in `raw` (the IIM block, or a file holding it as it is),
// found by its header (0x1C, record, number, length) from `from` on; exiv2 would give its own
// form of the value ("14:04:42+00:00" for "140442"). Nothing where the block is not there as it is.
std::optional<std::string> rawDataset(std::span<const std::uint8_t> raw, const Exiv2::Iptcdatum& datum,
                                      std::size_t& from) {
  const auto size = static_cast<std::size_t>(datum.size());
  const std::uint8_t header[] = {0x1C, static_cast<std::uint8_t>(datum.record()), static_cast<std::uint8_t>(datum.tag())};
  // The time a datum gives may be longer than what was stored ("140442" gives "140442+0000").
  for (std::size_t at = from; at + 5 <= raw.size(); ++at) {
    at = static_cast<std::size_t>(std::search(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.end(),
                                              std::begin(header), std::end(header)) - raw.begin());
    if (at + 5 > raw.size()) break;
    const std::size_t length = be16(&raw[at + 3]);
    if (length > size || length < 6 || at + 5 + length > raw.size()) continue;
    from = at + 5 + length;
    return std::string(reinterpret_cast<const char*>(&raw[at + 5]), length);
  }
  return std::nullopt;
}

// Every dataset of every record, the envelope's character set and the record version included,
// each value's bytes as they are (dates and times as stored, where `raw` holds the block).
void readIptcData(const Exiv2::IptcData& iptc, Properties& into, std::span<const std::uint8_t> raw) {
  Properties dictionary;
  std::size_t from = 0;
  for (const auto& datum : iptc) {
    const std::string name = iptcName(datum);
    const bool dateOrTime = datum.typeId() == Exiv2::date || datum.typeId() == Exiv2::time;
    std::optional<std::string> stored = dateOrTime ? rawDataset(raw, datum, from) : std::nullopt;
    if (dateOrTime && !stored) {
      // Not found as stored (a PNG holds the block in hex): the stored form exiv2 would write.
      stored.emplace(static_cast<std::size_t>(datum.size()), '\0');
      datum.copy(reinterpret_cast<Exiv2::byte*>(stored->data()), Exiv2::bigEndian);
    }
    Value value(stored ? std::move(*stored) : datum.toString());
    if (const Value* existing = dictionary.find(name)) {
      List list = existing->isList() ? existing->list() : List{*existing};
      list.push_back(std::move(value));
      dictionary.set(name, std::move(list));
    } else {
      dictionary.set(name, std::move(value));
    }
  }
  if (!dictionary.empty()) into.set(std::string(keys::iptcDictionary), std::move(dictionary));
}

// --- writing ---

[[noreturn]] void refuse(const std::string& what) { throw CodecFailure(what + " cannot be stored"); }

// The closest fraction with a 32-bit numerator and denominator (continued fractions), as exiv2
// reads it: "n/d".
std::string rationalText(double value, bool isSigned) {
  const double largest = isSigned ? 2147483647.0 : 4294967295.0;
  if (!std::isfinite(value) || (!isSigned && value < 0) || std::abs(value) > largest)
    throw CodecFailure("a rational value is out of range");
  const bool negative = value < 0;
  double rest = std::abs(value);
  // Convergents h/k of the continued fraction, stopped before either part overflows.
  double h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  for (int step = 0; step < 40; ++step) {
    const double a = std::floor(rest);
    const double h2 = a * h1 + h0, k2 = a * k1 + k0;
    if (h2 > largest || k2 > 4294967295.0) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    const double fraction = rest - a;
    if (fraction < 1e-12 || std::abs(h1 / k1 - std::abs(value)) < 1e-15 * std::abs(value)) break;
    rest = 1.0 / fraction;
  }
  if (k1 == 0) throw CodecFailure("a rational value is out of range");
  const auto numerator = static_cast<std::int64_t>(h1);
  return (negative ? "-" : "") + std::to_string(numerator) + "/" + std::to_string(static_cast<std::uint64_t>(k1));
}

std::string textFor(const Value& value, Exiv2::TypeId type, const std::string& key) {
  const bool rational = type == Exiv2::unsignedRational || type == Exiv2::signedRational;
  if (value.isList()) {
    std::string text;
    for (const Value& element : value.list()) {
      if (element.isList() || element.isDictionary()) refuse(key);
      if (!text.empty()) text += ' ';
      text += textFor(element, type, key);
    }
    return text;
  }
  if (value.isDictionary()) refuse(key);
  if (value.isFlag()) return value.flag() ? "1" : "0";
  if (value.isInteger()) return rational ? std::to_string(value.integer()) + "/1" : std::to_string(value.integer());
  if (value.isReal()) {
    if (rational) return rationalText(value.real(), type == Exiv2::signedRational);
    if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble) return std::to_string(value.real());
    if (std::floor(value.real()) != value.real()) refuse(key);
    return std::to_string(static_cast<std::int64_t>(value.real()));
  }
  if (type == Exiv2::undefined && !value.text().empty()) {
    // Text for a byte-valued tag (ExifVersion "0231"): its characters.
    std::string text;
    for (unsigned char c : value.text()) text += (text.empty() ? "" : " ") + std::to_string(c);
    return text;
  }
  return value.text();
}

void addExifBytes(Exiv2::ExifData& exif, const std::string& key, const Bytes& bytes);

std::unique_ptr<Exiv2::ExifKey> exifKeyOf(const std::string& key) {
  try {
    return std::make_unique<Exiv2::ExifKey>(key);
  } catch (const std::exception&) {
    refuse("the key " + key);
  }
}

// Replaces what `exif` holds under `key` (a file's own tag of that name) with `value`.
void replace(Exiv2::ExifData& exif, const Exiv2::ExifKey& key, const Exiv2::Value& value) {
  if (const auto existing = exif.findKey(key); existing != exif.end()) exif.erase(existing);
  exif.add(key, &value);
}

void addExif(Exiv2::ExifData& exif, const std::string& key, const Value& value) {
  if (value.isBytes()) return addExifBytes(exif, key, value.bytes());
  const std::unique_ptr<Exiv2::ExifKey> exifKey = exifKeyOf(key);
  Exiv2::TypeId type = exifKey->defaultTypeId();
  if (type == Exiv2::invalidTypeId || type == Exiv2::unsignedByte) type = value.isText() ? Exiv2::asciiString : type;
  if (type == Exiv2::invalidTypeId) type = Exiv2::undefined;
  if (type == Exiv2::unsignedShort) {
    // Values beyond 16 bits go in as LONG.
    const auto large = [](const Value& v) { return v.isInteger() && (v.integer() > 65535 || v.integer() < 0); };
    if (large(value) || (value.isList() && std::any_of(value.list().begin(), value.list().end(), large)))
      type = Exiv2::unsignedLong;
  }
  if (type == Exiv2::comment) type = Exiv2::undefined;
  // Fractions for a tag whose usual type is an integer (DNG's AsShotNeutral): store rationals.
  const auto fractional = [](const Value& v) { return v.isReal() && std::floor(v.real()) != v.real(); };
  const auto negative = [](const Value& v) { return v.number() && *v.number() < 0; };
  const bool anyFraction = fractional(value) || (value.isList() && std::any_of(value.list().begin(), value.list().end(), fractional));
  const bool anyNegative = negative(value) || (value.isList() && std::any_of(value.list().begin(), value.list().end(), negative));
  const bool integerType = type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong ||
                           type == Exiv2::signedByte || type == Exiv2::signedShort || type == Exiv2::signedLong;
  if (anyFraction && integerType) type = anyNegative ? Exiv2::signedRational : Exiv2::unsignedRational;
  if (anyNegative && type == Exiv2::unsignedRational && !value.isText()) type = Exiv2::signedRational;
  auto exivValue = Exiv2::Value::create(type);
  if (exivValue->read(textFor(value, type, key)) != 0) refuse("the value of " + key);
  replace(exif, *exifKey, *exivValue);
}

// A byte string goes in as one undefined value made from its buffer.
void addExifBytes(Exiv2::ExifData& exif, const std::string& key, const Bytes& bytes) {
  const std::unique_ptr<Exiv2::ExifKey> exifKey = exifKeyOf(key);
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<long>::max())) refuse("the value of " + key);
  const Exiv2::DataValue value(bytes.data(), static_cast<long>(bytes.size()), Exiv2::invalidByteOrder, Exiv2::undefined);
  replace(exif, *exifKey, value);
}

// Whether `text` is an IIM date (CCYYMMDD) or time (HHMMSS, or HHMMSS±HHMM) as stored.
bool isStoredForm(std::string_view text, Exiv2::TypeId type) {
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (type == Exiv2::date) return text.size() == 8 && digits(text);
  if (type != Exiv2::time) return false;
  if (text.size() == 6) return digits(text);
  return text.size() == 11 && digits(text.substr(0, 6)) && (text[6] == '+' || text[6] == '-') &&
         digits(text.substr(7));
}

void addIptc(Exiv2::IptcData& iptc, const std::string& key, const Value& value) {
  std::unique_ptr<Exiv2::IptcKey> iptcKey;
  try {
    iptcKey = std::make_unique<Exiv2::IptcKey>(key);
  } catch (const std::exception&) {
    refuse("the key " + key);
  }
  const Exiv2::TypeId type = Exiv2::IptcDataSets::dataSetType(iptcKey->tag(), iptcKey->record());
  const List values = value.isList() ? value.list() : List{value};
  for (const Value& element : values) {
    if (element.isList() || element.isDictionary()) refuse("the value of " + key);
    // A date or time as stored ("20240501", "140442", "140442+0200") goes back byte for byte;
    // exiv2's own date and time values would add a zone the file never had.
    const bool stored = element.isText() && isStoredForm(element.text(), type);
    auto exivValue = Exiv2::Value::create(stored ? Exiv2::string : type);
    const std::string text = element.isText()      ? element.text()
                             : element.isInteger() ? std::to_string(element.integer())
                                                   : textFor(element, type, key);
    if (exivValue->read(text) != 0) refuse("the value of " + key);
    if (iptc.add(*iptcKey, exivValue.get()) != 0) refuse("the value of " + key);
  }
}

// Builds exiv2's Exif and IPTC from the properties; throws CodecFailure for anything unstorable.
void buildExif(const Properties& properties, Exiv2::ExifData& exif) {
  for (const Group& group : groups) {
    const Value* value = properties.find(group.dictionary);
    if (value == nullptr) continue;
    if (!value->isDictionary()) refuse(std::string(group.dictionary));
    for (const auto& [name, entry] : value->dictionary()) {
      if (group.exivGroup == "Image" && isStructural(name)) continue;
      addExif(exif, "Exif." + std::string(group.exivGroup) + "." + std::string(group.namePrefix) + name, entry);
    }
  }
  if (const Value* orientation = properties.find(keys::orientation)) {
    if (!orientation->isNumber() || *orientation->number() < 1 || *orientation->number() > 8 ||
        std::floor(*orientation->number()) != *orientation->number())
      refuse("the orientation");
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*orientation->number());
  }
}

void buildIptc(const Properties& properties, Exiv2::IptcData& iptc) {
  const Value* value = properties.find(keys::iptcDictionary);
  if (value == nullptr) return;
  if (!value->isDictionary()) refuse("{IPTC}");
  for (const auto& [name, entry] : value->dictionary()) {
    if (name.find('.') != std::string::npos) {
      addIptc(iptc, "Iptc." + name, entry);
      continue;
    }
    // Names of both records are told apart by asking exiv2 which one knows the name.
    bool application = true;
    try {
      Exiv2::IptcKey key("Iptc.Application2." + name);
    } catch (const std::exception&) {
      application = false;
    }
    addIptc(iptc, (application ? "Iptc.Application2." : "Iptc.Envelope.") + name, entry);
  }
}

// Where the scan of a JPEG starts (its SOS marker), or nothing when the markers before it cannot
// be walked.
std::optional<std::size_t> startOfScan(std::span<const std::uint8_t> jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  while (at + 2 <= jpeg.size()) {
    if (jpeg[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xDA) return at;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {
      at += 2;
      continue;
    }
    if (at + 4 > jpeg.size()) return std::nullopt;
    at += 2 + ((std::size_t{jpeg[at + 2]} << 8) | jpeg[at + 3]);
  }
  return std::nullopt;
}

// What exiv2 is given in place of a JPEG's scan: an SOS marker and the end of the image.
constexpr std::uint8_t tokenScan[] = {0xFF, 0xDA, 0xFF, 0xD9};

// A JPEG's segments before its scan and the token scan; empty for other files.
Bytes jpegHead(std::span<const std::uint8_t> file) {
  const std::optional<std::size_t> scan = startOfScan(file);
  if (!scan) return {};
  Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(*scan));
  head.insert(head.end(), std::begin(tokenScan), std::end(tokenScan));
  return head;
}

// The extended XMP the properties carry, or nothing.
std::optional<xmp::ExtendedXmp> extendedXmp(const Properties& properties) {
  const Value* value = properties.find(keys::extendedXmp);
  if (value == nullptr) return std::nullopt;
  const Properties* extension = value->isDictionary() ? &value->dictionary() : nullptr;
  const Value* guid = extension != nullptr ? extension->find("GUID") : nullptr;
  const Value* packet = extension != nullptr ? extension->find("Packet") : nullptr;
  if (guid == nullptr || packet == nullptr || !guid->isText() || !packet->isText() || guid->text().size() != 32)
    refuse("the extended XMP");
  return xmp::ExtendedXmp{guid->text(), packet->text()};
}

// The XMP packet for a container without a size limit: the main packet with the extension merged.
std::string wholePacket(const Properties& properties, const std::string& main) {
  const auto extension = extendedXmp(properties);
  return extension ? xmp::merged(main, extension->packet) : main;
}

}  // namespace

void read(std::span<const std::uint8_t> file, Properties& into) {
  prepareExiv2();
  // A JPEG's metadata all sits before its scan; exiv2 would copy the whole file first.
  const Bytes head = jpegHead(file);
  if (!head.empty()) file = head;
  try {
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    if (!image.get()) return;
    image->readMetadata();
    readExifData(image->exifData(), into);
    readIptcData(image->iptcData(), into, file);
    // The packet as the file holds it: asked for it otherwise, exiv2 serialises anew what its
    // parser understood.
    image->writeXmpFromPacket(true);
    std::string packet = image->xmpPacket();
    if (packet.empty()) {
      // A TIFF's packet stays in its XMLPacket tag.
      const auto tag = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
      if (tag != image->exifData().end() && tag->size() > 0) {
        packet.resize(static_cast<std::size_t>(tag->size()));
        tag->copy(reinterpret_cast<Exiv2::byte*>(packet.data()), Exiv2::littleEndian);
      }
    }
    if (packet.empty() && !image->xmpData().empty()) {
      image->writeXmpFromPacket(false);
      packet = image->xmpPacket();
    }
    if (!packet.empty()) readXmp(std::move(packet), into);
    if (image->imageType() == Exiv2::ImageType::jpeg) {
      if (!image->comment().empty()) into.set(std::string(keys::comment), image->comment());
      if (auto extension = xmp::readExtended(file); extension && into.contains(keys::xmp))
        into.set(std::string(keys::extendedXmp),
                 Properties{{"GUID", std::move(extension->guid)}, {"Packet", std::move(extension->packet)}});
    }
  } catch (const std::exception&) {
    // Damaged or unknown metadata leaves the properties as they are.
  }
}

void readTiff(const InputBytes& file, Properties& into) {
  const std::vector<InputBytes::Range> ranges = tiffMetadataRanges(file);
  // A value over the bound is refused before exiv2 would copy it.
  const auto largest = std::max_element(ranges.begin(), ranges.end(),
                                        [](const auto& a, const auto& b) { return a.size < b.size; });
  if (largest != ranges.end() && largest->size > metadataBound) return markTooLarge(largest->size, into);
  file.withCopied(ranges, [&](std::span<const std::uint8_t> copy) { read(copy, into); });
}

void readExif(std::span<const std::uint8_t> block, Properties& into) {
  prepareExiv2();
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block = block.subspan(6);
  if (block.size() < 8) return;
  try {
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, block.data(), static_cast<std::uint32_t>(block.size()));
    readExifData(exif, into);
  } catch (const std::exception&) {
  }
}

void readIptc(std::span<const std::uint8_t> block, Properties& into) {
  prepareExiv2();
  try {
    if (block.size() >= 4 && std::memcmp(block.data(), "8BIM", 4) == 0) {
      const Exiv2::byte* record = nullptr;
      std::uint32_t headerSize = 0, dataSize = 0;
      if (Exiv2::Photoshop::locateIptcIrb(block.data(), static_cast<long>(block.size()), &record, &headerSize,
                                          &dataSize) != 0)
        return;
      block = std::span(record + headerSize, dataSize);
    }
    Exiv2::IptcData iptc;
    if (Exiv2::IptcParser::decode(iptc, block.data(), static_cast<std::uint32_t>(block.size())) != 0) return;
    readIptcData(iptc, into, block);
  } catch (const std::exception&) {
  }
}

void readXmp(std::string packet, Properties& into) {
  while (!packet.empty() && packet.back() == '\0') packet.pop_back();
  if (packet.empty()) return;
  if (packet.size() > metadataBound) return markTooLarge(packet.size(), into);
  if (!into.contains(keys::orientation)) {
    // tiff:Orientation as an attribute (tiff:Orientation="6") or an element (>6<).
    const auto at = packet.find("tiff:Orientation");
    if (at != std::string::npos) {
      std::size_t digit = at + std::strlen("tiff:Orientation");
      while (digit < packet.size() && (packet[digit] == '=' || packet[digit] == '"' || packet[digit] == '\'' ||
                                       packet[digit] == '>' || packet[digit] == ' '))
        ++digit;
      if (digit < packet.size() && packet[digit] >= '1' && packet[digit] <= '8')
        into.set(std::string(keys::orientation), packet[digit] - '0');
    }
  }
  into.set(std::string(keys::xmp), std::move(packet));
}

void readGifXmp(std::span<const std::uint8_t> gif, Properties& into) {
  static constexpr std::string_view introducer = "\x21\xFF\x0BXMP DataXMP";
  const std::string_view bytes(reinterpret_cast<const char*>(gif.data()), gif.size());
  const std::size_t start = bytes.find(introducer);
  if (start == std::string_view::npos) return;
  const std::string_view rest = bytes.substr(start + introducer.size());
  // The packet ends with its trailer processing instruction; the "magic trailer" of sub-block
  // lengths follows it.
  std::size_t end = rest.find("<?xpacket end=");
  if (end != std::string_view::npos) end = rest.find("?>", end);
  if (end == std::string_view::npos) return;
  readXmp(std::string(rest.substr(0, end + 2)), into);
}

bool any(const Properties& properties) {
  return properties.contains(keys::tiffDictionary) || properties.contains(keys::exifDictionary) ||
         properties.contains(keys::gpsDictionary) || properties.contains(keys::interopDictionary) ||
         properties.contains(keys::comment) || properties.contains(keys::iptcDictionary) ||
         properties.contains(keys::orientation) || properties.contains(keys::xmp);
}

namespace {

// A JPEG head (its segments before the scan) with the metadata of `properties`: exiv2 is given
// the head and a token scan, and gives back new segments before the token.
std::optional<Bytes> jpegHeadWithMetadata(std::span<const std::uint8_t> head, const Properties& properties) {
  Bytes file(head.begin(), head.end());
  file.insert(file.end(), std::begin(tokenScan), std::end(tokenScan));
  Bytes written = metadata::write(file, properties);
  const std::optional<std::size_t> writtenScan = startOfScan(written);
  if (!writtenScan || written.size() - *writtenScan != sizeof tokenScan ||
      !std::equal(std::begin(tokenScan), std::end(tokenScan), written.begin() + static_cast<std::ptrdiff_t>(*writtenScan))) {
    return std::nullopt;
  }
  written.resize(*writtenScan);
  return written;
}

// The end chunk every PNG closes with.
constexpr std::uint8_t pngEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// Where a PNG's first image data chunk starts, or nothing when the chunks before it are not all
// there yet.
std::optional<std::size_t> startOfImageData(std::span<const std::uint8_t> png) {
  std::size_t at = 8;
  while (at + 8 <= png.size()) {
    if (std::equal(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   "IDAT")) {
      return at;
    }
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    at += 12 + length;
  }
  return std::nullopt;
}

// A PNG head (its chunks before the image data) with the metadata of `properties`: exiv2 is given
// the head and the end chunk, and puts its chunks among the head's. exiv2 writes the XMP chunk
// uncompressed; a large packet is compressed after it.
std::optional<Bytes> pngHeadWithMetadata(std::span<const std::uint8_t> head, const Properties& properties) {
  Bytes file(head.begin(), head.end());
  file.insert(file.end(), std::begin(pngEnd), std::end(pngEnd));
  Bytes written = metadata::write(file, properties);
  if (written.size() < sizeof pngEnd ||
      !std::equal(std::begin(pngEnd), std::end(pngEnd), written.end() - static_cast<std::ptrdiff_t>(sizeof pngEnd))) {
    return std::nullopt;
  }
  written.resize(written.size() - sizeof pngEnd);
  return png::withLargeTextCompressed(written);
}

}  // namespace

HeadWriter::HeadWriter(ByteSink& target, const Properties& properties, Container container)
    : target_(target), properties_(properties), container_(container) {}

void HeadWriter::write(std::span<const std::uint8_t> bytes) {
  if (headWritten_) {
    target_.write(bytes);
    return;
  }
  head_.insert(head_.end(), bytes.begin(), bytes.end());
  const std::optional<std::size_t> end =
      container_ == Container::jpeg ? startOfScan(head_) : startOfImageData(head_);
  if (!end) return;
  const std::span<const std::uint8_t> head = std::span(head_).first(*end);
  const std::optional<Bytes> written = container_ == Container::jpeg ? jpegHeadWithMetadata(head, properties_)
                                                                     : pngHeadWithMetadata(head, properties_);
  if (!written) throw CodecFailure("the metadata could not be written");
  headWritten_ = true;
  target_.write(*written);
  target_.write(std::span(head_).subspan(*end));
  Bytes().swap(head_);
}

void HeadWriter::writeAt(std::uint64_t, std::span<const std::uint8_t>) {
  throw CodecFailure("a JPEG or PNG is written in order");
}

void HeadWriter::finish() {
  if (headWritten_) return;
  // A file without image data: small, and written whole.
  target_.write(metadata::write(head_, properties_));
  headWritten_ = true;
}

// The Exif as a whole TIFF structure (an eXIf chunk's contents): unlike exiv2's Exif encoder, which
// drops large tags to fit a JPEG segment, nothing is left out.
Bytes wholeExifBlock(const Exiv2::ExifData& exif) {
  Exiv2::MemIo io;
  Exiv2::TiffParser::encode(io, nullptr, 0, Exiv2::littleEndian, exif, Exiv2::IptcData(), Exiv2::XmpData());
  Bytes block(static_cast<std::size_t>(io.size()));
  if (io.open() != 0 || io.read(block.data(), static_cast<long>(block.size())) != static_cast<long>(block.size()))
    throw CodecFailure("the Exif could not be written");
  io.close();
  return block;
}

// `block` as an eXIf chunk right after a PNG's header chunk.
void insertExifChunk(Bytes& png, const Bytes& block) {
  constexpr std::size_t afterHeader = 8 + 25;
  if (png.size() < afterHeader) throw CodecFailure("the Exif could not be written");
  if (block.size() > 0x7FFFFFFFu) throw CodecFailure("the Exif is too large for a PNG chunk");
  Bytes chunk(8);
  putBE32(chunk.data(), static_cast<std::uint32_t>(block.size()));
  std::copy_n("eXIf", 4, chunk.begin() + 4);
  chunk.insert(chunk.end(), block.begin(), block.end());
  std::uint8_t crc[4];
  putBE32(crc, static_cast<std::uint32_t>(crc32(crc32(0, chunk.data() + 4, 4), block.data(), static_cast<uInt>(block.size()))));
  chunk.insert(chunk.end(), crc, crc + 4);
  png.insert(png.begin() + afterHeader, chunk.begin(), chunk.end());
}

Bytes write(const Bytes& file, const Properties& properties) {
  prepareExiv2();
  const Value* xmp = properties.find(keys::xmp);
  if (xmp != nullptr && !xmp->isText()) refuse("XMP");
  try {
    auto image = Exiv2::ImageFactory::open(file.data(), static_cast<long>(file.size()));
    image->readMetadata();
    const bool jpeg = image->imageType() == Exiv2::ImageType::jpeg;
    std::optional<xmp::ExtendedXmp> extension = jpeg ? extendedXmp(properties) : std::nullopt;
    // Added to what the file already holds (a TIFF's own structure tags stay), straight into the
    // image's own data: a large value is copied as few times as exiv2 allows.
    buildExif(properties, image->exifData());
    // A PNG's Exif goes into an eXIf chunk of ours, whole; exiv2 would cut it to 64 KB.
    const bool png = image->imageType() == Exiv2::ImageType::png;
    Bytes pngExif;
    if (png && !image->exifData().empty()) {
      pngExif = wholeExifBlock(image->exifData());
      image->exifData().clear();
    }
    buildIptc(properties, image->iptcData());
    // Datasets in record and number order, as IIM has them (the record version first); repeats keep
    // their order.
    std::stable_sort(image->iptcData().begin(), image->iptcData().end(),
                     [](const Exiv2::Iptcdatum& a, const Exiv2::Iptcdatum& b) {
                       return std::pair(a.record(), a.tag()) < std::pair(b.record(), b.tag());
                     });
    if (xmp != nullptr) {
      // The packet goes out as it came: exiv2 would otherwise serialise it anew from what its
      // parser understood (TIFF always does), losing what it did not.
      // A JPEG keeps an extension in segments of its own; other containers take it merged.
      // Images appended to the source (a gain map) are never written, nor what announces them.
      std::string packet = xmp::withoutAppendedImages(jpeg ? xmp->text() : wholePacket(properties, xmp->text()));
      // A JPEG packet too large for its segment goes into the main and extended segments.
      if (auto split = jpeg && !extension ? xmp::splitForJpeg(packet) : std::nullopt) {
        packet = std::move(split->main);
        extension = std::move(split->extension);
      }
      image->setXmpPacket(packet);
      image->writeXmpFromPacket(true);
      image->xmpData().setPacket(packet);
      image->xmpData().usePacket(true);
    }
    if (jpeg) {
      if (const Value* comment = properties.find(keys::comment)) {
        if (!comment->isText()) refuse("the comment");
        image->setComment(comment->text());
      }
    }
    image->writeMetadata();
    // What was written is in the image's output now; its metadata copy goes before that is copied.
    image->clearMetadata();
    Exiv2::BasicIo& io = image->io();
    if (io.open() != 0) throw CodecFailure("the metadata could not be written");
    Bytes out(io.size());
    const long read = io.read(out.data(), static_cast<long>(out.size()));
    io.close();
    if (read != static_cast<long>(out.size())) throw CodecFailure("the metadata could not be written");
    if (jpeg && xmp != nullptr && extension) {
      const std::optional<std::size_t> scan = startOfScan(out);
      if (!scan) throw CodecFailure("the extended XMP could not be written");
      const Bytes segments = xmp::segments(*extension);
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(*scan), segments.begin(), segments.end());
    }
    if (!pngExif.empty()) insertExifChunk(out, pngExif);
    return out;
  } catch (const CodecFailure&) {
    throw;
  } catch (const std::exception& failure) {
    throw CodecFailure(std::string("the metadata could not be written: ") + failure.what());
  }
}

Bytes exifBlock(const Properties& properties) {
  prepareExiv2();
  Exiv2::ExifData exif;
  buildExif(properties, exif);
  if (exif.empty()) return {};
  try {
    // Whole, as for PNG: a HEIF's Exif item has no segment limit to trim to.
    return wholeExifBlock(exif);
  } catch (const std::exception& failure) {
    throw CodecFailure(std::string("the Exif could not be written: ") + failure.what());
  }
}

std::string xmpPacket(const Properties& properties) {
  const Value* xmp = properties.find(keys::xmp);
  if (xmp == nullptr) return {};
  if (!xmp->isText()) refuse("XMP");
  return xmp::withoutAppendedImages(wholePacket(properties, xmp->text()));
}

// The size of the Exif of `properties` as a TIFF-structured block, without exiv2's trimming to one
// segment; 0 when it cannot be built (the writer then says why).
std::size_t exifSize(const Properties& properties) {
  prepareExiv2();
  try {
    Exiv2::ExifData exif;
    buildExif(properties, exif);
    if (exif.empty()) return 0;
    Exiv2::MemIo io;
    Exiv2::TiffParser::encode(io, nullptr, 0, Exiv2::littleEndian, exif, Exiv2::IptcData(), Exiv2::XmpData());
    return static_cast<std::size_t>(io.size());
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace tavrin::imageio::detail::metadata

namespace tavrin::imageio {
namespace {

// The most a JPEG's Exif segment holds after its "Exif\0\0" header, and its comment segment.
constexpr std::size_t exifSegmentLimit = 65527;
constexpr std::size_t commentSegmentLimit = 65533;

std::string sizeOf(const Value& value) {
  const std::size_t size = value.isBytes() ? value.bytes().size() : value.isText() ? value.text().size() : 0;
  return "(" + std::to_string(size) + " bytes)";
}

}  // namespace

std::vector<std::string> fitForJpeg(Properties& properties) {
  std::vector<std::string> dropped;
  if (const Value* comment = properties.find(keys::comment);
      comment != nullptr && comment->isText() && comment->text().size() > commentSegmentLimit) {
    dropped.push_back("the comment " + sizeOf(*comment));
    properties.erase(keys::comment);
  }
  // The maker note first, then the largest value of any Exif dictionary, until the Exif fits.
  bool makerNoteTried = false;
  while (detail::metadata::exifSize(properties) > exifSegmentLimit) {
    std::string dictionary, key;
    std::size_t largest = 0;
    for (std::string_view name : {keys::exifDictionary, keys::tiffDictionary, keys::gpsDictionary, keys::interopDictionary}) {
      const Properties* entries = properties.dictionary(name);
      if (entries == nullptr) continue;
      for (const auto& [entry, value] : *entries) {
        const std::size_t size = heldBytes(Properties{{entry, value}});
        const bool makerNote = !makerNoteTried && name == keys::exifDictionary && entry == "MakerNote";
        if (makerNote || (makerNoteTried && size > largest)) {
          dictionary = name, key = entry, largest = makerNote ? SIZE_MAX : size;
        }
      }
    }
    if (key.empty() && !makerNoteTried) {
      makerNoteTried = true;
      continue;
    }
    makerNoteTried = true;
    if (key.empty()) break;
    Properties entries = *properties.dictionary(dictionary);
    dropped.push_back(key == "MakerNote" ? "the maker note " + sizeOf(*entries.find(key)) : "Exif " + key + " " + sizeOf(*entries.find(key)));
    entries.erase(key);
    properties.set(dictionary, std::move(entries));
  }
  return dropped;
}

}  // namespace tavrin::imageio
