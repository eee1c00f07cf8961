#include "quickaction/principal_classes.hpp"

#include <memory>
#include <string>

#include "platform/extension/principal.hpp"
#include "quickaction/request_handler.hpp"

namespace tavrin::quickaction {

void registerPrincipalClasses() {
  extension::registerPrincipalClass(std::string(TavrinQuickActionRequestHandler::className), [] {
    return std::make_shared<TavrinQuickActionRequestHandler>();
  });
}

}  // namespace tavrin::quickaction
