/*
 * Turns text into Url values and back: parse reads the scheme, makes file URIs with an empty or
 * "localhost" host into a decoded absolute path, and keeps every other URI whole as text. A Url
 * holds either a path (isFile_ set) or that text, so each accessor branches on isFile_. The free
 * path helpers work on slash-separated strings and serve both kinds; for other URIs the members
 * find the path part through uriPath and percent-decode it. The path-changing members copy the Url
 * and alter only file paths, giving other URLs back unchanged.
 */
#include "platform/foundation/url.hpp"

#include <cctype>

namespace tavrin::foundation {
namespace {

// The value of one hex digit in either case; -1 for any other character, which percentDecode takes
// as a malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces each "%XY" with the byte 0xXY, so "a%20b" gives "a b"; a "%" without two hex digits
// after it, as in a trailing "%4" or in "%G1", makes the whole text fail instead of passing
// through.
std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// Percent-encodes everything but the unreserved characters and the path separators.
std::string percentEncodePath(std::string_view path) {
  // Each other byte becomes "%" and two upper-case hex digits, high nibble first: a space gives
  // "%20".
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
        c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
        c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[byte >> 4]);
      out.push_back(digits[byte & 0x0F]);
    }
  }
  return out;
}

// A letter may start a scheme; digits, "+", "-" and "." may only follow, so "svn+ssh" is a scheme
// and "1http" is not.
bool isSchemeChar(char c, bool first) {
  const auto byte = static_cast<unsigned char>(c);
  if (std::isalpha(byte) != 0) return true;
  return !first && (std::isdigit(byte) != 0 || c == '+' || c == '-' || c == '.');
}

// The path part of a URI that is not a file URL: after "scheme://authority" or "scheme:".
std::string_view uriPath(std::string_view text) {
  std::size_t start = text.find(':');
  if (start == std::string_view::npos) return {};
  ++start;
  if (text.substr(start, 2) == "//") {
    start = text.find('/', start + 2);
    if (start == std::string_view::npos) return {};
  }
  std::string_view rest = text.substr(start);
  return rest.substr(0, rest.find_first_of("?#"));
}

}  // namespace

std::string lastPathComponent(std::string_view path) {
  if (path.empty()) return {};
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Only a path of slashes is left as "/" after the trimming, so "//" also gives "/".
  if (path == "/") return "/";
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  const std::string name = lastPathComponent(path);
  const std::size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz"; ".profile" (dot at 0) and "name." (nothing after the dot) give "".
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot + 1);
}

Url Url::fileURL(const std::filesystem::path& path) {
  Url url;
  url.isFile_ = true;
  url.path_ = path.is_absolute() ? path : std::filesystem::absolute(path);
  return url;
}

std::optional<Url> Url::parse(std::string_view text) {
  std::size_t colon = 0;
  while (colon < text.size() && isSchemeChar(text[colon], colon == 0)) ++colon;
  // The scheme must be followed by ":" before the text ends: "", ":x" and "abc" all fail.
  if (colon == 0 || colon >= text.size() || text[colon] != ':') return std::nullopt;
  std::string scheme(text.substr(0, colon));
  // Lower-cased only for this check, so "FILE:/x" is a file URL while other URLs keep their text
  // as given.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "file") {
    Url url;
    url.text_ = std::string(text);
    return url;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (slash == std::string_view::npos) return std::nullopt;
    if (!host.empty() && host != "localhost") {
      // A file on another computer: a URL, but no file URL here.
      Url url;
      url.text_ = std::string(text);
      return url;
    }
    rest.remove_prefix(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  std::optional<std::string> decoded = percentDecode(rest);
  // A path holding a decoded NUL byte ("%00") is refused.
  if (!decoded || decoded->find('\0') != std::string::npos) return std::nullopt;
  Url url;
  url.isFile_ = true;
  url.path_ = *decoded;
  return url;
}

std::optional<Url> Url::fromDataRepresentation(const std::vector<std::uint8_t>& data) {
  // The bytes are taken as text unchanged, so dataRepresentation's output parses back to a Url
  // with the same path or text.
  return parse(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::string Url::scheme() const {
  if (isFile_) return "file";
  return text_.substr(0, text_.find(':'));
}

std::string Url::absoluteString() const {
  if (isFile_) return "file://" + percentEncodePath(path_.string());
  return text_;
}

std::vector<std::uint8_t> Url::dataRepresentation() const {
  const std::string text = absoluteString();
  return {text.begin(), text.end()};
}

std::string Url::lastPathComponent() const {
  if (isFile_) return foundation::lastPathComponent(path_.string());
  // A malformed escape in the last component gives "".
  return percentDecode(foundation::lastPathComponent(uriPath(text_))).value_or(std::string());
}

std::string Url::pathExtension() const {
  return foundation::pathExtension(lastPathComponent());
}

Url Url::deletingLastPathComponent() const {
  Url url = *this;
  if (isFile_) {
    std::string text = path_.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::size_t slash = text.rfind('/');
    // "/a/b/" gives "/a", "/a" gives "/" (slash at 0), and a path without any slash also gives
    // "/".
    url.path_ = slash == 0 || slash == std::string::npos ? "/" : text.substr(0, slash);
  }
  return url;
}

Url Url::appendingPathComponent(std::string_view component) const {
  Url url = *this;
  if (isFile_) {
    std::string text = path_.string();
    // A separator is added only when missing, so "/" and "b" give "/b", not "//b".
    if (text.empty() || text.back() != '/') text.push_back('/');
    url.path_ = text + std::string(component);
  }
  return url;
}

Url Url::deletingPathExtension() const {
  const std::string extension = pathExtension();
  if (!isFile_ || extension.empty()) return *this;
  Url url = *this;
  std::string text = path_.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // Drops the extension and its dot: "/a/b.png/" is trimmed to "/a/b.png", then four bytes go,
  // leaving "/a/b".
  text.resize(text.size() - extension.size() - 1);
  url.path_ = text;
  return url;
}

Url Url::appendingPathExtension(std::string_view extension) const {
  if (!isFile_ || extension.empty()) return *this;
  Url url = *this;
  std::string text = path_.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  // "/a/b/" and "png" give "/a/b.png"; without the trimming the extension would follow a
  // separator.
  url.path_ = text + "." + std::string(extension);
  return url;
}

}  // namespace tavrin::foundation
