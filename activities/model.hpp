// The long-operation activity as the host application publishes it: attributes fixed for the
// life of the activity (title, kind, start time) and a content state replaced with every update
// (counts, detail, finished). Both code to and from the activity document member by member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/widgets/coding.hpp"
#include "platform/widgets/date.hpp"

namespace tavrin::activities {

struct MOXELongOperationAttributes {
  // The category of an operation; its raw value is the case name. It only chooses the icon.
  class Kind {
   public:
    enum Case {
      save,
      open,
      export_,
      place,
      develop,
      ai,
      depth,
      render,
      download,
      sync,
      action,
      generic
    };

    constexpr Kind(Case value) : value_(value) {}  // NOLINT: a case converts like an enum's
    // The case whose raw value is exactly the text: no trimming, no case folding.
    static std::optional<Kind> fromRawValue(std::string_view text);

    constexpr Case value() const { return value_; }
    std::string_view rawValue() const;
    // The name of the system symbol image that shows the kind.
    std::string_view iconSymbol() const;

    static Kind decode(const widgets::Decoder& decoder);
    void encode(widgets::Encoder& encoder) const;

    friend constexpr bool operator==(Kind, Kind) = default;
    std::size_t hashValue() const;

   private:
    Case value_;
  };

  struct ContentState {
    std::int64_t done = 0;
    std::int64_t total = 0;  // 0 or less: no total, the progress is indeterminate
    std::int64_t failed = 0;
    std::string detail;
    bool finished = false;

    enum class CodingKeys { done, total, failed, detail, finished };

    static ContentState decode(const widgets::Decoder& decoder);
    void encode(widgets::Encoder& encoder) const;

    // Field by field in declared order; texts are equal when canonically equivalent.
    friend bool operator==(const ContentState& a, const ContentState& b);
    std::size_t hashValue() const;
  };

  enum class CodingKeys { title, kind, startDate };

  std::string title;
  Kind kind = Kind::generic;
  widgets::Date startDate;

  static MOXELongOperationAttributes decode(const widgets::Decoder& decoder);
  void encode(widgets::Encoder& encoder) const;
};

// The coding keys: their text is the case name; they have no integer form.
std::string_view stringValue(MOXELongOperationAttributes::CodingKeys key);
std::string_view stringValue(MOXELongOperationAttributes::ContentState::CodingKeys key);
std::optional<MOXELongOperationAttributes::CodingKeys> attributesKey(std::string_view text);
std::optional<MOXELongOperationAttributes::ContentState::CodingKeys> contentStateKey(
    std::string_view text);

std::string_view iconSymbol(MOXELongOperationAttributes::Kind kind);

}  // namespace tavrin::activities

template <>
struct std::hash<tavrin::activities::MOXELongOperationAttributes::ContentState> {
  std::size_t operator()(
      const tavrin::activities::MOXELongOperationAttributes::ContentState& state) const {
    return state.hashValue();
  }
};

template <>
struct std::hash<tavrin::activities::MOXELongOperationAttributes::Kind> {
  std::size_t operator()(tavrin::activities::MOXELongOperationAttributes::Kind kind) const {
    return kind.hashValue();
  }
};
