/*
 * Checks how TavrinQuickActionError formats a file's failure as "name: reason", and how
 * combinedError joins several descriptions into one foundation::Error with code 1. Also checks the
 * fixed request errors: code 2 for an unconfigured kind and code 3 for no image, both in the
 * quick-action domain.
 */
#include "quickaction/quick_action_error.hpp"

#include <gtest/gtest.h>

namespace tavrin::quickaction {
namespace {

TEST(QuickActionError, DescriptionIsFileNameColonSpaceReasonUnchanged) {
  const TavrinQuickActionError error("scan 1.png", "the image could not be decoded.");
  EXPECT_EQ(error.errorDescription(), "scan 1.png: the image could not be decoded.");
  EXPECT_STREQ(error.what(), "scan 1.png: the image could not be decoded.");
  // Neither part is trimmed: an empty name and a spaced reason give ":  x ".
  EXPECT_EQ(TavrinQuickActionError("", " x ").errorDescription(), ":  x ");
}

TEST(QuickActionError, CombinedErrorJoinsDescriptionsOnePerLineInOrder) {
  const std::vector<TavrinQuickActionError> three = {
      {"a.png", "first."}, {"b.tif", "second."}, {"c.heic", "third."}};
  const foundation::Error combined = combinedError(three);
  EXPECT_EQ(combined.domain(), quickActionErrorDomain());
  EXPECT_EQ(combined.code(), 1);
  EXPECT_EQ(combined.localizedDescription(), "a.png: first.\nb.tif: second.\nc.heic: third.");
  // The combined error's userInfo holds exactly one entry.
  EXPECT_EQ(combined.userInfo().size(), 1u);

  // One error gives no trailing newline, and an empty list still gives code 1 with an empty
  // description.
  EXPECT_EQ(combinedError(std::span(three).first(1)).localizedDescription(), "a.png: first.");
  const foundation::Error empty = combinedError({});
  EXPECT_EQ(empty.code(), 1);
  EXPECT_EQ(empty.localizedDescription(), "");
}

TEST(QuickActionError, RequestErrorsHaveTheirCodesAndTexts) {
  // The domain is the build define and ends in ".quickaction".
  EXPECT_EQ(std::string(quickActionErrorDomain()), TAVRIN_QUICKACTION_ERROR_DOMAIN);
  EXPECT_TRUE(quickActionErrorDomain().ends_with(".quickaction"));
  const foundation::Error kind = kindNotConfiguredError();
  EXPECT_EQ(kind.code(), 2);
  EXPECT_EQ(kind.localizedDescription(),
            "This Quick Action bundle does not say which conversion it is (MOXEQuickAction).");
  const foundation::Error none = noImageSelectedError();
  EXPECT_EQ(none.code(), 3);
  EXPECT_EQ(none.localizedDescription(), "No image was selected.");
  EXPECT_EQ(none.userInfo().size(), 1u);
  EXPECT_EQ(none.domain(), quickActionErrorDomain());
}

}  // namespace
}  // namespace tavrin::quickaction
