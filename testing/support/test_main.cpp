// Test entry: the main thread owns the Qt application object, as in the bundles, so that the
// main queue and the UI layer behave as they do in a running extension.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // A platform plugin is only usable when one is named (ctest names "offscreen").
  std::unique_ptr<QCoreApplication> application;
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) {
    application = std::make_unique<QApplication>(argc, argv);
  } else {
    application = std::make_unique<QCoreApplication>(argc, argv);
  }
  return RUN_ALL_TESTS();
}
