/*
 * Tests how Error builds its description: from the user-info description when one is given, else a
 * generic sentence naming domain and code. It checks that userCancelled carries no user info. A
 * parameterized table checks how fileError maps an errno value and a read or write operation to a
 * domain and code, naming the file both in the description and in the user info.
 */
#include "platform/foundation/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavrin::foundation {
namespace {

TEST(Error, DescriptionComesFromUserInfoElseNamesDomainAndCode) {
  const Error described = Error::withDescription("test.domain", 7, "Something failed.");
  EXPECT_EQ(described.localizedDescription(), "Something failed.");
  EXPECT_STREQ(described.what(), "Something failed.");
  // withDescription stores the description as the only user-info entry.
  EXPECT_EQ(described.userInfo().size(), 1u);

  const Error bare("test.domain", 42);
  EXPECT_EQ(bare.localizedDescription(), "The operation could not be completed. (test.domain error 42.)");
}

TEST(Error, UserCancelledIsCocoa3072WithoutUserInfo) {
  const Error cancelled = Error::userCancelled();
  EXPECT_EQ(cancelled.domain(), cocoaErrorDomain);
  EXPECT_EQ(cancelled.code(), 3072);
  EXPECT_TRUE(cancelled.userInfo().empty());
}

// One table row: the errno and operation given to fileError, and the domain and code it must
// yield.
struct FileErrorCase {
  int errnum;
  FileOperation operation;
  std::string_view domain;
  std::int64_t code;
};

class FileErrorMapping : public ::testing::TestWithParam<FileErrorCase> {};

TEST_P(FileErrorMapping, MapsErrnoToDomainAndCodeAndNamesTheFile) {
  const FileErrorCase& row = GetParam();
  const Error error = fileError(row.errnum, "/some/folder/scan.png", row.operation);
  EXPECT_EQ(error.domain(), row.domain);
  EXPECT_EQ(error.code(), row.code);
  const std::string description = error.localizedDescription();
  // The description must hold only the last path component, in quotes, while the full path is
  // expected under filePathKey.
  EXPECT_NE(description.find("\"scan.png\""), std::string::npos) << description;
  EXPECT_EQ(description.back(), '.') << description;
  EXPECT_EQ(error.userInfo().at(std::string(filePathKey)), "/some/folder/scan.png");
}

// EACCES maps to different codes for read and for write. Errno values without a mapping of their
// own, such as EIO and EISDIR here, fall back to the POSIX domain with the errno itself as code.
INSTANTIATE_TEST_SUITE_P(
    Table, FileErrorMapping,
    ::testing::Values(FileErrorCase{EACCES, FileOperation::write, cocoaErrorDomain, 513},
                      FileErrorCase{EPERM, FileOperation::write, cocoaErrorDomain, 513},
                      FileErrorCase{EROFS, FileOperation::write, cocoaErrorDomain, 642},
                      FileErrorCase{ENOSPC, FileOperation::write, cocoaErrorDomain, 640},
                      FileErrorCase{EIO, FileOperation::write, posixErrorDomain, EIO},
                      FileErrorCase{ENOENT, FileOperation::read, cocoaErrorDomain, 260},
                      FileErrorCase{EACCES, FileOperation::read, cocoaErrorDomain, 257},
                      FileErrorCase{EISDIR, FileOperation::read, posixErrorDomain, EISDIR}));

}  // namespace
}  // namespace tavrin::foundation
