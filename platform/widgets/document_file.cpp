#include "platform/widgets/document_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/foundation/error.hpp"
#include "platform/foundation/files.hpp"
#include "platform/widgets/coding.hpp"

namespace tavrin::widgets {
namespace {

// What a path that is no regular file names instead.
std::string notADocument(mode_t mode) {
  const std::optional<std::string> kind = foundation::specialFileKind(mode);
  return kind ? "it is " + *kind + ", not a document." : "it is not a regular file.";
}

DecodingError tooLarge() {
  return DecodingError(
      DecodingError::Kind::dataCorrupted, {},
      "the document is larger than " + std::to_string(largestDocument) + " bytes.");
}

}  // namespace

std::string readDocumentFrom(int descriptor) {
  std::string bytes;
  char buffer[65536];
  while (true) {
    // One byte past the limit is enough to know the document is too large.
    const std::size_t wanted = std::min(sizeof buffer, largestDocument + 1 - bytes.size());
    const ssize_t got = ::read(descriptor, buffer, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw DocumentReadError(std::strerror(errno));
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > largestDocument) throw tooLarge();
  }
}

std::string readDocumentFile(const std::filesystem::path& file) {
  std::optional<foundation::OpenedFile> opened;
  try {
    opened.emplace(file);
  } catch (const foundation::Error& error) {
    throw DocumentReadError(error.localizedDescription());
  }
  if (!opened->isRegular()) throw DocumentReadError(notADocument(opened->status().st_mode));
  // A file that says it is too large is refused unread; one that grows is stopped by the read.
  if (opened->status().st_size > static_cast<off_t>(largestDocument)) throw tooLarge();
  return readDocumentFrom(opened->descriptor());
}

}  // namespace tavrin::widgets
