// Principal classes: the object that serves a bundle's requests is made by the fixed class name
// that the bundle's Info.plist names, from a registry the executable fills at start-up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/extension/context.hpp"

namespace tavrin::extension {

class PrincipalObject {
 public:
  virtual ~PrincipalObject() = default;
  // Called once per request, on the main thread; must not wait for the request to end.
  virtual void beginRequest(std::shared_ptr<Context> context) = 0;
};

using PrincipalFactory = std::function<std::shared_ptr<PrincipalObject>()>;

// Registers (or replaces) the factory of a class name.
void registerPrincipalClass(std::string className, PrincipalFactory factory);
// A new object of the named class; null when no class of that name is registered.
std::shared_ptr<PrincipalObject> makePrincipalObject(std::string_view className);

}  // namespace tavrin::extension
