// Text made safe to show on a terminal or in one line of stderr: a file name may hold escape
// sequences, newlines or bytes that are not UTF-8, and must not rewrite the screen or forge a line.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::log {

// `text` with every character that could move the cursor, start a line or control the terminal
// written as a visible escape: "\n", "\r", "\t", "\xHH" for other C0 controls, DEL and each byte
// that is not part of valid UTF-8, "\uHHHH" for C1 controls, line and paragraph separators and
// the bidirectional overrides and isolates. Everything else, backslashes included, is kept, so
// escaping escaped text changes nothing.
[[nodiscard]] std::string printable(std::string_view text);

// Writes all of `text` to `fd`, again after interruptions; false when the descriptor takes no more.
bool writeAll(int fd, std::string_view text);

// Writes `line` and a newline to stderr in one write, escaped with printable(); a closed, full
// or broken stderr loses the line and nothing else.
void printLine(std::string_view line);

}  // namespace tavrin::log
