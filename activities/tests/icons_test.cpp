// The kinds' icons as drawn in the compact leading presentation, where they are smallest: each
// kind must be told apart from every other, and none may be a row of dots like the count's
// ellipsis.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "activities/presentations.hpp"
#include "platform/widgets/activity.hpp"

namespace tavrin::activities {
namespace {

using Kind = MOXELongOperationAttributes::Kind;

constexpr Kind::Case allKinds[] = {Kind::save,     Kind::open, Kind::export_, Kind::place,
                                   Kind::develop,  Kind::ai,   Kind::depth,   Kind::render,
                                   Kind::download, Kind::sync, Kind::action,  Kind::generic};

QImage compactLeading(Kind kind) {
  const auto configuration = TavrinActivitiesBundle{}.body().body();
  const ActivityContext context{{"Working", kind, {}}, {1, 4, 0, "", false}};
  return widgets::renderPresentation(configuration.present(context),
                                     widgets::Presentation::compactLeading, 2)
      .convertToFormat(QImage::Format_ARGB32);
}

// Pixels whose colour or coverage differs by more than a quarter of the range.
int differingPixels(const QImage& a, const QImage& b) {
  int count = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QColor p = a.pixelColor(x, y);
      const QColor q = b.pixelColor(x, y);
      const int difference = std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                       std::abs(p.blue() - q.blue())});
      count += difference > 64 ? 1 : 0;
    }
  }
  return count;
}

// The rows in which the accent-coloured icon leaves ink, as a fraction of the 12-point symbol
// box's side.
double inkHeight(const QImage& image) {
  int top = image.height();
  int bottom = -1;
  // A square about the centre a little larger than the box and clear of the capsule's keyline:
  // only the icon is blue there.
  const int half = image.height() * 8 / 36;
  for (int y = image.height() / 2 - half; y < image.height() / 2 + half; ++y) {
    for (int x = image.width() / 2 - half; x < image.width() / 2 + half; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (pixel.blue() > 128 && pixel.red() < 100) {
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  const double box = image.height() * 12 * 1.15 / 36;
  return bottom < top ? 0 : (bottom - top + 1) / box;
}

TEST(ActivityKindIcons, TwelveKindsTwelvePicturesAtTheCompactSize) {
  std::vector<QImage> icons;
  for (const Kind kind : allKinds) icons.push_back(compactLeading(kind));
  for (std::size_t a = 0; a < icons.size(); ++a) {
    ASSERT_EQ(icons[a].size(), icons[0].size());
    // A row of dots fills a sliver; every icon stands most of the symbol box's height.
    EXPECT_GT(inkHeight(icons[a]), 0.5) << Kind(allKinds[a]).rawValue();
    for (std::size_t b = a + 1; b < icons.size(); ++b) {
      const int differing = differingPixels(icons[a], icons[b]);
      EXPECT_GT(differing, 60) << Kind(allKinds[a]).rawValue() << " and "
                               << Kind(allKinds[b]).rawValue();
    }
  }
}

}  // namespace
}  // namespace tavrin::activities
