/*
 * Runs printable over a table of file names. The rows are plain, non-ASCII, terminal escapes, C0
 * controls, NUL, DEL, C1, a line separator, a bidi override, Latin-1 bytes, an overlong form, a
 * surrogate and a cut-off sequence. Each row is checked once and escaped twice. A second test
 * checks that Logger's stderr mirror escapes a line while the sink keeps it raw.
 */
#include "platform/log/printable.hpp"

#include <gtest/gtest.h>

#include "platform/log/log.hpp"
#include "testing/support/environment_scope.hpp"

namespace tavrin::log {
namespace {

TEST(Printable, EscapesWhatCouldMoveTheCursorOrStartALineAndKeepsTheRest) {
  struct Row {
    std::string text;
    std::string shown;
  };
  const Row rows[] = {
      {"photo.png", "photo.png"},
      {"Ünïcödé ✓ 写真.jpg", "Ünïcödé ✓ 写真.jpg"},
      {"a\\nb.png", "a\\nb.png"},  // a backslash stays: escaping twice changes nothing
      {"\x1b[2J\x1b]0;title\x07.png", "\\x1B[2J\\x1B]0;title\\x07.png"},
      {"two\nlines\r\tx.png", "two\\nlines\\r\\tx.png"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f.png", "del\\x7F.png"},
      {"c1\xc2\x9b" "31m.png", "c1\\u009B31m.png"},  // CSI as one C1 character
      {"sep\xe2\x80\xa8x", "sep\\u2028x"},
      {"rtl\xe2\x80\xaegnp.exe", "rtl\\u202Egnp.exe"},
      {"latin1 \xe9t\xe9.png", "latin1 \\xE9t\\xE9.png"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(printable(row.text), row.shown) << row.shown;
    // The escaped output has only ASCII escapes and kept characters, so a second pass must leave
    // it the same.
    EXPECT_EQ(printable(printable(row.text)), row.shown);
  }
}

TEST(Logger, StderrLineIsOneEscapedLineWhileSinksKeepTheRawText) {
  tavrin::testing::EnvironmentScope environment{{"TAVRIN_LOG_STDERR", "1"}};
  MemorySink sink;
  const Logger logger("org.example.quickaction", "QuickAction");
  ::testing::internal::CaptureStderr();
  // The message holds a newline and ESC [2J. stderr must show them escaped on one line, while the
  // sink stores them raw.
  logger.write(Level::error, "%{public}s: %{public}s", {"invert", "a\nforged\x1b[2J.png: failed."});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[org.example.quickaction:QuickAction] error: invert: a\\nforged\\x1B[2J.png: failed.\n");
  ASSERT_EQ(sink.records().size(), 1u);
  EXPECT_EQ(sink.records()[0].message, "invert: a\nforged\x1b[2J.png: failed.");
}

}  // namespace
}  // namespace tavrin::log
