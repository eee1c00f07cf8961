/*
 * Tests the request handler and the helpers around it. ScriptedUiScope swaps in a scripted UI, and
 * RecordingContext records how a request ended and how many alerts came before that. The helpers
 * attachmentProviders, finishRequest and presentAlert are called directly. RequestThroughEntry
 * writes an Info.plist into a temporary bundle and runs extension::runRequest, checking the exit
 * status, stderr and log records. BundleExecutable runs the built executables as processes. Across
 * the tests, status 0 means converted, 1 means some files failed, 2 means no known kind, and 3
 * means no image.
 */
#include "quickaction/request_handler.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "platform/dispatch/dispatch.hpp"
#include "platform/extension/extension_main.hpp"
#include "platform/extension/item_provider.hpp"
#include "platform/log/log.hpp"
#include "platform/ui/ui.hpp"
#include "quickaction/principal_classes.hpp"
#include "platform/imageio/image_source.hpp"
#include "quickaction/tests/bundle_fixture.hpp"
#include "quickaction/tests/image_fixtures.hpp"
#include "testing/support/event_loop.hpp"
#include "testing/support/process.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using extension::Context;
using extension::Ending;
using extension::ExtensionItem;
using extension::ItemProvider;
using Kind = TavrinQuickActionKind;

// Installs a scripted UI for the duration of a test.
class ScriptedUiScope {
 public:
  // previous_ is taken in the initializer before setBackend runs in the body. Nested scopes
  // restore in reverse order.
  explicit ScriptedUiScope(bool hasApplication = true)
      : scripted(std::make_shared<ui::ScriptedBackend>(hasApplication)), previous_(ui::backend()) {
    ui::setBackend(scripted);
  }
  ~ScriptedUiScope() { ui::setBackend(previous_); }
  std::shared_ptr<ui::ScriptedBackend> scripted;

 private:
  std::shared_ptr<ui::Backend> previous_;
};

// A context that records how it ended and how many alerts had been shown by then.
struct RecordingContext {
  // The callback keeps a pointer to this object, so it must stay where it was built.
  // alertsBeforeEnding stays 0 when no backend is given.
  explicit RecordingContext(std::vector<std::any> items, const ui::ScriptedBackend* backend = nullptr) {
    context = std::make_shared<Context>(std::move(items), [this, backend](const Ending& result) {
      ending = result;
      alertsBeforeEnding = backend != nullptr ? backend->alerts.size() : 0;
    });
  }
  std::shared_ptr<Context> context;
  std::optional<Ending> ending;
  std::size_t alertsBeforeEnding = 0;
};

// extraKeys is spliced into the outer dict after the NSExtension entry that names the handler
// class.
std::string infoPlist(const std::string& extraKeys) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string>TavrinQuickActionRequestHandler</string></dict>
)" + extraKeys + "</dict></plist>\n";
}

// Passes the quick-action error domain to runRequest.
const extension::ExtensionOptions options{std::string(quickActionErrorDomain())};

// Order is kept, and the string, the int and the empty item add nothing, so the result is exactly
// the five providers in order.
TEST(AttachmentProviders, FlattensExtensionItemsInOrderAndSkipsOtherObjects) {
  std::vector<std::shared_ptr<ItemProvider>> made;
  for (int i = 0; i < 5; ++i) made.push_back(std::make_shared<ItemProvider>());
  const std::vector<std::any> items = {
      std::any(ExtensionItem{{made[0], made[1]}}), std::any(std::string("not an item")),
      std::any(ExtensionItem{}), std::any(ExtensionItem{{made[2], made[3], made[4]}}), std::any(42)};
  EXPECT_EQ(attachmentProviders(items), made);
}

TEST(FinishRequest, WithoutErrorsCompletesWithNoItemsAndNoAlert) {
  ScriptedUiScope ui;
  RecordingContext recorded({});
  finishRequest({Outcome{Url::fileURL("/a.png"), Url::fileURL("/a.png"), true}}, {}, *recorded.context,
                Kind::grayscale);
  ASSERT_TRUE(recorded.ending.has_value());
  EXPECT_TRUE(recorded.ending->completed);
  EXPECT_TRUE(recorded.ending->items.empty());
  EXPECT_TRUE(ui.scripted->alerts.empty());
}

// The title uses CFBundleDisplayName when present, and otherwise the kind's own name.
TEST(FinishRequest, WithErrorsShowsTheAlertThenCancelsWithTheCombinedError) {
  struct Row {
    std::optional<std::string> displayName;
    Kind kind;
    std::string title;
  };
  const Row rows[] = {
      {std::nullopt, Kind::jpeg, "Convert to JPG could not convert every image"},
      {std::nullopt, Kind::invert, "Invert Color could not convert every image"},
      {"Darkroom Gray", Kind::jpeg, "Darkroom Gray could not convert every image"},
  };
  for (const Row& row : rows) {
    foundation::PlistDictionary info;
    if (row.displayName) info.emplace("CFBundleDisplayName", testing::text(*row.displayName));
    // A fresh bundle and UI for each row keeps each row's alert count separate.
    testing::MainBundleScope bundle(info);
    ScriptedUiScope ui;
    RecordingContext recorded({}, ui.scripted.get());
    const std::vector<TavrinQuickActionError> errors = {{"b.png", "the image could not be decoded."}};
    finishRequest({}, errors, *recorded.context, row.kind);

    ASSERT_EQ(ui.scripted->alerts.size(), 1u);
    const ui::Alert expected{ui::AlertStyle::warning, row.title, "b.png: the image could not be decoded.", {"OK"}};
    EXPECT_EQ(ui.scripted->alerts[0], expected);
    EXPECT_EQ(ui.scripted->activations, 1);
    ASSERT_TRUE(recorded.ending.has_value());
    // One alert existed when the ending fired, so the alert is shown before the request is
    // cancelled.
    EXPECT_EQ(recorded.alertsBeforeEnding, 1u) << "the request ended before the alert was dismissed";
    EXPECT_FALSE(recorded.ending->completed);
    EXPECT_EQ(recorded.ending->error, combinedError(errors));
  }
}

TEST(PresentAlert, WithoutAnApplicationObjectStillShowsTheAlert) {
  ScriptedUiScope ui(/*hasApplication=*/false);
  presentAlert("Title", "Message");
  EXPECT_EQ(ui.scripted->alerts.size(), 1u);
  // Without an application object, the alert is still shown, but no activation happens.
  EXPECT_EQ(ui.scripted->activations, 0);
}

// The worker blocks in presentAlertOnMain while this thread runs the main loop. A count of 1 on
// return shows the worker waited, and the join orders the read.
TEST(PresentAlert, FromAnotherThreadHopsToTheMainThreadAndWaits) {
  ScriptedUiScope ui;
  std::atomic<bool> returned{false};
  std::size_t alertsWhenReturned = 0;
  std::thread caller([&] {
    presentAlertOnMain("Title", "Message");
    alertsWhenReturned = ui.scripted->alerts.size();
    returned = true;
  });
  ASSERT_TRUE(tavrin::testing::runMainLoopUntil([&] { return returned.load(); }));
  caller.join();
  EXPECT_EQ(alertsWhenReturned, 1u);
  EXPECT_EQ(ui.scripted->alertsOnMainThread, std::vector<bool>{true});
}

TEST(RequestHandler, InputItemsWithoutProvidersCancelWithCode3) {
  // The kind is valid, so the item check is the one that fails.
  testing::MainBundleScope bundle({{"MOXEQuickAction", testing::text("srgb")}});
  ScriptedUiScope ui;
  for (std::vector<std::any> items :
       {std::vector<std::any>{}, std::vector<std::any>{std::any(std::string("text"))},
        std::vector<std::any>{std::any(ExtensionItem{}), std::any(ExtensionItem{})}}) {
    RecordingContext recorded(items);
    TavrinQuickActionRequestHandler().beginRequest(recorded.context);
    ASSERT_TRUE(recorded.ending.has_value());
    EXPECT_EQ(recorded.ending->error, noImageSelectedError());
  }
  EXPECT_TRUE(ui.scripted->alerts.empty());
}

TEST(RequestHandler, UnconfiguredKindCancelsWithCode2BeforeReadingTheItems) {
  ScriptedUiScope ui;
  for (std::optional<std::string> value : {std::optional<std::string>{}, std::optional<std::string>{"sepia"},
                                           std::optional<std::string>{"convert-color-profile"}}) {
    foundation::PlistDictionary info;
    if (value) info.emplace("MOXEQuickAction", testing::text(*value));
    testing::MainBundleScope bundle(info);
    RecordingContext recorded({});
    TavrinQuickActionRequestHandler().beginRequest(recorded.context);
    ASSERT_TRUE(recorded.ending.has_value());
    EXPECT_EQ(recorded.ending->error, kindNotConfiguredError()) << value.value_or("(none)");
  }
  EXPECT_TRUE(ui.scripted->alerts.empty());
}

// Drives whole requests through the real entry, on Info.plist files in temporary bundle folders.
class RequestThroughEntry : public ::testing::Test {
 protected:
  // Registers the class names so the one in the plist can be resolved.
  void SetUp() override { registerPrincipalClasses(); }

  int run(const std::string& extraKeys, const std::vector<std::string>& arguments) {
    // Each call overwrites the plist, so one test can try several configurations.
    folder_.writeFile("Test.appex/Info.plist", infoPlist(extraKeys));
    ::testing::internal::CaptureStderr();
    const int status = extension::runRequest(foundation::Bundle::load(folder_.path() / "Test.appex"),
                                             arguments, options);
    stderrText = ::testing::internal::GetCapturedStderr();
    return status;
  }

  tavrin::testing::TemporaryDirectory folder_;
  ScriptedUiScope ui_;
  std::string stderrText;
};

TEST_F(RequestThroughEntry, RefusalsEndWithCodes2And3WithoutAnAlert) {
  EXPECT_EQ(run("", {"--", "/tmp/a.png"}), 2);
  EXPECT_NE(stderrText.find("This Quick Action bundle does not say which conversion it is (MOXEQuickAction)."),
            std::string::npos);
  // A file argument does not help when the kind is not one this handler accepts.
  EXPECT_EQ(run("<key>MOXEQuickAction</key><string>convert-color-profile</string>", {"/tmp/a.png"}), 2);
  // " invert\n" gets past the kind check to code 3, so surrounding whitespace is accepted.
  EXPECT_EQ(run("<key>MOXEQuickAction</key><string> invert\n</string>", {"--"}), 3);
  EXPECT_NE(stderrText.find("No image was selected."), std::string::npos);
  EXPECT_TRUE(ui_.scripted->alerts.empty());
}

TEST_F(RequestThroughEntry, FailedFilesShowTheAlertThenCancelWithCode1) {
  log::MemorySink sink;
  const std::string missing = (folder_.path() / "gone.png").string();
  // A missing path and a non-file URL fail in argument order.
  EXPECT_EQ(run("<key>MOXEQuickAction</key><string>jpg</string>", {missing, "https://example.org/x.png"}), 1);
  const std::string description =
      "gone.png: The file \"gone.png\" could not be opened because there is no such file.\n"
      "item: https://example.org/x.png is not a local file.";
  ASSERT_EQ(ui_.scripted->alerts.size(), 1u);
  EXPECT_EQ(ui_.scripted->alerts[0].messageText, "Convert to JPG could not convert every image");
  EXPECT_EQ(ui_.scripted->alerts[0].informativeText, description);
  // The cancellation is one line on stderr: the description's line break is shown escaped.
  EXPECT_NE(stderrText.find("gone.png: The file \"gone.png\" could not be opened because there is no such file.\\n"
                            "item: https://example.org/x.png is not a local file. ("),
            std::string::npos)
      << stderrText;
  // The empty sink shows that neither file was logged.
  EXPECT_TRUE(sink.records().empty()) << "files that never reached the conversion are not logged";
}

TEST_F(RequestThroughEntry, ConvertedBatchCompletesWithoutAnAlert) {
  const auto first = folder_.path() / "first.png";
  const auto second = folder_.path() / "second image.png";
  testing::writeGradient(first, "public.png");
  testing::writeGradient(second, "public.png");
  log::MemorySink sink;
  EXPECT_EQ(run("<key>MOXEQuickAction</key><string>srgb</string>",
                {"--", first.string(), Url::fileURL(second).absoluteString()}),
            0);
  EXPECT_TRUE(ui_.scripted->alerts.empty());
  EXPECT_EQ(stderrText, "");
  const auto records = sink.records();
  ASSERT_EQ(records.size(), 2u);
  // srgb writes in place, and each file gives one log line.
  EXPECT_EQ(records[0].message, "srgb: wrote first.png (in place)");
  EXPECT_EQ(records[1].message, "srgb: wrote second image.png (in place)");
  EXPECT_EQ(imageio::ImageSource(first).typeIdentifier(), "public.png");
}

TEST_F(RequestThroughEntry, OneFailureAmongThreeIsTheAlertsOnlyLine) {
  const auto a = folder_.path() / "a.png";
  const auto c = folder_.path() / "c.tif";
  testing::writeGradient(a, "public.png");
  testing::writeGradient(c, "public.tiff");
  const auto b = folder_.writeFile("b.png", "not an image");
  EXPECT_EQ(run("<key>MOXEQuickAction</key><string>jpg</string>", {a.string(), b.string(), c.string()}), 1);
  ASSERT_EQ(ui_.scripted->alerts.size(), 1u);
  EXPECT_EQ(ui_.scripted->alerts[0].messageText, "Convert to JPG could not convert every image");
  EXPECT_EQ(ui_.scripted->alerts[0].informativeText, "b.png: not an image ImageIO can read.");
  // The jpg kind writes .jpg files beside the inputs. The broken b.png fails alone, and the other
  // two still convert.
  EXPECT_EQ(imageio::ImageSource(folder_.path() / "a.jpg").typeIdentifier(), "public.jpeg");
  EXPECT_EQ(imageio::ImageSource(folder_.path() / "c.jpg").typeIdentifier(), "public.jpeg");
}

// The bundle executables as a user runs them from a terminal.
class BundleExecutable : public ::testing::Test {
 protected:
  static std::filesystem::path bundle(const std::string& name) {
    return std::filesystem::path(TAVRIN_BUILD_DIR) / "bundles" / (name + ".appex");
  }
};

TEST_F(BundleExecutable, EveryBundleHasItsInfoPlistBesideItsExecutable) {
  for (const char* name : {"TavrinQuickActionGrayscale", "TavrinQuickActionGrayscaleJPG", "TavrinQuickActionJPG",
                           "TavrinQuickActionSRGB", "TavrinQuickActionSRGBJPG", "TavrinQuickActionInvert",
                           "TavrinQuickActionConvertColorProfile"}) {
    // Each bundle folder holds an Info.plist, and its CFBundleExecutable names the executable
    // beside it.
    const auto info = foundation::Bundle::load(bundle(name));
    EXPECT_TRUE(std::filesystem::is_regular_file(bundle(name) / name)) << name;
    EXPECT_EQ(*info->objectForInfoDictionaryKey("CFBundleExecutable")->text(), name);
  }
}

TEST_F(BundleExecutable, WithoutFilesExits3AndSaysNoImageWasSelected) {
  const auto result = tavrin::testing::runProcess(bundle("TavrinQuickActionGrayscale") / "TavrinQuickActionGrayscale",
                                                  {}, {"TAVRIN_UI=terminal"});
  // With no arguments at all, the run exits with 3.
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_NE(result.standardError.find("No image was selected."), std::string::npos) << result.standardError;
}

TEST_F(BundleExecutable, InfoPlistWithoutTheKindExits2) {
  tavrin::testing::TemporaryDirectory folder;
  const auto copy = folder.path() / "Broken.appex";
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(bundle("TavrinQuickActionSRGB") / "TavrinQuickActionSRGB", copy / "Broken");
  // The copied executable reads the Info.plist beside it, so a plist without the kind makes it
  // exit with 2.
  folder.writeFile("Broken.appex/Info.plist", infoPlist(""));
  const auto result = tavrin::testing::runProcess(copy / "Broken", {"--", "/tmp/x.png"}, {"TAVRIN_UI=terminal"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.standardError.find("(MOXEQuickAction)"), std::string::npos) << result.standardError;
}

}  // namespace
}  // namespace tavrin::quickaction
