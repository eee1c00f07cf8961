// Entry of every Quick Action bundle executable: the Info.plist beside it decides the rest.
#include <string>

#include "platform/extension/extension_main.hpp"
#include "quickaction/principal_classes.hpp"
#include "quickaction/quick_action_error.hpp"

int main(int argc, char** argv) {
  tavrin::quickaction::registerPrincipalClasses();
  const tavrin::extension::ExtensionOptions options{
      std::string(tavrin::quickaction::quickActionErrorDomain())};
  return tavrin::extension::extensionMain(argc, argv, options);
}
