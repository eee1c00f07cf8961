/*
 * Writes log lines to the journal, to stderr and to test sinks. write drops disabled levels and
 * sends each remaining line to the systemd journal with priority, subsystem and category fields.
 * When TAVRIN_LOG_STDERR is 1 it mirrors the line, escaped, to stderr, then copies a Record into
 * every live MemorySink. Sinks join a process-wide list in their constructor and leave it in their
 * destructor, under one shared mutex. Each sink guards its own records with a second mutex. format
 * fills the placeholders before write sees the text.
 */
#include "platform/log/log.hpp"

#include <syslog.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/log/printable.hpp"

namespace tavrin::log {
namespace {

// Function-local statics are built on first call, so the list and its mutex exist whenever a sink
// or a write first needs them.
std::mutex& sinksMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<MemorySink*>& sinks() {
  static std::vector<MemorySink*> list;
  return list;
}

// Only exactly "1" counts; "true" or "yes" do not. The variable is read again on every call.
bool environmentFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && std::string_view(value) == "1";
}

int journalPriority(Level level) {
  switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

std::string_view levelName(Level level) {
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::notice: return "notice";
    case Level::error: return "error";
    case Level::fault: return "fault";
  }
  return "notice";
}

}  // namespace

// Scans left to right, testing "%%" first, then each placeholder; any other character is copied.
// Arguments are appended verbatim and never rescanned, and extra arguments are ignored. Example:
// "%s=%s" with {"a"} gives "a=".
std::string format(std::string_view formatText, std::initializer_list<std::string_view> arguments) {
  static constexpr std::string_view placeholders[] = {"%{public}s", "%{public}@", "%s", "%@"};
  std::string out;
  const std::string_view* next = arguments.begin();
  std::size_t i = 0;
  while (i < formatText.size()) {
    if (formatText.compare(i, 2, "%%") == 0) {
      out.push_back('%');
      i += 2;
      continue;
    }
    const auto placeholder =
        std::find_if(std::begin(placeholders), std::end(placeholders),
                     [&](std::string_view p) { return formatText.compare(i, p.size(), p) == 0; });
    if (placeholder == std::end(placeholders)) {
      out.push_back(formatText[i++]);
      continue;
    }
    // Once the arguments run out, a placeholder is dropped without output.
    if (next != arguments.end()) out.append(*next++);
    i += placeholder->size();
  }
  return out;
}

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

bool Logger::isEnabled(Level level) const {
  return level != Level::debug || environmentFlag("TAVRIN_LOG_DEBUG");
}

void Logger::write(Level level, std::string_view message) const {
  if (!isEnabled(level)) return;
  const std::string text(message);
  // The message goes through "%s", so a percent sign in it is not read as a format. The field list
  // ends with nullptr.
  sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", journalPriority(level),
                  "SUBSYSTEM=%s", subsystem_.c_str(), "CATEGORY=%s", category_.c_str(), nullptr);
  if (environmentFlag("TAVRIN_LOG_STDERR")) {
    // The journal keeps the raw text; the terminal gets it escaped, as one line.
    printLine("[" + subsystem_ + ":" + category_ + "] " + std::string(levelName(level)) + ": " + text);
  }
  // The list lock is held while each sink takes its own lock in append. A sink being destroyed
  // waits here before it leaves the list, so write never appends to a sink that has gone.
  std::lock_guard lock(sinksMutex());
  for (MemorySink* sink : sinks()) sink->append(Record{subsystem_, category_, level, text});
}

MemorySink::MemorySink() {
  std::lock_guard lock(sinksMutex());
  sinks().push_back(this);
}

MemorySink::~MemorySink() {
  std::lock_guard lock(sinksMutex());
  std::erase(sinks(), this);
}

// Returns a copy, so the caller reads it without holding the lock.
std::vector<Record> MemorySink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

void MemorySink::append(Record record) {
  std::lock_guard lock(mutex_);
  records_.push_back(std::move(record));
}

}  // namespace tavrin::log
