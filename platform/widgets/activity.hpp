// Live activities (the desktop platform's activity and widget system): the activity document
// that a host publishes, the context handed to a widget's builders, the Dynamic Island and
// lock-screen presentations, and the widget bundle's entry, which decodes a document, builds the
// presentations and draws them to PNG or prints their view trees.
#pragma once

#include <QImage>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets/coding.hpp"
#include "platform/widgets/strings.hpp"
#include "platform/widgets/view.hpp"

namespace tavrin::widgets {

// The decoded attributes and the current content state of one activity.
template <class Attributes>
struct ActivityViewContext {
  Attributes attributes;
  typename Attributes::ContentState state;
};

// Decodes an activity document: a JSON object {"attributes": {...}, "state": {...}}, the
// attributes first. Throws DecodingError for the first member that fails.
template <class Attributes>
ActivityViewContext<Attributes> decodeActivity(std::string_view documentText) {
  const Decoder document = Decoder::fromJson(documentText);
  const KeyedDecodingContainer members = document.container();
  Attributes attributes = members.decode<Attributes>("attributes");
  auto state = members.decode<typename Attributes::ContentState>("state");
  return {std::move(attributes), std::move(state)};
}

// The document form of an activity, members in coding order.
template <class Attributes>
std::string encodeActivity(const ActivityViewContext<Attributes>& activity, int indent = -1) {
  Encoder encoder;
  KeyedEncodingContainer members = encoder.container();
  members.encode("attributes", activity.attributes);
  members.encode("state", activity.state);
  return encoder.json(indent);
}

enum class RegionPosition { leading, trailing, center, bottom };

struct DynamicIslandExpandedRegion {
  RegionPosition position;
  double priority = 0;
  std::vector<View> content;  // shown top to bottom
};

struct DynamicIsland {
  std::vector<DynamicIslandExpandedRegion> expanded;
  View compactLeading;
  View compactTrailing;
  View minimal;
  std::optional<Color> keylineTint;

  DynamicIsland withKeylineTint(Color color) const {
    DynamicIsland copy = *this;
    copy.keylineTint = color;
    return copy;
  }
};

// Every presentation of one activity.
struct ActivityPresentations {
  View lockScreen;
  DynamicIsland dynamicIsland;
};

// A Live Activity widget: builders of the lock-screen content and the Dynamic Island, called
// with each activity's context whenever a presentation is wanted.
template <class Attributes>
struct ActivityConfiguration {
  using AttributesType = Attributes;
  std::function<View(const ActivityViewContext<Attributes>&)> content;
  std::function<DynamicIsland(const ActivityViewContext<Attributes>&)> dynamicIsland;

  ActivityPresentations present(const ActivityViewContext<Attributes>& context) const {
    return {content(context), dynamicIsland(context)};
  }
};

enum class Presentation { lockScreen, expanded, compactLeading, compactTrailing, minimal };
inline constexpr Presentation allPresentations[] = {
    Presentation::lockScreen, Presentation::expanded, Presentation::compactLeading,
    Presentation::compactTrailing, Presentation::minimal};
std::string_view presentationName(Presentation presentation);  // "lock-screen", "compact-leading"
std::optional<Presentation> presentationNamed(std::string_view name);

// Sizes of the surfaces, in points, where the platform would choose them.
inline constexpr double bannerWidth = 360;
inline constexpr double bannerCornerRadius = 22;
inline constexpr double islandExpandedWidth = 360;
inline constexpr double islandExpandedCornerRadius = 42;
inline constexpr double islandExpandedHorizontalInset = 18;
inline constexpr double islandExpandedTopInset = 14;
inline constexpr double islandExpandedBottomInset = 18;
inline constexpr double islandRegionGap = 10;
inline constexpr double islandCompactHeight = 36;
inline constexpr double islandCompactMinimumWidth = 44;
inline constexpr double islandCompactMaximumWidth = 96;
inline constexpr double islandCompactInset = 12;
inline constexpr double islandMinimalSide = 36;
inline constexpr double islandKeylineWidth = 1;
inline const Color defaultBannerBackground{0.11, 0.11, 0.12, 1};

// Draws one presentation at `scale` pixels per point.
QImage renderPresentation(const ActivityPresentations& presentations, Presentation which,
                          double scale, const StringTable& strings = StringTable());

// The view trees of the presentations as JSON: {"lock-screen": ..., "dynamic-island": {...}}.
std::string presentationsJson(const ActivityPresentations& presentations, int indent = 2);

// The widget bundle's command line:
//   NAME [--presentation lock-screen|expanded|compact-leading|compact-trailing|minimal|all]
//        [--scale N] [--tree] --out DIR DOCUMENT.json|-
// The document is read from a regular file or, for "-", standard input, at most
// largestDocument bytes of it. `present` decodes the document text and builds its presentations
// (throwing DecodingError). Exit status: 0 done, 1 the document could not be decoded or is too
// large (nothing is drawn), 2 a usage error, 3 a file could not be read or written, or the
// document is no regular file.
int runWidgetCommandLine(int argc, char** argv,
                         const std::function<ActivityPresentations(std::string_view)>& present);

// The widget bundle's entry for a bundle type whose body() is one activity widget whose body()
// is an ActivityConfiguration.
template <class Bundle>
int widgetBundleMain(int argc, char** argv) {
  const auto widget = Bundle{}.body();
  const auto configuration = widget.body();
  using Attributes = typename decltype(configuration)::AttributesType;
  return runWidgetCommandLine(argc, argv, [&](std::string_view document) {
    return configuration.present(decodeActivity<Attributes>(document));
  });
}

}  // namespace tavrin::widgets
