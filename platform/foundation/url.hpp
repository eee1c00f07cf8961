// URLs: file URLs with path operations (last component, extension) and other URIs kept as text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::foundation {

class Url {
 public:
  // A file URL for an absolute or relative local path (made absolute against the working folder).
  static Url fileURL(const std::filesystem::path& path);
  // Parses an absolute URI. "file:" URIs (with an empty or "localhost" host) become file URLs,
  // percent-decoded; other schemes, and file URIs naming another host, are kept as given.
  // nullopt when the text has no scheme.
  static std::optional<Url> parse(std::string_view text);
  // A URL from its data representation (the bytes of its absolute text), with no base URL;
  // nullopt when the bytes are not an absolute URL.
  static std::optional<Url> fromDataRepresentation(const std::vector<std::uint8_t>& data);

  bool isFileURL() const { return isFile_; }
  // The local path of a file URL; empty for other URLs.
  const std::filesystem::path& path() const { return path_; }
  std::string scheme() const;
  // The URL as text: "file://" plus the percent-encoded path for file URLs.
  std::string absoluteString() const;
  std::vector<std::uint8_t> dataRepresentation() const;

  // Access to a file outside the sandbox. This platform has no sandbox: access is always granted
  // and giving it back does nothing.
  bool startAccessingSecurityScopedResource() const { return true; }
  void stopAccessingSecurityScopedResource() const {}

  // Path operations, applied to the path of a file URL or of the URI.
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  Url deletingLastPathComponent() const;
  Url appendingPathComponent(std::string_view component) const;
  Url deletingPathExtension() const;
  Url appendingPathExtension(std::string_view extension) const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  Url() = default;
  bool isFile_ = false;
  std::filesystem::path path_;
  std::string text_;  // the whole URI, for URLs that are not file URLs
};

// The last path component of a slash-separated path: "/a/b.png" gives "b.png", "/a/b/" gives "b",
// "/" gives "/", "" gives "".
std::string lastPathComponent(std::string_view path);
// The extension after the last dot of the last component; "" when there is none or the only dot
// starts the name (".profile").
std::string pathExtension(std::string_view path);

}  // namespace tavrin::foundation
