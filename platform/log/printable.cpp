/*
 * Escapes text so it stays one line on a terminal. printable walks the text one UTF-8 sequence at
 * a time through decodeUtf8. Bytes that do not decode, and control, separator or reordering
 * characters, go out through appendEscape; everything else is copied unchanged. printLine sends
 * the escaped line and a newline through writeAll to stderr.
 */
#include "platform/log/printable.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace tavrin::log {
namespace {

void appendEscape(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%s%0*X", prefix, digits, static_cast<unsigned>(value));
  out += buffer;
}

// The code point of the valid UTF-8 sequence at the start of `text` and its length in bytes;
// length 0 when the first byte does not begin one (stray, overlong, surrogate, out of range).
struct Decoded {
  std::uint32_t codePoint = 0;
  std::size_t length = 0;
};

// The text must not be empty, because the lead byte is read unconditionally; printable only calls
// it with text left.
Decoded decodeUtf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  std::uint32_t codePoint = 0;
  std::uint32_t minimum = 0;
  // Example: C3 A9 has a lead matching 110xxxxx, so length is 2 and the start value is 0x03. Then
  // (0x03 << 6) | 0x29 = 0xE9.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, codePoint = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, codePoint = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, codePoint = lead & 0x07, minimum = 0x10000;
  } else {
    return {};
  }
  // A sequence cut off by the end of the text fails, so its bytes are escaped one by one.
  if (text.size() < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {};
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  // Rejects overlong forms (C0 AF decodes to 0x2F, below 0x80), values past 0x10FFFF and
  // surrogates.
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {};
  }
  return {codePoint, length};
}

// Characters outside C0 and DEL that still break or reorder what a line shows.
bool isHiddenControl(std::uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Decoded decoded = decodeUtf8(text);
    // Only one byte is escaped before decoding resumes, so a bad lead byte does not swallow the
    // valid text after it.
    if (decoded.length == 0) {
      appendEscape(out, "\\x", static_cast<unsigned char>(text.front()), 2);
      text.remove_prefix(1);
      continue;
    }
    const std::uint32_t c = decoded.codePoint;
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendEscape(out, "\\x", c, 2);
    } else if (isHiddenControl(c)) {
      appendEscape(out, "\\u", c, 4);
    } else {
      // Copies the original bytes of the sequence rather than re-encoding the code point.
      out.append(text.substr(0, decoded.length));
    }
    text.remove_prefix(decoded.length);
  }
  return out;
}

// Loops over partial writes and retries after EINTR. A zero result or any other error stops with
// false.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t result = ::write(fd, text.data(), text.size());
    if (result < 0 && errno == EINTR) continue;
    if (result <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(result));
  }
  return true;
}

// The line and its newline form one string, so a single successful write carries both. A failure
// is ignored.
void printLine(std::string_view line) { (void)writeAll(STDERR_FILENO, printable(line) + '\n'); }

}  // namespace tavrin::log
