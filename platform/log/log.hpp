// The system log: one logger per subsystem and category, written to the systemd journal (fields
// SUBSYSTEM and CATEGORY), to stderr when TAVRIN_LOG_STDERR=1, and to in-memory sinks in tests.
#pragma once

#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::log {

enum class Level { debug, info, notice, error, fault };

struct Record {
  std::string subsystem;
  std::string category;
  Level level;
  std::string message;
  friend bool operator==(const Record&, const Record&) = default;
};

// Fills a format of "%{public}s" / "%{public}@" (and plain "%s", "%@") placeholders with the
// arguments in order; "%%" is a percent sign. Missing arguments leave the placeholder empty.
std::string format(std::string_view formatText, std::initializer_list<std::string_view> arguments);

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  // Debug lines are kept only when TAVRIN_LOG_DEBUG=1; every other level is always enabled.
  bool isEnabled(Level level) const;
  void write(Level level, std::string_view message) const;
  void write(Level level, std::string_view formatText,
             std::initializer_list<std::string_view> arguments) const {
    write(level, format(formatText, arguments));
  }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

 private:
  std::string subsystem_;
  std::string category_;
};

// Records every line written while it exists, from any thread (for tests).
class MemorySink {
 public:
  MemorySink();
  ~MemorySink();
  MemorySink(const MemorySink&) = delete;
  MemorySink& operator=(const MemorySink&) = delete;

  std::vector<Record> records() const;
  void append(Record record);

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace tavrin::log
