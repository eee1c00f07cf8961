/*
 * Holds the fixed type table and answers every Type query from it. A Type is only an index into
 * that table, so lookups by identifier, extension or MIME type are linear scans that return the
 * first matching row, and the accessors read the row at the index. Conformance walks the parent
 * lists recursively. ofFile asks Qt's MIME database for a file's MIME type and maps that name, or
 * failing that one of its ancestors, back into the table.
 */
#include "platform/uttype/uttype.hpp"

#include <QMimeDatabase>
#include <QString>
#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tavrin::uttype {

// One table row; parents name other rows by identifier, and extensions and MIME types are kept
// lowercase because lookups lowercase their input before comparing.
struct Declaration {
  std::string identifier;
  std::vector<std::string> parents;
  std::vector<std::string> extensions;  // preferred first
  std::vector<std::string> mimeTypes;   // preferred first
};

namespace {

// Built on first use and never changed, so the indices held by Type stay valid and identifier()
// can return references into it. Row order matters: lookups by extension or MIME type return the
// earliest row listing the value.
const std::vector<Declaration>& declarations() {
  static const std::vector<Declaration> table = {
      {"public.item", {}, {}, {}},
      {"public.content", {"public.item"}, {}, {}},
      {"public.data", {"public.item"}, {}, {"application/octet-stream"}},
      {"public.directory", {"public.item"}, {}, {}},
      {"public.folder", {"public.directory"}, {}, {"inode/directory"}},
      {"public.url", {"public.data"}, {}, {}},
      {"public.file-url", {"public.url"}, {}, {}},
      {"public.text", {"public.data", "public.content"}, {}, {}},
      {"public.plain-text", {"public.text"}, {"txt"}, {"text/plain"}},
      {"public.utf8-plain-text", {"public.plain-text"}, {}, {}},
      {"com.adobe.pdf", {"public.data", "public.content"}, {"pdf"}, {"application/pdf"}},
      {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}},
      {"public.movie", {"public.audiovisual-content"}, {}, {}},
      {"public.mpeg-4", {"public.movie"}, {"mp4"}, {"video/mp4"}},
      {"public.image", {"public.data", "public.content"}, {}, {}},
      {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}, {"image/jpeg"}},
      {"public.png", {"public.image"}, {"png"}, {"image/png", "image/apng"}},
      {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}},
      {"public.heif-standard", {"public.image"}, {}, {}},
      {"public.heic", {"public.heif-standard"}, {"heic"}, {"image/heic", "image/heic-sequence"}},
      {"public.heif", {"public.heif-standard"}, {"heif", "hif"}, {"image/heif", "image/heif-sequence"}},
      {"public.avif", {"public.image"}, {"avif"}, {"image/avif"}},
      {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
      {"org.webmproject.webp", {"public.image"}, {"webp"}, {"image/webp"}},
      {"com.microsoft.bmp", {"public.image"}, {"bmp"}, {"image/bmp", "image/x-bmp", "image/x-ms-bmp"}},
      {"public.svg-image", {"public.image"}, {"svg"}, {"image/svg+xml"}},
      {"public.camera-raw-image", {"public.image"}, {}, {}},
      {"com.adobe.raw-image", {"public.camera-raw-image"}, {"dng"}, {"image/x-adobe-dng"}},
      {"com.canon.cr2-raw-image", {"public.camera-raw-image"}, {"cr2"}, {"image/x-canon-cr2"}},
      {"com.canon.cr3-raw-image", {"public.camera-raw-image"}, {"cr3"}, {"image/x-canon-cr3"}},
      {"com.nikon.raw-image", {"public.camera-raw-image"}, {"nef"}, {"image/x-nikon-nef"}},
      {"com.sony.arw-raw-image", {"public.camera-raw-image"}, {"arw"}, {"image/x-sony-arw"}},
      {"com.fuji.raw-image", {"public.camera-raw-image"}, {"raf"}, {"image/x-fuji-raf"}},
      {"com.olympus.raw-image", {"public.camera-raw-image"}, {"orf"}, {"image/x-olympus-orf"}},
      {"com.panasonic.rw2-raw-image", {"public.camera-raw-image"}, {"rw2"}, {"image/x-panasonic-rw2"}},
  };
  return table;
}

std::optional<std::size_t> indexOf(std::string_view identifier) {
  const auto& table = declarations();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].identifier == identifier) return i;
  }
  return std::nullopt;
}

// For names the code itself relies on: a name missing from the table throws logic_error instead of
// yielding an empty optional, and so does a parent listed in a row but not declared.
Type declared(std::string_view identifier) {
  std::optional<Type> type = Type::fromIdentifier(identifier);
  if (!type) throw std::logic_error("undeclared built-in type " + std::string(identifier));
  return *type;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 out of tolower's undefined range.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// The first declared type whose list `field` holds `value`.
std::optional<Type> Type::firstDeclaring(std::vector<std::string> Declaration::*field,
                                         const std::string& value) {
  // field selects which list of each row is searched, extensions or MIME types, through a pointer
  // to member.
  const auto& table = declarations();
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (std::ranges::find(table[i].*field, value) != (table[i].*field).end()) return Type(i);
  }
  return std::nullopt;
}

std::optional<Type> Type::fromIdentifier(std::string_view identifier) {
  if (auto index = indexOf(identifier)) return Type(*index);
  return std::nullopt;
}

std::optional<Type> Type::fromFilenameExtension(std::string_view extension) {
  // Lowercased here, so "JPG" becomes "jpg" and finds public.jpeg.
  return firstDeclaring(&Declaration::extensions, lowercase(extension));
}

std::optional<Type> Type::fromMIMEType(std::string_view mimeType) {
  return firstDeclaring(&Declaration::mimeTypes, lowercase(mimeType));
}

Type Type::ofFile(const std::filesystem::path& file) {
  std::error_code ignored;
  // Checked first because the MIME database is asked about files; the error code is discarded, so
  // a missing path counts as no folder and falls through to the MIME lookup.
  if (std::filesystem::is_directory(file, ignored)) return declared("public.folder");
  // QMimeDatabase is documented as usable from any thread.
  const QMimeDatabase database;
  const QMimeType mime = database.mimeTypeForFile(QString::fromStdString(file.string()));
  // A direct match, such as text/plain for a .txt file, gives public.plain-text.
  if (auto type = fromMIMEType(mime.name().toStdString())) return *type;
  // Otherwise take the first ancestor in Qt's list that is in the table, skipping public.data so
  // that a more specific later ancestor still has a chance; with none, the result is public.data.
  for (const QString& ancestor : mime.allAncestors()) {
    if (auto type = fromMIMEType(ancestor.toStdString())) {
      if (type->identifier() != "public.data") return *type;
    }
  }
  return data();
}

Type Type::item() { return declared("public.item"); }
Type Type::data() { return declared("public.data"); }
Type Type::content() { return declared("public.content"); }
Type Type::url() { return declared("public.url"); }
Type Type::fileURL() { return declared("public.file-url"); }
Type Type::plainText() { return declared("public.plain-text"); }
Type Type::image() { return declared("public.image"); }
Type Type::jpeg() { return declared("public.jpeg"); }
Type Type::png() { return declared("public.png"); }
Type Type::tiff() { return declared("public.tiff"); }
Type Type::heic() { return declared("public.heic"); }
Type Type::heif() { return declared("public.heif"); }

const std::string& Type::identifier() const { return declarations()[index_].identifier; }

bool Type::conformsTo(const Type& other) const {
  // Same row or, depth first, any parent that conforms: public.jpeg reaches public.item through
  // public.image and public.data, while public.heic never reaches public.heif, which is its
  // sibling and not an ancestor.
  if (index_ == other.index_) return true;
  for (const std::string& parent : declarations()[index_].parents) {
    if (declared(parent).conformsTo(other)) return true;
  }
  return false;
}

std::optional<std::string> Type::preferredFilenameExtension() const {
  const auto& extensions = declarations()[index_].extensions;
  // Rows without extensions, such as public.image, have no preferred one.
  if (extensions.empty()) return std::nullopt;
  return extensions.front();
}

std::optional<std::string> Type::preferredMIMEType() const {
  const auto& mimeTypes = declarations()[index_].mimeTypes;
  if (mimeTypes.empty()) return std::nullopt;
  return mimeTypes.front();
}

}  // namespace tavrin::uttype
