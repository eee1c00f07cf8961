// Uniform type identifiers: a fixed table of the types this project knows, their parents, file
// name extensions and MIME types; conformance; and the type of a file on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::uttype {

struct Declaration;

class Type {
 public:
  // The type declared under `identifier` (exact, case-sensitive); nullopt for undeclared ones.
  static std::optional<Type> fromIdentifier(std::string_view identifier);
  // The first type declaring this file name extension (case-insensitive).
  static std::optional<Type> fromFilenameExtension(std::string_view extension);
  static std::optional<Type> fromMIMEType(std::string_view mimeType);
  // The type of a file on disk: "public.folder" for folders, else named from the file's content
  // and name through the shared MIME database; "public.data" when nothing more is known.
  static Type ofFile(const std::filesystem::path& file);

  static Type item();
  static Type data();
  static Type content();
  static Type url();
  static Type fileURL();
  static Type plainText();
  static Type image();
  static Type jpeg();
  static Type png();
  static Type tiff();
  static Type heic();
  static Type heif();

  const std::string& identifier() const;
  // True when this type is `other` or has it among its ancestors.
  bool conformsTo(const Type& other) const;
  std::optional<std::string> preferredFilenameExtension() const;
  std::optional<std::string> preferredMIMEType() const;

  friend bool operator==(const Type& a, const Type& b) { return a.index_ == b.index_; }

 private:
  explicit Type(std::size_t index) : index_(index) {}
  static std::optional<Type> firstDeclaring(std::vector<std::string> Declaration::*field,
                                            const std::string& value);
  std::size_t index_;
};

}  // namespace tavrin::uttype
