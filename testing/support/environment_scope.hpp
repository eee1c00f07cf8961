// Sets (or, with nullopt, unsets) environment variables for one scope and restores them after.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tavrin::testing {

class EnvironmentScope {
 public:
  // Saves each variable's old value before setting it; if a name is given twice, emplace keeps the
  // first saved value, so the original is what comes back.
  EnvironmentScope(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  // Restores in the map's name order and unsets variables that did not exist before.
  ~EnvironmentScope() {
    for (const auto& [name, value] : saved_) set(name.c_str(), value);
  }
  // Copying is deleted, so each variable is restored by one scope only.
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  static void set(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavrin::testing
