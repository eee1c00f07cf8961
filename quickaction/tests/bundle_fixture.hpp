// Installs a main bundle with a given Info.plist dictionary for the duration of a test.
#pragma once

#include <memory>

#include "platform/foundation/bundle.hpp"

namespace tavrin::quickaction::testing {

class MainBundleScope {
 public:
  explicit MainBundleScope(foundation::PlistDictionary info)
      : previous_(foundation::Bundle::main()) {
    foundation::Bundle::setMain(
        std::make_shared<const foundation::Bundle>("/bundles/Test.appex", std::move(info)));
  }
  ~MainBundleScope() { foundation::Bundle::setMain(previous_); }
  MainBundleScope(const MainBundleScope&) = delete;
  MainBundleScope& operator=(const MainBundleScope&) = delete;

 private:
  std::shared_ptr<const foundation::Bundle> previous_;
};

inline foundation::PlistValue text(std::string value) { return {std::move(value)}; }

}  // namespace tavrin::quickaction::testing
