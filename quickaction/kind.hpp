// The conversions a Quick Action bundle performs, with their raw values (Info.plist, logs) and
// built-in titles, and how a bundle learns its own kind and alert title from its Info.plist.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::quickaction {

class TavrinQuickActionKind {
 public:
  enum Case : std::uint8_t {
    convertColorProfile,
    grayscale,
    grayscaleJPEG,
    jpeg,
    sRGB,
    sRGBJPEG,
    invert,
  };

  constexpr TavrinQuickActionKind(Case value) : value_(value) {}  // NOLINT: a kind is its case

  // The kind whose raw value equals `rawValue` exactly; no trimming, case-sensitive.
  static std::optional<TavrinQuickActionKind> fromRawValue(std::string_view rawValue);
  // The kind named by the main bundle's "MOXEQuickAction", white space and line breaks trimmed
  // from both ends; read afresh on every call.
  static std::optional<TavrinQuickActionKind> configured();
  static const std::array<TavrinQuickActionKind, 7> allCases;

  constexpr Case value() const { return value_; }
  std::string_view rawValue() const;
  std::string_view builtInTitle() const;
  // The three kinds whose output is always JPEG.
  bool isJPEGKind() const {
    return value_ == grayscaleJPEG || value_ == jpeg || value_ == sRGBJPEG;
  }
  // The failure alert's title: the main bundle's non-empty "CFBundleDisplayName" text, unchanged,
  // else the built-in title.
  std::string displayTitle() const;

  friend constexpr bool operator==(TavrinQuickActionKind, TavrinQuickActionKind) = default;

 private:
  Case value_;
};

// Trims the platform's white-space-and-newline characters (Unicode White_Space) from both ends of
// UTF-8 text.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

}  // namespace tavrin::quickaction

// A kind hashes like its raw value text.
template <>
struct std::hash<tavrin::quickaction::TavrinQuickActionKind> {
  std::size_t operator()(tavrin::quickaction::TavrinQuickActionKind kind) const noexcept {
    return std::hash<std::string_view>{}(kind.rawValue());
  }
};
