// The widget bundle's executable: hands the bundle to the widget system's entry, which decodes
// the activity document named on the command line and draws its presentations.
#include "activities/presentations.hpp"
#include "platform/widgets/activity.hpp"

int main(int argc, char** argv) {
  return tavrin::widgets::widgetBundleMain<tavrin::activities::TavrinActivitiesBundle>(argc, argv);
}
