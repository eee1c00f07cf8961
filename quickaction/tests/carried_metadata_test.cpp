// Metadata carried from source to output through real conversions: fixtures written by exiftool
// and ImageMagick, every output compared with its source by exiftool.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/graphics/color_space.hpp"
#include "platform/imageio/image_destination.hpp"
#include "platform/imageio/image_source.hpp"
#include "platform/log/log.hpp"
#include "quickaction/engine.hpp"
#include "testing/support/metadata_comparison.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using Kind = TavrinQuickActionKind;
namespace fs = std::filesystem;
using tavrin::testing::MetadataTag;

// `size` bytes that take every value, as a maker note's do.
std::string everyByteValue(std::size_t size) {
  std::string bytes(size, '\0');
  // Multiplying the index and dropping its low three bits gives a sequence that keeps changing and
  // wraps through the whole char range, so any truncation or re-encoding of the note shows up in a
  // byte-exact comparison.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
  return bytes;
}

TavrinQuickActionEngine engineFor(Kind kind) {
  // Every conversion in this fixture uses this engine, so the kind is the only thing that varies
  // between conversions.
  return TavrinQuickActionEngine(kind, graphics::ColorSpace::named(graphics::names::displayP3),
                                 0.9);
}

// Makes fixtures in a temporary folder and runs conversions on copies of them.
class CarriedMetadata : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp skips the test body, so tests without the tools pass as skipped rather
    // than failing.
    if (!tavrin::testing::exiftoolAvailable()) GTEST_SKIP() << "exiftool is absent";
    // programOnPath returns an empty path when the program is absent; that empty path is the
    // condition tested on the next line.
    convert_ = tavrin::testing::programOnPath("convert");
    if (convert_.empty()) GTEST_SKIP() << "ImageMagick's convert is absent";
  }

  // A small picture in the format the name's extension says.
  fs::path picture(const std::string& name) {
    const fs::path file = folder_.path() / name;
    // ImageMagick chooses the output format from the extension, so the same 24x16 gradient becomes
    // a PNG, JPEG, TIFF or GIF as the name asks.
    const auto result = tavrin::testing::runProcess(
        convert_, {"-size", "24x16", "gradient:red-blue", file.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    return file;
  }

  // Writes tags into `file` with exiftool.
  void tag(const fs::path& file, std::vector<std::string> arguments) {
    // Quiet mode and -overwrite_original come before the caller's arguments and the file comes
    // last, so exiftool edits the fixture itself and leaves no backup beside it.
    arguments.insert(arguments.begin(), {"-q", "-overwrite_original"});
    arguments.push_back(file.string());
    ASSERT_TRUE(tavrin::testing::runExiftool(arguments)) << "exiftool could not tag " << file;
  }

  // Converts a copy of `source` with `kind` in a folder of its own and returns the output.
  fs::path converted(const fs::path& source, Kind kind) {
    // Each conversion gets its own numbered folder, so converting one source several times or with
    // several kinds never collides. The copy leaves the fixture unchanged for later comparisons.
    const fs::path folder = folder_.path() / ("out-" + std::to_string(++outputs_));
    fs::create_directories(folder);
    fs::copy_file(source, folder / source.filename());
    // The engine may rewrite the copy in place, so the destination path is the only reliable way
    // to find the output.
    return engineFor(kind).convertFile(Url::fileURL(folder / source.filename())).destination.path();
  }

  // The output's tags after checking that it lost or changed none that its type can hold.
  std::vector<MetadataTag> expectAllCarried(const fs::path& source, const fs::path& output) {
    // The output's type is read back from its bytes, because metadataDifferences judges only the
    // tags that this type can hold.
    const std::string type = imageio::ImageSource(output).typeIdentifier();
    const fs::path files[] = {source, output};
    // Both files are read in one call, so index 0 holds the source's tags and index 1 the
    // output's.
    const auto tags = tavrin::testing::readMetadataTags(files);
    if (!tags) {
      ADD_FAILURE() << "exiftool could not read " << source << " or " << output;
      // Returning no tags makes the callers' value lookups give nullopt, so their own checks fail
      // as well instead of crashing.
      return {};
    }
    const auto differences = tavrin::testing::metadataDifferences((*tags)[0], (*tags)[1], type);
    EXPECT_TRUE(differences.empty()) << source.filename() << " to " << type << ":\n"
                                     << tavrin::testing::describe(differences);
    return (*tags)[1];
  }

  static std::optional<std::string> value(const std::vector<MetadataTag>& tags,
                                          std::string_view group, std::string_view name) {
    for (const MetadataTag& tag : tags)
      if (tag.group == group && tag.name == name) return tag.value;
    return std::nullopt;
  }

  fs::path convert_;
  tavrin::testing::TemporaryDirectory folder_;
  int outputs_ = 0;
};

TEST_F(CarriedMetadata, PngTextStaysTextInPngAndBecomesExifAndCommentInJpeg) {
  const std::vector<std::string> text = {"-PNG:Title=Harbour at dawn",
                                         "-PNG:Author=Jürgen Weiß",
                                         "-PNG:Description=Boats, fog and Köln's bridge ✓",
                                         "-PNG:Comment=first light",
                                         "-PNG:Copyright=© 2024 J. W.",
                                         "-PNG:CreationTime=2024:05:01 06:12:00",
                                         "-PNG:Software=Darkroom 3",
                                         "-PNG:Disclaimer=none given"};
  // tEXt (and iTXt for text without a Latin-1 form), then all of it compressed (zTXt, iTXt).
  const fs::path plain = picture("plain.png");
  // Without -z, exiftool stores each text as tEXt, or as iTXt when it has no Latin-1 form.
  tag(plain, text);
  const fs::path compressed = picture("compressed.png");
  auto compressedText = text;
  compressedText.insert(compressedText.begin(), "-z");
  // The -z flag makes exiftool write every text compressed, so both storage forms have to come
  // through.
  tag(compressed, compressedText);

  for (const fs::path& source : {plain, compressed}) {
    SCOPED_TRACE(source.filename().string());
    // Grayscale output stays PNG here, so the texts stay PNG texts and a gamma chunk describing
    // the old pixels must not come along.
    const auto png = expectAllCarried(source, converted(source, Kind::grayscale));
    EXPECT_EQ(value(png, "PNG", "Description"), "Boats, fog and Köln's bridge ✓");
    EXPECT_EQ(value(png, "PNG", "Gamma"), std::nullopt) << "the old pixels' gamma came along";

    // The JPEG has no PNG text, so each text has to land in its Exif counterpart, or in the JPEG
    // comment in the Comment's case.
    const auto jpeg = expectAllCarried(source, converted(source, Kind::jpeg));
    EXPECT_EQ(value(jpeg, "IFD0", "ImageDescription"), "Boats, fog and Köln's bridge ✓");
    EXPECT_EQ(value(jpeg, "IFD0", "Artist"), "Jürgen Weiß");
    EXPECT_EQ(value(jpeg, "IFD0", "Copyright"), "© 2024 J. W.");
    EXPECT_EQ(value(jpeg, "IFD0", "Software"), "Darkroom 3");
    EXPECT_EQ(value(jpeg, "File", "Comment"), "first light");
  }
}

// `png` with an iTXt chunk holding `packet` compressed as XMP, right after its header chunk.
void addCompressedXmp(const fs::path& png, const std::string& packet) {
  std::ifstream in(png, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // compressBound gives the largest possible output size. compress2 then sets size to the actual
  // length, and resize trims the buffer to that length.
  uLongf size = compressBound(static_cast<uLong>(packet.size()));
  std::string deflated(size, '\0');
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &size,
                      reinterpret_cast<const Bytef*>(packet.data()), static_cast<uLong>(packet.size()), 9),
            Z_OK);
  deflated.resize(size);
  // Keyword, compression flag 1 and method 0, empty language and translated keyword, the text.
  const std::string body = std::string("iTXtXML:com.adobe.xmp\0\1\0\0\0", 26) + deflated;
  // PNG stores chunk lengths and CRCs with the most significant byte first, which is the order
  // this lambda produces.
  const auto be32 = [](std::uint32_t value) {
    return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                       static_cast<char>(value >> 8), static_cast<char>(value)};
  };
  // The length counts only the data, so 4 is subtracted for the type bytes at the start of body.
  // The CRC covers type and data, which is the whole of body.
  const std::string chunk = be32(static_cast<std::uint32_t>(body.size() - 4)) + body +
                            be32(static_cast<std::uint32_t>(crc32(
                                0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  file.insert(8 + 25, chunk);  // the signature, then IHDR's 25 bytes
  // The file is rewritten whole with the chunk inserted, truncating the old contents.
  std::ofstream(png, std::ios::binary | std::ios::trunc) << file;
}

TEST_F(CarriedMetadata, LargeCompressedPngTextStaysCompressedWhenRewrittenInPlace) {
  // 300 KB each of repetitive XMP and PNG comment, both stored compressed: a few KB.
  std::string description;
  while (description.size() < 300000) description += "Boats in the fog at the harbour";
  // Repetitive text about 300 KB long compresses to a few KB, which makes any uncompressed
  // write-back obvious from the file size alone.
  const std::string packet =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:description><rdf:Alt>"
      "<rdf:li xml:lang='x-default'>" + description + "</rdf:li></rdf:Alt></dc:description></rdf:Description>"
      "</rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
  const fs::path comment = folder_.writeFile("comment.txt", description);
  const fs::path source = picture("compressed-xmp.png");
  // exiftool reads the tag's value from the named file with <=, and -z stores it compressed.
  tag(source, {"-z", "-PNG:Comment<=" + comment.string()});
  addCompressedXmp(source, packet);
  // Checked first: if the fixture itself were large, the size check on the output below would
  // prove nothing.
  ASSERT_LT(fs::file_size(source), 30000u) << "the fixture's text is not compressed";

  const fs::path output = converted(source, Kind::grayscale);
  EXPECT_EQ(output.filename(), source.filename()) << "not rewritten in place";
  EXPECT_LT(fs::file_size(output), 30000u) << "the text was written back uncompressed";
  const auto tags = expectAllCarried(source, output);
  EXPECT_EQ(value(tags, "XMP-dc", "Description"), description);
  EXPECT_EQ(value(tags, "PNG", "Comment"), description);
  // The packet itself goes over as it was.
  EXPECT_EQ(tavrin::testing::runExiftool({"-b", "-XMP", output.string()}), packet);
}

TEST_F(CarriedMetadata, SmallPngXmpStaysPlainWhereScannersLookForIt) {
  // A 4 KB packet: large enough for a text to be compressed, too small for XMP to need it.
  std::string description;
  while (description.size() < 4000) description += "Boats in the fog at the harbour";
  const fs::path source = picture("plain-xmp.png");
  tag(source, {"-XMP-dc:Description=" + description});
  const fs::path output = converted(source, Kind::grayscale);
  EXPECT_EQ(output.filename(), source.filename()) << "not rewritten in place";
  std::ifstream in(output, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Finding the description as raw bytes in the file shows that the packet was stored
  // uncompressed.
  EXPECT_NE(bytes.find(description), std::string::npos) << "the XMP packet was not written plain";
  const auto tags = expectAllCarried(source, output);
  EXPECT_EQ(value(tags, "XMP-dc", "Description"), description);
}

TEST_F(CarriedMetadata, ExifOverOneJpegSegmentIsRewrittenWholeInPngAndHeif) {
  // A 200 KB maker note: an Exif encoder made for JPEG segments would drop it.
  const std::string note = everyByteValue(200000);
  const fs::path noteFile = folder_.writeFile("note.bin", note);
  // The note is far larger than one JPEG segment, and both PNG and HEIF must hold the whole Exif
  // block without dropping it.
  for (const std::string extension : {"png", "heic"}) {
    SCOPED_TRACE(extension);
    fs::path source = picture("maker.png");
    if (extension == "heic") {
      const imageio::ImageSource png(source);
      // The HEIF source is made by encoding the PNG's first image, so both rounds start from the
      // same pixels.
      const imageio::Bytes heic = imageio::encodeImage(png.createImage(0), "public.heic", {});
      source = folder_.writeFile("maker.heic", std::string_view(reinterpret_cast<const char*>(heic.data()), heic.size()));
    }
    tag(source, {"-EXIF:Artist=Ann", "-ExifIFD:MakerNoteUnknown<=" + noteFile.string()});
    // Confirms the fixture holds the note, so a missing note in the output cannot be blamed on
    // exiftool.
    ASSERT_EQ(tavrin::testing::runExiftool({"-b", "-MakerNoteUnknown", source.string()}), note)
        << "the fixture holds no maker note";

    const fs::path output = converted(source, Kind::grayscale);
    EXPECT_EQ(output.filename(), source.filename()) << "not rewritten in place";
    EXPECT_EQ(tavrin::testing::runExiftool({"-b", "-MakerNoteUnknown", output.string()}), note);
    const auto tags = expectAllCarried(source, output);
    EXPECT_EQ(value(tags, "IFD0", "Artist"), "Ann");
    // Our own reader finds the Exif it wrote.
    const auto jpeg = tavrin::testing::readMetadataTags(converted(output, Kind::jpeg));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(value(*jpeg, "IFD0", "Artist"), "Ann");
  }
}

TEST_F(CarriedMetadata, DestinationPropertiesKeepPngTextAndDropWhatDescribesTheOldPixels) {
  const fs::path source = picture("gamma.png");
  tag(source, {"-PNG:Title=Harbour", "-PNG:Comment=first light", "-PNG:Author=J. W."});
  const imageio::ImageSource image(source);
  const imageio::Properties read = image.properties(0);
  const imageio::Properties* original = read.dictionary(imageio::keys::pngDictionary);
  ASSERT_NE(original, nullptr);
  // Without a gAMA in the source, the absence of Gamma below would prove nothing.
  ASSERT_TRUE(original->contains("Gamma")) << "the fixture should carry gAMA";

  // Asks for PNG properties directly, without converting, to see which entries are kept and which
  // are dropped.
  const imageio::Properties png = engineFor(Kind::sRGB).destinationProperties(image, "public.png");
  const imageio::Properties* text = png.dictionary(imageio::keys::pngDictionary);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->find("Title")->text(), "Harbour");
  EXPECT_EQ(text->find("Comment")->text(), "first light");
  EXPECT_EQ(text->find("Author")->text(), "J. W.");
  // Gamma, interlacing and sRGB intent describe the old pixels, so none of them may be copied to
  // the new image.
  for (const char* pixels : {"Gamma", "InterlaceType", "sRGBIntent"})
    EXPECT_FALSE(text->contains(pixels)) << pixels;

  const imageio::Properties jpeg =
      engineFor(Kind::jpeg).destinationProperties(image, "public.jpeg");
  // For JPEG the PNG dictionary disappears: Author moves to the TIFF dictionary's Artist and the
  // PNG comment to the top-level comment.
  EXPECT_FALSE(jpeg.contains(imageio::keys::pngDictionary));
  EXPECT_EQ(jpeg.dictionary(imageio::keys::tiffDictionary)->find("Artist")->text(), "J. W.");
  EXPECT_EQ(jpeg.find(imageio::keys::comment)->text(), "first light");
  // TIFF has no comment of its own.
  EXPECT_FALSE(engineFor(Kind::sRGB)
                   .destinationProperties(image, "public.tiff")
                   .contains(imageio::keys::comment));
}

TEST_F(CarriedMetadata, ExifAlreadySayingItWinsOverPngText) {
  const fs::path source = picture("both.png");
  // The source holds both a PNG Author and an Exif Artist, so it can show which of the two wins
  // when written as JPEG.
  tag(source, {"-PNG:Author=From the text", "-EXIF:Artist=From Exif", "-PNG:Comment=png comment",
               "-PNG:Description=described", "-XMP-dc:Title=Pier"});
  // With Exif and XMP to write as well, the PNG's text stays.
  expectAllCarried(source, converted(source, Kind::invert));
  const auto jpeg = expectAllCarried(source, converted(source, Kind::sRGBJPEG));
  // The Exif value wins over the PNG text, while the PNG comment still reaches the JPEG comment.
  EXPECT_EQ(value(jpeg, "IFD0", "Artist"), "From Exif");
  EXPECT_EQ(value(jpeg, "File", "Comment"), "png comment");
}

TEST_F(CarriedMetadata, IptcKeepsItsEnvelopeSoUtf8StaysReadable) {
  // The coded character set marks the IPTC as UTF-8, so the accented values survive only if that
  // marker is carried with them.
  const std::vector<std::string> iptc = {
      "-IPTC:CodedCharacterSet=UTF8", "-IPTC:City=Köln",
      "-IPTC:Keywords=Dom",           "-IPTC:Keywords=Rhein",
      "-IPTC:By-line=Zoë Ångström",   "-IPTC:ApplicationRecordVersion=4"};
  const fs::path jpeg = picture("iptc.jpg");
  tag(jpeg, iptc);
  const fs::path tiff = picture("iptc.tif");
  tag(tiff, iptc);
  const struct {
    fs::path source;
    Kind kind;
  } rows[] = {{jpeg, Kind::sRGB},
              {jpeg, Kind::grayscale},
              {tiff, Kind::invert},
              {tiff, Kind::jpeg},
              {jpeg, Kind::jpeg}};
  for (const auto& row : rows) {
    const fs::path output = converted(row.source, row.kind);
    SCOPED_TRACE(output.filename().string() + " by " + std::string(row.kind.rawValue()));
    const auto tags = expectAllCarried(row.source, output);
    // exiftool's -s3 prints only the value, followed by a newline.
    EXPECT_EQ(tavrin::testing::runExiftool({"-s3", "-IPTC:CodedCharacterSet", output.string()}),
              "UTF8\n");
    EXPECT_EQ(value(tags, "IPTC", "ApplicationRecordVersion"), "4");
    // exiftool reads the city as UTF-8 only because the envelope says so.
    EXPECT_EQ(tavrin::testing::runExiftool({"-s3", "-IPTC:City", output.string()}), "Köln\n");
  }
}

TEST_F(CarriedMetadata, CommentInteropMakerlessTagsAndForeignXmpReachJpegTiffAndPng) {
  // An XMP packet with a namespace no library knows and a GPS time without a date.
  const std::string packet =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n"
      "<rdf:Description rdf:about='' xmlns:lab='http://example.org/darkroom-lab/1.0/'\n"
      "  xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'>\n"
      " <lab:Developer>Ilford ID-11</lab:Developer>\n"
      " <exif:GPSTimeStamp>10:20:30Z</exif:GPSTimeStamp>\n"
      " <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Pier</rdf:li></rdf:Alt></dc:title>\n"
      "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
  // The same packet is written into a JPEG and a TIFF, each alongside tags particular to its
  // format.
  const fs::path sidecar = folder_.writeFile("packet.xmp", packet);
  const fs::path jpeg = picture("tags.jpg");
  tag(jpeg, {"-Comment=shot on the pier", "-InteropIndex=R98", "-InteropVersion=0100",
             "-EXIF:Make=Acme", "-xmp<=" + sidecar.string()});
  const fs::path tiff = picture("tags.tif");
  tag(tiff, {"-PageName=Contact sheet 4", "-XPosition=1.5", "-YPosition=2.25", "-InteropIndex=R03",
             "-xmp<=" + sidecar.string()});
  const struct {
    fs::path source;
    Kind kind;
  } rows[] = {{jpeg, Kind::sRGB},
              {jpeg, Kind::convertColorProfile},
              {tiff, Kind::grayscale},
              {tiff, Kind::jpeg},
              {tiff, Kind::invert}};
  for (const auto& row : rows) {
    const fs::path output = converted(row.source, row.kind);
    SCOPED_TRACE(row.source.filename().string() + " by " + std::string(row.kind.rawValue()));
    const auto tags = expectAllCarried(row.source, output);
    // The date-less GPS time must come through as exiftool reads it from the source, without a
    // date being added.
    EXPECT_EQ(value(tags, "XMP-exif", "GPSDateTime"), "10:20:30Z");
    const auto xmp = tavrin::testing::runExiftool({"-b", "-XMP", output.string()});
    ASSERT_TRUE(xmp);
    // The element from the unknown namespace must reach the output's XMP verbatim.
    EXPECT_NE(xmp->find("<lab:Developer>Ilford ID-11</lab:Developer>"), std::string::npos) << *xmp;
  }
  // A GIF's XMP, in its application extension, reaches the PNG written beside it.
  const fs::path gif = picture("xmp.gif");
  tag(gif, {"-xmp<=" + sidecar.string()});
  // A GIF converted with sRGB comes out as the PNG, and its XMP must survive the move from the
  // GIF's extension into that PNG.
  const auto png = expectAllCarried(gif, converted(gif, Kind::sRGB));
  EXPECT_NE(value(png, "XMP-dc", "Title"), std::nullopt) << "the GIF's XMP was lost";
}

TEST_F(CarriedMetadata, ImagesWithTheCommonSrgbProfileAreWrittenAsPng) {
  // The corpus is optional, so the test is skipped rather than failed when it is absent.
  const fs::path corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  // The 3144-byte "sRGB IEC61966-2.1" profile of many cameras and editors.
  const auto profile = tavrin::testing::runExiftool(
      {"-b", "-ICC_Profile", (corpus / "tiff-rgb-lzw-icc-srgb-iptc.tif").string()});
  ASSERT_TRUE(profile);
  // The size confirms that the expected profile was extracted before it is grafted onto the PNG.
  ASSERT_EQ(profile->size(), 3144u);
  const fs::path icc = folder_.writeFile("srgb.icc", *profile);
  const fs::path png = picture("srgb.png");
  tag(png, {"-ICC_Profile<=" + icc.string()});
  for (Kind kind : {Kind::invert, Kind::convertColorProfile}) {
    const fs::path output = converted(png, kind);
    // Invert and profile conversion both keep PNG output when the source carries this profile.
    EXPECT_EQ(imageio::ImageSource(output).typeIdentifier(), "public.png");
  }
  const fs::path output = converted(png, Kind::invert);
  // The output's embedded profile must still report the same profile name.
  EXPECT_EQ(imageio::ImageSource(output).properties(0).find(imageio::keys::profileName)->text(),
            "sRGB IEC61966-2.1");
}

TEST_F(CarriedMetadata, RawProfileExifOfAPngReachesEveryOutput) {
  const fs::path corpus = tavrin::testing::corpusDirectory();
  if (corpus.empty()) GTEST_SKIP() << "the image corpus is absent";
  const fs::path source = corpus / "png-icc-srgb-exif-xmp-gps.png";
  for (Kind kind : {Kind::sRGB, Kind::jpeg}) {
    const auto tags = expectAllCarried(source, converted(source, kind));
    // Counts the tags in the main, Exif and GPS directories. The threshold requires at least that
    // many of them to reach each output.
    const auto exifTags = std::count_if(tags.begin(), tags.end(), [](const MetadataTag& t) {
      return t.group == "IFD0" || t.group == "ExifIFD" || t.group == "GPS";
    });
    EXPECT_GE(exifTags, 54) << kind.rawValue();
    EXPECT_EQ(value(tags, "IFD0", "Model"), "Pixel 4a");
  }
}

TEST_F(CarriedMetadata, ExtendedXmpStaysInJpegSegmentsAndIsMergedElsewhere) {
  // exiftool moves the large description into extended XMP segments.
  const fs::path source = picture("extended.jpg");
  // The description is 90000 'n' characters plus '!', so an intact value measures 90001
  // characters.
  tag(source, {"-XMP-dc:Title=Pier", "-XMP-dc:Description=" + std::string(90000, 'n') + "!"});
  const auto jpeg = expectAllCarried(source, converted(source, Kind::sRGB));
  ASSERT_NE(value(jpeg, "XMP-dc", "Description"), std::nullopt);
  EXPECT_EQ(value(jpeg, "XMP-dc", "Description")->size(), 90001u);

  // Written as PNG or TIFF, the extension joins the one packet.
  const imageio::ImageSource image(source);
  // The properties are computed once for PNG and reused for TIFF as well, to show that both
  // encoders fold the extension into one packet.
  const imageio::Properties properties =
      engineFor(Kind::sRGB).destinationProperties(image, "public.png");
  for (const char* type : {"public.png", "public.tiff"}) {
    const imageio::Bytes bytes = imageio::encodeImage(image.createImage(0), type, properties);
    // Index 7 is the first character after "public.": 'p' in "public.png" and 't' in
    // "public.tiff", which selects the extension.
    const fs::path output = folder_.writeFile(
        std::string("extended.") + (type[7] == 'p' ? "png" : "tif"),
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const auto tags = expectAllCarried(source, output);
    EXPECT_EQ(value(tags, "XMP-dc", "Title"), "Pier") << type;
    EXPECT_EQ(value(tags, "XMP-dc", "Description").value_or("").size(), 90001u) << type;
  }
}

TEST_F(CarriedMetadata, GainMapIsNotAnnouncedOnceItIsDropped) {
  // The announcement as attributes, as elements, and under a prefix of the writer's own choosing.
  const std::string head =
      "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n<rdf:Description rdf:about=''"
      " xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:Container='http://ns.google.com/photos/1.0/container/'"
      " xmlns:Item='http://ns.google.com/photos/1.0/container/item/'";
  // The directory lists a primary item and a gain-map item, the other thing a dropped gain map
  // could still announce.
  const std::string directory =
      "<Container:Directory><rdf:Seq><rdf:li rdf:parseType='Resource'><Container:Item Item:Semantic='Primary'"
      " Item:Mime='image/jpeg'/></rdf:li><rdf:li rdf:parseType='Resource'><Container:Item"
      " Item:Semantic='GainMap' Item:Mime='image/jpeg' Item:Length='7817'/></rdf:li></rdf:Seq>"
      "</Container:Directory>";
  const std::string title = "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Pier</rdf:li></rdf:Alt></dc:title>";
  const std::string tail = "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end='w'?>";
  // Three packets: the announcement as attributes, as elements, and under the prefix gm instead of
  // hdrgm.
  const std::string packets[] = {
      head + " xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/' hdrgm:Version='1.0'>" + directory + title + tail,
      head + " xmlns:hdrgm='http://ns.adobe.com/hdr-gain-map/1.0/'>\n <hdrgm:Version>1.0</hdrgm:Version>\n" +
          title + directory + tail,
      head + " xmlns:gm='http://ns.adobe.com/hdr-gain-map/1.0/' gm:Version=\"1.0\" gm:BaseRenditionIsHDR='False'>" +
          title + tail,
  };
  std::vector<fs::path> sources;
  for (const std::string& packet : packets) {
    const fs::path sidecar = folder_.writeFile("packet.xmp", packet);
    for (const char* extension : {".png", ".jpg"}) {
      // Each packet yields a PNG and a JPEG numbered by their position, so every form is checked
      // in both container types.
      const fs::path source = picture("gain-map-" + std::to_string(sources.size()) + extension);
      tag(source, {"-xmp<=" + sidecar.string()});
      sources.push_back(source);
    }
  }
  for (const fs::path& source : sources) {
    for (Kind kind : {Kind::sRGB, Kind::jpeg}) {
      const fs::path output = converted(source, kind);
      SCOPED_TRACE(source.filename().string() + " by " + std::string(kind.rawValue()));
      const auto xmp = tavrin::testing::runExiftool({"-b", "-XMP", output.string()});
      ASSERT_TRUE(xmp);
      // Neither the namespace, its Version nor the item directory may survive, yet the title in
      // the same description must.
      EXPECT_EQ(xmp->find("hdr-gain-map"), std::string::npos) << *xmp;
      EXPECT_EQ(xmp->find("Version"), std::string::npos) << *xmp;
      EXPECT_EQ(xmp->find("Directory"), std::string::npos) << *xmp;
      EXPECT_NE(xmp->find(">Pier</rdf:li>"), std::string::npos) << *xmp;
    }
  }
}

TEST_F(CarriedMetadata, LargeUndefinedTagsGoOverAsTheirBytesAndBlocksOverTheBoundAreRefused) {
  // A maker note of 300 KB of every byte value comes back byte for byte.
  const std::string note = everyByteValue(300000);
  // The same pattern as for the 200 KB note, now 300 KB, must come back byte for byte from a TIFF.
  const fs::path noteFile = folder_.writeFile("note.bin", note);
  const fs::path tiff = picture("note.tif");
  tag(tiff, {"-ExifIFD:MakerNoteUnknown<=" + noteFile.string()});
  const fs::path output = converted(tiff, Kind::sRGB);
  EXPECT_EQ(tavrin::testing::runExiftool({"-b", "-MakerNoteUnknown", output.string()}), note);

  // Over the bound: a sparse 70 MB maker note, and a PNG comment that inflates past it.
  const fs::path sparse = folder_.path() / "sparse.bin";
  // Creating an empty file and resizing it yields 70,000,000 bytes without writing them.
  std::ofstream(sparse).close();
  fs::resize_file(sparse, 70'000'000);
  const fs::path huge = picture("huge.tif");
  tag(huge, {"-ExifIFD:MakerNoteUnknown<=" + sparse.string()});
  const fs::path text = folder_.writeFile("text.txt", std::string(70'000'000, 'a'));
  const fs::path bomb = picture("bomb.png");
  // The repeated 'a' text compresses to a small chunk but inflates past the bound when read.
  tag(bomb, {"-z", "-PNG:Comment<=" + text.string()});
  const struct {
    fs::path source;
    std::string reason;
  } rows[] = {{huge, "the metadata is too large to carry (70.0 MB)."},
              {bomb, "the metadata is too large to carry (67.1 MB)."}};
  // Each oversized source must throw TavrinQuickActionError with the exact reason; any successful
  // conversion counts as a failure.
  for (const auto& row : rows) {
    try {
      (void)converted(row.source, Kind::sRGB);
      ADD_FAILURE() << row.source.filename() << " was converted";
    } catch (const TavrinQuickActionError& error) {
      EXPECT_EQ(error.reason(), row.reason);
    }
  }
}

// Every IPTC dataset as exiftool dumps it: record, tag, size and bytes, in file order.
std::vector<std::string> iptcDatasets(const fs::path& file) {
  // exiftool's -v3 dump lists each IPTC dataset with a header line followed by a hex line.
  const auto dump = tavrin::testing::runExiftool({"-v3", file.string()});
  std::vector<std::string> datasets;
  if (!dump) return datasets;
  std::istringstream lines(*dump);
  std::string line;
  while (std::getline(lines, line)) {
    // A header line is recognised by both markers together; every other line is skipped.
    if (line.find("- Tag 0x") == std::string::npos || line.find(" record (") == std::string::npos) continue;
    std::string bytes;
    // The value is the text after ": " on the next line, for example "31 34 30 34 34 32 ...
    // [140442]".
    if (std::getline(lines, line) && line.find(": ") != std::string::npos) bytes = line.substr(line.find(": ") + 2);
    datasets.push_back(bytes);
  }
  return datasets;
}

TEST_F(CarriedMetadata, IptcDatasetsAreKeptByteForByteTimesIncluded) {
  // Times as cameras write them (no zone), as IIM datasets in a Photoshop resource of APP13.
  const auto dataset = [](int record, int number, std::string_view value) {
    // Each dataset is the 0x1C marker, the record and dataset numbers, a two-byte big-endian size
    // and the value. For example, dataset(2, 25, "Dom") gives 1C 02 19 00 03 'D' 'o' 'm'.
    std::string out = {'\x1C', static_cast<char>(record), static_cast<char>(number),
                       static_cast<char>(value.size() >> 8), static_cast<char>(value.size() & 0xFF)};
    return out + std::string(value);
  };
  // Seven datasets make up the block, including two dates and two times given without a zone.
  std::string iim = dataset(1, 90, "\x1B%G") + dataset(2, 0, std::string("\0\4", 2)) + dataset(2, 25, "Dom") +
                    dataset(2, 55, "20240501") + dataset(2, 60, "140442") + dataset(2, 62, "20240502") +
                    dataset(2, 63, "140443");
  // An 8-byte resource header is followed by the block's four-byte big-endian length.
  std::string resource = std::string("8BIM\x04\x04\0\0", 8);
  for (int shift = 24; shift >= 0; shift -= 8) resource += static_cast<char>(iim.size() >> shift);
  // An odd-length block gets one zero byte of padding, so the resource ends on an even length.
  resource += iim + (iim.size() % 2 != 0 ? std::string(1, '\0') : "");
  // The 14 bytes include the identifier's terminating NUL.
  const std::string payload = std::string("Photoshop 3.0\0", 14) + resource;
  // The APP13 segment's two-byte length counts itself, hence payload size plus 2.
  const std::string segment = std::string("\xFF\xED") + static_cast<char>((payload.size() + 2) >> 8) +
                              static_cast<char>((payload.size() + 2) & 0xFF) + payload;
  const fs::path plain = picture("plain.jpg");
  std::ifstream in(plain, std::ios::binary);
  const std::string jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The segment goes in right after the two-byte start-of-image marker, ahead of everything the
  // encoder wrote.
  const fs::path source = folder_.writeFile("times.jpg", jpeg.substr(0, 2) + segment + jpeg.substr(2));
  const std::vector<std::string> expected = iptcDatasets(source);
  // The source itself is checked first: all seven datasets are present and the time keeps its bare
  // six-digit form.
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_NE(std::find(expected.begin(), expected.end(), "31 34 30 34 34 32                               [140442]"),
            expected.end());

  // Two converted outputs plus a TIFF encoded directly from the computed properties must each list
  // identical datasets in the same order.
  std::vector<fs::path> outputs = {converted(source, Kind::sRGB), converted(source, Kind::jpeg)};
  const imageio::ImageSource image(source);
  const imageio::Properties properties = engineFor(Kind::sRGB).destinationProperties(image, "public.tiff");
  const imageio::Bytes tiff = imageio::encodeImage(image.createImage(0), "public.tiff", properties);
  outputs.push_back(
      folder_.writeFile("times.tif", std::string_view(reinterpret_cast<const char*>(tiff.data()), tiff.size())));
  for (const fs::path& output : outputs) EXPECT_EQ(iptcDatasets(output), expected) << output.filename();
}

TEST_F(CarriedMetadata, XmpTooLargeForOneJpegSegmentGoesIntoExtendedSegments) {
  // Written as JPEG, the packet no longer fits one segment: without the extended segments the JPEG
  // lost its Exif, GPS and XMP together.
  const std::vector<std::string> tags = {"-EXIF:Make=Acme", "-GPSLatitude=10", "-GPSLatitudeRef=N",
                                         "-XMP-dc:Title=Pier", "-XMP-dc:Description=" + std::string(90000, 'n') + "!"};
  // Both a PNG and a TIFF source must give a JPEG that keeps the Exif make, the title and the full
  // 90001-character description.
  for (const char* name : {"large-xmp.png", "large-xmp.tif"}) {
    const fs::path source = picture(name);
    tag(source, tags);
    const auto jpeg = expectAllCarried(source, converted(source, Kind::jpeg));
    EXPECT_EQ(value(jpeg, "IFD0", "Make"), "Acme") << name;
    EXPECT_EQ(value(jpeg, "XMP-dc", "Title"), "Pier") << name;
    EXPECT_EQ(value(jpeg, "XMP-dc", "Description").value_or("").size(), 90001u) << name;
  }
}

TEST_F(CarriedMetadata, WhatAJpegSegmentCannotHoldIsLeftOutAloneAndSaidInOneLine) {
  const std::string noteBytes = everyByteValue(300000);
  const fs::path note = folder_.writeFile("note.bin", noteBytes);
  const fs::path tiff = picture("maker.tif");
  // exiftool writes no unknown maker note beside a Make it knows nothing of: the Exif says Artist.
  tag(tiff, {"-EXIF:Artist=Ann", "-GPSLatitude=10", "-GPSLatitudeRef=N", "-XMP-dc:Title=Pier",
             "-ExifIFD:MakerNoteUnknown<=" + note.string()});
  // A 70000-byte PNG comment is too long for one JPEG segment.
  const fs::path longComment = folder_.writeFile("comment.txt", std::string(70000, 'c'));
  const fs::path png = picture("comment.png");
  tag(png, {"-EXIF:Artist=Ann", "-XMP-dc:Title=Pier", "-PNG:Comment<=" + longComment.string()});
  const struct {
    fs::path source;
    std::string line;
  } rows[] = {{tiff, "jpg: maker.tif: left out of the JPEG, too large for its segment: the maker note (300000 bytes)"},
              {png, "jpg: comment.png: left out of the JPEG, too large for its segment: the comment (70000 bytes)"}};
  for (const auto& row : rows) {
    log::MemorySink sink;
    const fs::path output = converted(row.source, Kind::jpeg);
    const auto tags = tavrin::testing::readMetadataTags(output);
    ASSERT_TRUE(tags);
    // Only the oversized part is left out; the Artist and the XMP title still arrive.
    EXPECT_EQ(value(*tags, "IFD0", "Artist"), "Ann") << output.filename();
    EXPECT_EQ(value(*tags, "XMP-dc", "Title"), "Pier") << output.filename();
    EXPECT_EQ(value(*tags, "ExifIFD", "MakerNoteUnknown"), std::nullopt);
    const auto records = sink.records();
    // The line must appear exactly once, so neither a missing message nor a repeated one passes.
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const log::Record& record) { return record.message == row.line; }),
              1)
        << output.filename();
  }
}

}  // namespace
}  // namespace tavrin::quickaction
