// Reading an activity document from a file or from standard input, never more than
// largestDocument bytes, so no document can hold the widget for long or take much memory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavrin::widgets {

inline constexpr std::size_t largestDocument = std::size_t{1} << 20;  // 1 MiB

// A document that could not be read: no regular file, or a file the system refused.
class DocumentReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The bytes of the document at `file`. A path that names no regular file (a named pipe, a
// device, a socket, a folder) is not opened and fails with what it is; one the system refuses
// fails with the system's reason (DocumentReadError, both). A document of more than
// largestDocument bytes is a data-corrupted DecodingError at the root; the rest of it is never
// read.
std::string readDocumentFile(const std::filesystem::path& file);

// The same for a descriptor that is already open (standard input), read until its end or
// until it has given more than largestDocument bytes.
std::string readDocumentFrom(int descriptor);

}  // namespace tavrin::widgets
