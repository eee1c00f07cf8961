// Registers the Quick Action principal classes under their fixed names; every bundle
// executable does this before entering the extension runtime.
#pragma once

namespace tavrin::quickaction {

void registerPrincipalClasses();

}  // namespace tavrin::quickaction
