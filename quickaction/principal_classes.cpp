/*
 * Makes the two Quick Action principal classes available by name. Each name gets a factory that
 * builds a fresh shared instance, so the extension runtime can create the request handler or the
 * profile panel whenever one is needed.
 */
#include "quickaction/principal_classes.hpp"

#include <memory>
#include <string>

#include "platform/extension/principal.hpp"
#include "quickaction/profile_view_controller.hpp"
#include "quickaction/request_handler.hpp"

namespace tavrin::quickaction {

void registerPrincipalClasses() {
  extension::registerPrincipalClass(std::string(TavrinQuickActionRequestHandler::className), [] {
    return std::make_shared<TavrinQuickActionRequestHandler>();
  });
  extension::registerPrincipalClass(std::string(TavrinQuickActionProfileViewController::className), [] {
    return std::make_shared<TavrinQuickActionProfileViewController>();
  });
}

}  // namespace tavrin::quickaction
