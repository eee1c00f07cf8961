// Names for parameterised test cases, made from the texts that tell the cases apart.
#pragma once

#include <cctype>
#include <string>

namespace tavrin::testing {

// The text with every character that a test name cannot hold replaced by "_".
inline std::string testNameFrom(std::string text) {
  for (char& c : text) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
  }
  return text;
}

}  // namespace tavrin::testing
