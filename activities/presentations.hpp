// The widget bundle: its one Live Activity widget for long operations, the lock-screen banner
// and the four Dynamic Island presentations, each built as a view description from the
// activity's attributes and content state.
#pragma once

#include <string>

#include "activities/indicators.hpp"
#include "activities/model.hpp"
#include "platform/widgets/activity.hpp"
#include "platform/widgets/view.hpp"

namespace tavrin::activities {

using ActivityContext = widgets::ActivityViewContext<MOXELongOperationAttributes>;

// The detail once the operation has finished with a non-empty detail, else the title. Nothing
// is trimmed: a detail of blanks is not empty.
const std::string& headlineText(const MOXELongOperationAttributes& attributes,
                                const MOXELongOperationAttributes::ContentState& state);
// The detail line shows while the operation runs and its detail is not empty.
bool showsDetailLine(const MOXELongOperationAttributes::ContentState& state);

// The lock-screen banner.
struct MOXELongOperationBanner {
  MOXELongOperationAttributes attributes;
  MOXELongOperationAttributes::ContentState state;

  widgets::View body() const;
  // The content of the banner's row, of its column and of its title row, in order.
  std::vector<widgets::View> bannerContent() const;
  std::vector<widgets::View> bannerColumn() const;
  std::vector<widgets::View> bannerTitleRow() const;
};

widgets::View lockScreenContent(const ActivityContext& context);
widgets::DynamicIsland dynamicIslandContent(const ActivityContext& context);
std::vector<widgets::DynamicIslandExpandedRegion> expandedRegions(const ActivityContext& context);
widgets::View expandedLeading(const ActivityContext& context);
widgets::View expandedCenter(const ActivityContext& context);
std::vector<widgets::View> expandedBottom(const ActivityContext& context);
widgets::View compactLeadingIcon(const ActivityContext& context);
widgets::View countLabel(const ActivityContext& context, double fontSize);
widgets::View minimalRing(const ActivityContext& context);

struct MOXELongOperationLiveActivity {
  widgets::ActivityConfiguration<MOXELongOperationAttributes> body() const;
};

struct TavrinActivitiesBundle {
  MOXELongOperationLiveActivity body() const { return {}; }
};

}  // namespace tavrin::activities
