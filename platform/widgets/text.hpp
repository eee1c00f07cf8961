// Hashing of the desktop platform's strings: texts that are canonically equivalent (equal under
// foundation::canonicallyEquivalent) hash alike.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::widgets {

// A 64-bit FNV-1a hasher that values feed in order, as the platform's hasher is fed.
class Hasher {
 public:
  void combine(std::int64_t value);
  void combine(bool value);
  void combineBytes(std::string_view bytes);
  // Feeds the NFC form with its length, so canonically equal texts hash alike.
  void combineText(std::string_view text);
  std::uint64_t finalize() const { return state_; }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325ULL;
};

}  // namespace tavrin::widgets
