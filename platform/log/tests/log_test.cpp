/*
 * Tests format and MemorySink. The format cases cover placeholders filled in order, a literal
 * percent, arguments that are not rescanned and a missing argument. The Logger test checks that
 * one MemorySink collects lines written from two threads, with subsystem, category, level and
 * message.
 */
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavrin::log {
namespace {

TEST(LogFormat, FillsPublicPlaceholdersInOrder) {
  EXPECT_EQ(format("%{public}s: wrote %{public}s (%{public}s)", {"jpg", "a.jpg", "in place"}),
            "jpg: wrote a.jpg (in place)");
  EXPECT_EQ(format("%{public}s: sibling write refused (%{public}@), asking", {"srgb", "denied"}),
            "srgb: sibling write refused (denied), asking");
  // Arguments are inserted verbatim: a percent sign in a file name is not a placeholder.
  EXPECT_EQ(format("%{public}s: %{public}s", {"invert", "100%{public}s.png: bad"}),
            "invert: 100%{public}s.png: bad");
  EXPECT_EQ(format("100%% of %s", {}), "100% of ");
}

TEST(Logger, MemorySinkRecordsLinesFromEveryThreadWithSubsystemAndCategory) {
  // The sink is created before any write so that it is registered in time. Joining the thread
  // before reading makes the order of the two records fixed.
  MemorySink sink;
  const Logger logger("org.example.quickaction", "QuickAction");
  logger.write(Level::error, "%{public}s: %{public}s", {"grayscale", "a.png: failed."});
  std::thread other([&] { logger.write(Level::info, "from another thread"); });
  other.join();
  const std::vector<Record> expected = {
      {"org.example.quickaction", "QuickAction", Level::error, "grayscale: a.png: failed."},
      {"org.example.quickaction", "QuickAction", Level::info, "from another thread"}};
  EXPECT_EQ(sink.records(), expected);
  EXPECT_TRUE(logger.isEnabled(Level::error));
}

}  // namespace
}  // namespace tavrin::log
