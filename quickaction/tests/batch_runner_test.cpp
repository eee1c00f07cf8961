/*
 * Tests runBatch against item providers whose load callbacks answer either at once or later from a
 * utility-queue thread. Each test gives runBatch an engine, the providers, a completion and a
 * per-file step. It then pumps the main loop and checks which files the step saw, in what order
 * and on which thread, and what the completion received. runWithStandIn packages the common case:
 * a shared BatchRun collects the step's calls, the peak number of steps running at once and the
 * completion's thread, and the loop keeps running a little after delivery.
 */
#include "quickaction/batch_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/dispatch.hpp"
#include "platform/log/log.hpp"
#include "testing/support/event_loop.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using extension::ItemProvider;
using extension::LoadedItem;
using foundation::Error;
using Kind = TavrinQuickActionKind;

// Lets each provider answer either re-entrantly, inside the call that asked for the load, or after
// that call has returned, so that ordering and single delivery are checked under both.
enum class CallBack { synchronously, laterFromAnotherThread };

void deliver(CallBack how, std::function<void()> call) {
  if (how == CallBack::synchronously) {
    call();
    return;
  }
  // The 2 ms sleep on a utility-queue thread makes the answer arrive after the loading call has
  // returned and on another thread; the queued block owns the moved-in call.
  dispatch::globalAsync(dispatch::QualityOfService::utility, [call = std::move(call)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    call();
  });
}

// The domain and code are fixed. The tests compare only the description, which reappears as a
// file's reason in the expected errors.
Error error(std::string description) {
  return Error::withDescription("test.provider", 9, std::move(description));
}

// A provider whose in-place load answers with the given URL, flag and error.
std::shared_ptr<ItemProvider> fileProvider(std::optional<Url> url, bool inPlace = true,
                                           CallBack how = CallBack::laterFromAnotherThread,
                                           std::optional<Error> loadError = std::nullopt) {
  auto provider = std::make_shared<ItemProvider>();
  provider->registerFileRepresentation(
      "public.png", [=](ItemProvider::FileHandler handler) {
        // Capturing by value gives each load its own copies of url, inPlace and loadError, so an
        // answer delivered later on another thread still sees the values passed here.
        deliver(how, [=] { handler(url, inPlace, loadError); });
      });
  return provider;
}

// A provider without a file whose in-place load fails (with `inPlaceError` or none) and that may
// offer a file-URL item.
std::shared_ptr<ItemProvider> itemProvider(std::optional<Error> inPlaceError,
                                           std::optional<LoadedItem> fileURLItem,
                                           std::optional<Error> itemError = std::nullopt,
                                           std::optional<std::string> suggestedName = "shot.png") {
  auto provider = std::make_shared<ItemProvider>();
  // The suggested name is the label a failed file gets. The rows of the failure table show that
  // nullopt falls back to "item" and that an empty string stays empty.
  provider->setSuggestedName(suggestedName);
  provider->registerFileRepresentation("public.png", [=](ItemProvider::FileHandler handler) {
    // The in-place load never yields a URL here. The runner must therefore take the file-URL item,
    // or report inPlaceError or a generic reason.
    deliver(CallBack::laterFromAnotherThread, [=] { handler(std::nullopt, true, inPlaceError); });
  });
  // The file-URL item is registered only when one is given, so rows without it exercise the path
  // with no fallback.
  if (fileURLItem) {
    provider->registerItem("public.file-url", [=](ItemProvider::ItemHandler handler) {
      deliver(CallBack::laterFromAnotherThread, [=] { handler(*fileURLItem, itemError); });
    });
  }
  return provider;
}

// Collects everything one batch left behind, filled by the step and by the completion. Comparing
// the copy afterwards checks order, threads and the number of deliveries together.
struct BatchRun {
  std::vector<Outcome> outcomes;
  std::vector<TavrinQuickActionError> errors;
  std::vector<std::string> converted;  // file names the per-file step saw, in order
  // Counts deliveries rather than setting a flag, so that a second call of the completion shows up
  // as 2.
  int completions = 0;
  bool completedOnMain = false;
  bool stepOnMainThread = false;
  // The highest number of steps observed running at the same moment.
  int maxInFlight = 0;
};

// Runs a batch with a stand-in per-file step that records each file and fails the files whose
// names start with "bad".
BatchRun runWithStandIn(Kind kind, ItemProviders providers) {
  // Held through shared_ptr because the step and the completion may run after this frame has moved
  // on; the value returned at the end is a copy.
  auto run = std::make_shared<BatchRun>();
  // Atomic because steps run off the main thread, possibly on different threads.
  auto inFlight = std::make_shared<std::atomic<int>>(0);
  FileStep step = [run, inFlight](const Url& source, const SelectedFiles&) -> Outcome {
    // The counter goes up before the sleep and down after it, so two overlapping steps would each
    // see at least 2 and push maxInFlight above 1.
    const int now = ++*inFlight;
    run->maxInFlight = std::max(run->maxInFlight, now);
    run->stepOnMainThread = run->stepOnMainThread || dispatch::isMainThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run->converted.push_back(source.lastPathComponent());
    --*inFlight;
    // Names such as "bad two.png" or "bad.png" throw, which hands the runner an ordinary per-file
    // conversion failure to collect and log.
    if (source.lastPathComponent().starts_with("bad")) {
      throw TavrinQuickActionError(source.lastPathComponent(), "the image could not be decoded.");
    }
    // A success whose source and destination are both the input, so outcomes can be matched to
    // files by their source.
    return Outcome{source, source, true};
  };
  // The per-file step passed to runBatch does the work in these tests, so the engine only supplies
  // the kind and is carried through the batch.
  auto engine = std::make_shared<TavrinQuickActionEngine>(kind, nullptr, 0.9);
  runBatch(engine, std::move(providers),
           [run](const std::vector<Outcome>& outcomes,
                 const std::vector<TavrinQuickActionError>& errors) {
             ++run->completions;
             run->completedOnMain = dispatch::isMainThread();
             run->outcomes = outcomes;
             run->errors = errors;
           },
           step);
  // The completion is expected on the main loop, so pumping that loop until the first call is the
  // only way to see it.
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return run->completions > 0; }))
      << "the completion was never called";
  // Give a second, wrong delivery the chance to show up.
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(30));
  return *run;
}

// These paths need not exist, because the recording step reads only their last component.
Url file(const std::string& name) { return Url::fileURL("/photos/" + name); }

TEST(BatchRunner, EmptyBatchCompletesOnceOnTheMainThreadWithEmptyLists) {
  // An empty provider list must still produce exactly one completion, on the main thread, with
  // both lists empty.
  const BatchRun run = runWithStandIn(Kind::grayscale, {});
  EXPECT_EQ(run.completions, 1);
  EXPECT_TRUE(run.completedOnMain);
  EXPECT_TRUE(run.outcomes.empty());
  EXPECT_TRUE(run.errors.empty());
}

TEST(BatchRunner, TakesProvidersOneAtATimeInOrderAndDeliversOnceAfterTheLast) {
  // The same assertions run for re-entrant and for delayed answers, so neither one may reorder
  // files, overlap steps or deliver twice.
  for (CallBack how : {CallBack::synchronously, CallBack::laterFromAnotherThread}) {
    const BatchRun run = runWithStandIn(
        Kind::invert, {fileProvider(file("one.png"), true, how), fileProvider(file("bad two.png"), true, how),
                       fileProvider(file("three.png"), true, how)});
    EXPECT_EQ(run.completions, 1);
    EXPECT_TRUE(run.completedOnMain);
    EXPECT_FALSE(run.stepOnMainThread) << "files convert off the main thread";
    EXPECT_EQ(run.maxInFlight, 1) << "two files were converting at once";
    // The step sees all three files, the failing one included. Outcomes hold only the two
    // successes in their original order, and the errors hold only the failure.
    EXPECT_EQ(run.converted, (std::vector<std::string>{"one.png", "bad two.png", "three.png"}));
    ASSERT_EQ(run.outcomes.size(), 2u);
    EXPECT_EQ(run.outcomes[0].source, file("one.png"));
    EXPECT_EQ(run.outcomes[1].source, file("three.png"));
    const std::vector<TavrinQuickActionError> expected = {
        {"bad two.png", "the image could not be decoded."}};
    EXPECT_EQ(run.errors, expected);
  }
}

TEST(BatchRunner, CopiesAreRefusedUnlessTheKindWritesJpeg) {
  // The provider hands over a copy (inPlace false) for every kind. Only kinds for which isJPEGKind
  // holds may open it; every other kind gets the refusal reason and the step is never called.
  for (Kind kind : Kind::allCases) {
    const BatchRun run = runWithStandIn(kind, {fileProvider(file("copy.png"), false)});
    if (kind.isJPEGKind()) {
      EXPECT_EQ(run.converted, std::vector<std::string>{"copy.png"}) << kind.rawValue();
      EXPECT_TRUE(run.errors.empty()) << kind.rawValue();
    } else {
      EXPECT_TRUE(run.converted.empty()) << kind.rawValue() << ": a refused copy was opened";
      const std::vector<TavrinQuickActionError> expected = {
          {"copy.png", "the file was provided as a copy and cannot be rewritten in place."}};
      EXPECT_EQ(run.errors, expected) << kind.rawValue();
    }
  }
}

TEST(BatchRunner, UrlHandedOverWithAnErrorIsStillConverted) {
  const BatchRun run = runWithStandIn(
      Kind::grayscale, {fileProvider(file("a.png"), true, CallBack::laterFromAnotherThread, error("noise"))});
  EXPECT_EQ(run.converted, std::vector<std::string>{"a.png"});
  EXPECT_TRUE(run.errors.empty());
}

TEST(BatchRunner, ProvidersWithoutAFileFailWithTheRightNameAndReason) {
  const Url remote = *Url::parse("https://example.org/x.png");
  struct Row {
    std::shared_ptr<ItemProvider> provider;
    std::vector<std::string> converted;
    std::vector<TavrinQuickActionError> errors;
  };
  // Each row gives a provider, the names the step should see and the errors expected. The name
  // comes from the suggested name, which defaults to "shot.png".
  const Row rows[] = {
      // No URL in place and no file-URL item.
      {itemProvider(std::nullopt, std::nullopt), {}, {{"shot.png", "no file was provided."}}},
      {itemProvider(std::nullopt, std::nullopt, std::nullopt, std::nullopt), {}, {{"item", "no file was provided."}}},
      {itemProvider(std::nullopt, std::nullopt, std::nullopt, ""), {}, {{"", "no file was provided."}}},
      {itemProvider(error("The disk is gone."), std::nullopt), {}, {{"shot.png", "The disk is gone."}}},
      // A file-URL item, as a URL or as data, counts as the file itself (even for a non-JPEG kind).
      {itemProvider(error("ignored"), LoadedItem{file("via-url.png")}, error("ignored too")), {"via-url.png"}, {}},
      {itemProvider(std::nullopt, LoadedItem{file("via data.png").dataRepresentation()}), {"via data.png"}, {}},
      // Items that make no file URL: the file-URL load's error, else the in-place one, else none.
      {itemProvider(std::nullopt, LoadedItem{remote}), {}, {{"shot.png", "no file was provided."}}},
      {itemProvider(error("in place failed."), LoadedItem{remote}, error("item failed.")), {}, {{"shot.png", "item failed."}}},
      {itemProvider(error("in place failed."), LoadedItem{}), {}, {{"shot.png", "in place failed."}}},
      {itemProvider(std::nullopt, LoadedItem{std::vector<std::uint8_t>{'x'}}), {}, {{"shot.png", "no file was provided."}}},
      {itemProvider(std::nullopt, LoadedItem{LoadedItem::OtherObject{"Image"}}), {}, {{"shot.png", "no file was provided."}}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // A fresh sink for each row, so that any log record is blamed on the row that wrote it.
    log::MemorySink sink;
    const BatchRun run = runWithStandIn(Kind::grayscale, {rows[i].provider});
    EXPECT_EQ(run.converted, rows[i].converted) << "row " << i;
    EXPECT_EQ(run.errors, rows[i].errors) << "row " << i;
    // Missing files are reported in errors only; logging is reserved for failures of the step
    // itself.
    EXPECT_TRUE(sink.records().empty()) << "row " << i << ": only conversion failures are logged";
  }
}

TEST(BatchRunner, ConversionFailureIsLoggedWithTheKindAndKeptUnchanged) {
  log::MemorySink sink;
  const BatchRun run = runWithStandIn(Kind::grayscale, {fileProvider(file("bad.png"))});
  // The record carries the quick-action error domain, the "QuickAction" category and the error
  // level, with the message built as "kind: file: reason".
  const std::vector<log::Record> expected = {{std::string(quickActionErrorDomain()), "QuickAction",
                                              log::Level::error,
                                              "grayscale: bad.png: the image could not be decoded."}};
  EXPECT_EQ(sink.records(), expected);
  const std::vector<TavrinQuickActionError> expectedErrors = {
      {"bad.png", "the image could not be decoded."}};
  // Logging does not change the error: it keeps the bare file name and reason, without the kind
  // prefix.
  EXPECT_EQ(run.errors, expectedErrors);
}

TEST(BatchRunner, UnexpectedExceptionsBecomeThatFilesFailure) {
  auto engine = std::make_shared<TavrinQuickActionEngine>(Kind::sRGB, nullptr, 0.9);
  std::vector<TavrinQuickActionError> errors;
  bool done = false;
  // The step throws a std::runtime_error for the first file and a foundation Error for the second.
  // Neither may stop the batch, and each must become that file's error.
  runBatch(engine, {fileProvider(file("odd.png")), fileProvider(file("odd2.png"))},
           [&](const std::vector<Outcome>&, const std::vector<TavrinQuickActionError>& e) {
             errors = e;
             done = true;
           },
           [](const Url& source, const SelectedFiles&) -> Outcome {
             if (source.lastPathComponent() == "odd.png") throw std::runtime_error("out of luck");
             throw Error::withDescription("test", 1, "The file \"odd2.png\" could not be read.");
           });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return done; }));
  // The runtime_error contributes its what() text and the Error its description, each paired with
  // its file's name.
  EXPECT_EQ(errors, (std::vector<TavrinQuickActionError>{
                        {"odd.png", "out of luck"},
                        {"odd2.png", "The file \"odd2.png\" could not be read."}}));
}

TEST(BatchRunner, EveryFileSeesAllSelectedFilesIncludingLaterOnes) {
  testing::TemporaryDirectory folder;
  // Real files are used here, because SelectedFiles holds file identities and canonical paths that
  // need existing files.
  const auto first = folder.writeFile("a.png", "png");
  const auto second = folder.writeFile("a.jpg", "jpeg");
  // A provider that hands its file over only as a file-URL item is learnt as well.
  const auto third = folder.writeFile("b.jpg", "jpeg");
  auto engine = std::make_shared<TavrinQuickActionEngine>(Kind::jpeg, nullptr, 0.9);
  std::vector<SelectedFiles> seen;
  bool done = false;
  // The third file arrives only as the data form of a file-URL item, so the runner must resolve
  // that item before it starts any step.
  runBatch(engine,
           {fileProvider(Url::fileURL(first)), fileProvider(Url::fileURL(second)),
            itemProvider(std::nullopt, LoadedItem{Url::fileURL(third).dataRepresentation()})},
           [&](const auto&, const auto&) { done = true; },
           [&](const Url& source, const SelectedFiles& selected) {
             seen.push_back(selected);
             return Outcome{source, source, true};
           });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return done; }));
  ASSERT_EQ(seen.size(), 3u);
  // Every step, including the first, sees all three files. The selection is therefore gathered
  // from every provider before any conversion begins.
  for (const SelectedFiles& selected : seen) {
    EXPECT_EQ(selected.identities, (std::set{*foundation::identityOf(first), *foundation::identityOf(second),
                                             *foundation::identityOf(third)}));
    EXPECT_EQ(selected.paths, (std::set{std::filesystem::canonical(first), std::filesystem::canonical(second),
                                        std::filesystem::canonical(third)}));
  }
}

TEST(BatchRunner, FileSelectedAgainUnderAnyNameIsConvertedOnceAtItsFirstPlace) {
  testing::TemporaryDirectory folder;
  const auto photo = folder.writeFile("photo.png", "png");
  folder.writeFile("other.png", "png");
  // link.png is a symbolic link and hard.png a hard link to photo.png. Both are other names for
  // the same file, which only identity or canonical-path checks can detect.
  std::filesystem::create_symlink("photo.png", folder.path() / "link.png");
  std::filesystem::create_hard_link(photo, folder.path() / "hard.png");
  const auto in = [&](const char* name) { return Url::fileURL(folder.path() / name); };
  auto engine = std::make_shared<TavrinQuickActionEngine>(Kind::invert, nullptr, 0.9);
  log::MemorySink sink;
  BatchRun run;
  bool done = false;
  // Six selections cover photo.png, a symlink, a different file, a path containing ".", a hard
  // link and the same path given as a file-URL item.
  runBatch(engine,
           {fileProvider(in("photo.png")), fileProvider(in("link.png")), fileProvider(in("other.png")),
            fileProvider(Url::fileURL(folder.path() / "." / "photo.png")), fileProvider(in("hard.png")),
            itemProvider(std::nullopt, LoadedItem{in("photo.png")})},
           [&](const std::vector<Outcome>& outcomes, const std::vector<TavrinQuickActionError>& errors) {
             run.outcomes = outcomes;
             run.errors = errors;
             done = true;
           },
           [&](const Url& source, const SelectedFiles&) {
             run.converted.push_back(source.lastPathComponent());
             return Outcome{source, source, true};
           });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return done; }));
  // Only the first place of each file is converted. Every later duplicate is skipped without an
  // error.
  EXPECT_EQ(run.converted, (std::vector<std::string>{"photo.png", "other.png"}));
  EXPECT_TRUE(run.errors.empty());
  std::vector<std::string> lines;
  for (const log::Record& record : sink.records()) lines.push_back(record.message);
  // Each skipped duplicate produces one line naming it as selected and naming the earlier file.
  // The "." path and the file-URL item both read as photo.png.
  const std::vector<std::string> expected = {
      "invert: link.png is the same file as photo.png, selected before it; it is converted once",
      "invert: photo.png is the same file as photo.png, selected before it; it is converted once",
      "invert: hard.png is the same file as photo.png, selected before it; it is converted once",
      "invert: photo.png is the same file as photo.png, selected before it; it is converted once"};
  EXPECT_EQ(lines, expected);
}

TEST(BatchRunner, ChoosesTheFirstRegisteredImageTypeElseTheImageType) {
  struct Row {
    std::vector<std::string> registered;
    std::string chosen;
  };
  // The first registered type that the runner treats as an image wins, whatever comes before it.
  // If none qualifies, the answer falls back to "public.image", as the plain-text and unknown rows
  // show.
  const Row rows[] = {
      {{"public.plain-text", "public.jpeg", "public.png"}, "public.jpeg"},
      {{"com.adobe.raw-image"}, "com.adobe.raw-image"},
      {{}, "public.image"},
      {{"public.plain-text", "org.example.unknown"}, "public.image"},
      {{"org.example.unknown", "public.png"}, "public.png"},
  };
  for (const Row& row : rows) {
    ItemProvider provider;
    // The load handlers are never called: only the registered types matter to the choice.
    for (const std::string& type : row.registered) provider.registerItem(type, [](auto) {});
    EXPECT_EQ(chooseTypeIdentifier(provider), row.chosen);
  }
}

TEST(BatchRunner, EngineAndProvidersAreReleasedOnceTheBatchIsDone) {
  auto engine = std::make_shared<TavrinQuickActionEngine>(Kind::jpeg, nullptr, 0.9);
  auto provider = fileProvider(file("a.png"));
  const std::weak_ptr<TavrinQuickActionEngine> weakEngine = engine;
  const std::weak_ptr<ItemProvider> weakProvider = provider;
  bool done = false;
  runBatch(engine, {provider}, [&](const auto&, const auto&) { done = true; },
           [](const Url& source, const SelectedFiles&) { return Outcome{source, source, true}; });
  // Dropping the test's own references before the loop runs leaves only the runner's. The weak
  // pointers then expire only if the runner lets go of both after completing.
  engine.reset();
  provider.reset();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return done; }));
  // Allows up to 5 s for the release to happen after the completion, in case it happens on a later
  // turn of the loop.
  EXPECT_TRUE(testing::runMainLoopUntil([&] { return weakEngine.expired() && weakProvider.expired(); },
                                        std::chrono::seconds(5)));
}

}  // namespace
}  // namespace tavrin::quickaction
