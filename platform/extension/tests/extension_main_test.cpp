/*
 * Drives runRequest with in-memory bundles whose Info.plist names a principal class registered by
 * the test. It checks the exit status and the single stderr line for each way a request can end,
 * that an ending arriving later from another thread is waited for, and that an unknown or unnamed
 * principal class is a configuration error.
 */
#include "platform/extension/extension_main.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/extension/item_provider.hpp"
#include "platform/extension/principal.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::extension {
namespace {

const ExtensionOptions options{"org.example.requests"};

// A principal class whose ending is chosen by the test.
class EndingPrincipal : public PrincipalObject {
 public:
  // This state is static because runRequest makes the object through the registered factory, so
  // the test can steer it only through class state.
  static inline std::function<void(const std::shared_ptr<Context>&)> ending;
  static inline std::size_t seenProviders = 0;
  void beginRequest(std::shared_ptr<Context> context) override {
    // The count is reset on each request, so earlier rows in the loop do not add to it.
    seenProviders = 0;
    for (const std::any& item : context->inputItems()) {
      // The pointer form of any_cast gives null for items of another type instead of throwing.
      if (const auto* extensionItem = std::any_cast<ExtensionItem>(&item)) {
        seenProviders += extensionItem->attachments.size();
      }
    }
    ending(context);
  }
};

std::shared_ptr<const foundation::Bundle> bundleNaming(const std::string& className) {
  foundation::PlistDictionary extension{{"NSExtensionPrincipalClass", {className}}};
  return std::make_shared<const foundation::Bundle>(
      "/bundles/Test.appex", foundation::PlistDictionary{{"NSExtension", {extension}}});
}

TEST(ExtensionMain, ExitStatusAndStderrLineFollowHowTheRequestEnded) {
  registerPrincipalClass("EndingPrincipal", [] { return std::make_shared<EndingPrincipal>(); });
  struct Row {
    std::function<void(const std::shared_ptr<Context>&)> end;
    int status;
    std::string stderrLine;
  };
  // The rows map request errors to statuses. A request-domain code 3 or 2 exits with that code,
  // the user-cancelled error gives 4, another domain gives 70, and completion gives 0 with nothing
  // printed.
  const Row rows[] = {
      {[](const auto& c) { c->completeRequest({}); }, 0, ""},
      {[](const auto& c) { c->cancelRequest(foundation::Error::withDescription(options.requestErrorDomain, 3, "No image was selected.")); },
       3, "Test: No image was selected. (org.example.requests error 3)\n"},
      {[](const auto& c) { c->cancelRequest(foundation::Error::withDescription(options.requestErrorDomain, 2, "Which?")); },
       2, "Test: Which? (org.example.requests error 2)\n"},
      {[](const auto& c) { c->cancelRequest(foundation::Error::userCancelled()); }, 4,
       "Test: The operation was cancelled. (NSCocoaErrorDomain error 3072)\n"},
      {[](const auto& c) { c->cancelRequest(foundation::Error("elsewhere", 2)); }, 70,
       "Test: The operation could not be completed. (elsewhere error 2.) (elsewhere error 2)\n"},
  };
  for (const Row& row : rows) {
    EndingPrincipal::ending = row.end;
    ::testing::internal::CaptureStderr();
    // The leading "--" is dropped, so exactly two providers must arrive.
    const int status = runRequest(bundleNaming("EndingPrincipal"), {"--", "/a.png", "/b.png"}, options);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.stderrLine);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(EndingPrincipal::seenProviders, 2u) << "one provider per file argument, -- dropped";
  }
}

TEST(ExtensionMain, RequestEndedLaterFromAnotherThreadIsWaitedFor) {
  registerPrincipalClass("EndingPrincipal", [] { return std::make_shared<EndingPrincipal>(); });
  // The ending thread keeps the context and says when both its endings are done, so that the
  // ignored second one is seen however the threads are scheduled.
  std::promise<void> bothEnded;
  std::thread ender;
  // The ending returns at once, as beginRequest must, and ends the request 50 ms later. runRequest
  // has to keep its loop running until then to return 0.
  EndingPrincipal::ending = [&](const std::shared_ptr<Context>& context) {
    ender = std::thread([context, &bothEnded] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      context->completeRequest({});
      context->completeRequest({});  // a second ending is ignored
      bothEnded.set_value();
    });
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runRequest(bundleNaming("EndingPrincipal"), {}, options), 0);
  // Waiting for both endings before reading stderr ensures the "already ended" line was printed
  // while stderr was still captured. The join is needed because destroying a joinable std::thread
  // terminates the program.
  bothEnded.get_future().wait();
  ender.join();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("already ended"), std::string::npos);
}

TEST(ExtensionMain, UnknownOrMissingPrincipalClassIsAConfigurationError) {
  ::testing::internal::CaptureStderr();
  // The first bundle names a class never registered; the second has an empty Info.plist and names
  // none.
  EXPECT_EQ(runRequest(bundleNaming("NoSuchClass"), {}, options), exit_status::configuration);
  EXPECT_EQ(runRequest(std::make_shared<const foundation::Bundle>("/b/X.appex", foundation::PlistDictionary{}),
                       {}, options),
            exit_status::configuration);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("\"NoSuchClass\""), std::string::npos);
  EXPECT_NE(printed.find("names no principal class"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::extension
