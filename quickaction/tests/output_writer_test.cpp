/*
 * Tests the engine's output writing: rewriting a file in place, writing a sibling file next to it,
 * and falling back to a save panel when the sandbox refuses a write. The fixture swaps in a
 * scripted UI backend, so panels are recorded and answered from a script instead of shown.
 * writeOffMain runs each write on a worker thread while the main loop is pumped, so any panel can
 * be served on the main thread. Each test then checks file contents and modes, the failure's file
 * name and reason, the recorded panels and log records, and that no ".tavrin-" temporaries remain.
 */
#include "quickaction/output_writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/ui/ui.hpp"
#include "testing/support/event_loop.hpp"
#include "testing/support/temporary_directory.hpp"

namespace tavrin::quickaction {
namespace {

using foundation::Error;
using Kind = TavrinQuickActionKind;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string rather
// than an error.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The converted content every write in these tests stores, so success shows up as a file reading
// exactly "NEW".
const std::vector<std::uint8_t> newBytes = {'N', 'E', 'W'};

// Makes a folder refuse new files for real: immutable when the file system supports it (this
// holds even for root), else without write permission (enough for other users).
class RefusingFolder {
 public:
  // Tries the immutable flag first and records in immutable_ whether setting it succeeded; only
  // when it did not does the folder fall back to mode 0555.
  explicit RefusingFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    // Reads the current flags before OR-ing in the immutable bit, so the folder's other attribute
    // flags are written back unchanged.
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (fd >= 0) ::close(fd);
    if (!immutable_) ::chmod(folder_.c_str(), 0555);
  }
  // Undoes both methods regardless of which one the constructor used: it clears the immutable bit
  // and restores 0755, so the temporary directory can again be written into.
  ~RefusingFolder() {
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    if (fd >= 0) ::close(fd);
    ::chmod(folder_.c_str(), 0755);
  }
  // Whether the refusal is real for this process.
  bool refuses() const {
    // Probes by actually creating a file. If a refusal only removed write permission, a process
    // that ignores permissions still succeeds here, the probe is unlinked, and the caller skips
    // its test.
    const std::filesystem::path probe = folder_ / ".probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  std::filesystem::path folder_;
  bool immutable_ = false;
};

// The target of one file's write, the folder of its sibling at `destination` held open as convertFile
// holds it.
OutputTarget targetFor(const Url& source, const foundation::OpenedFile& opened, SelectedFiles& batch,
                       const Url& destination) {
  // A destination folder that cannot be opened is not thrown here: the target carries the negative
  // descriptor plus the errno of that attempt, and its last field is left empty.
  foundation::FileDescriptor folder = foundation::openFolder(destination.deletingLastPathComponent().path());
  const int error = folder.get() < 0 ? errno : 0;
  return OutputTarget{source, opened, source.lastPathComponent(), batch, std::move(folder), error, std::nullopt};
}

// SetUp saves the current UI backend and installs the scripted one; TearDown puts the saved one
// back, so panel answers never leak between tests.
class OutputWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = ui::backend();
    ui::setBackend(scripted_);
  }
  void TearDown() override { ui::setBackend(previous_); }

  // Runs writeOutput on another thread, as the batch does, while the main loop serves the panel.
  std::optional<TavrinQuickActionError> writeOffMain(Kind kind, const Plan& plan, const Url& source,
                                                     SelectedFiles selected = {}) {
    TavrinQuickActionEngine engine(kind, nullptr, 0.9);
    const foundation::OpenedFile opened(source.path());
    // The target is built before the thread starts, and opened and selected live on this frame
    // until after join, so the worker never outlives what the target refers to.
    OutputTarget target = targetFor(source, opened, selected, plan.destination);
    std::optional<TavrinQuickActionError> failure;
    std::atomic<bool> done{false};
    // Only TavrinQuickActionError is caught and turned into the return value. failure is written
    // on the worker and read after join, which orders the two accesses.
    std::thread converting([&] {
      try {
        engine.writeOutput(newBytes, plan, target);
      } catch (const TavrinQuickActionError& error) {
        failure = error;
      }
      done = true;
    });
    // The main loop has to keep turning while the worker writes, because a save panel is served on
    // the main thread; the atomic flag ends the pumping once writeOutput returns or throws.
    EXPECT_TRUE(tavrin::testing::runMainLoopUntil([&] { return done.load(); }));
    converting.join();
    return failure;
  }

  tavrin::testing::TemporaryDirectory folder_;
  std::shared_ptr<ui::ScriptedBackend> scripted_ = std::make_shared<ui::ScriptedBackend>();
  std::shared_ptr<ui::Backend> previous_;
};

// Exactly four domain and code pairs count as a refusal. The same code under the other domain does
// not: 513 counts only for cocoa and 13 only for posix. A domain string with a trailing space also
// fails, so the domain must match exactly.
TEST(SandboxRefusal, OnlyTheFourRefusalErrorsCount) {
  const std::string cocoa(foundation::cocoaErrorDomain), posix(foundation::posixErrorDomain);
  struct Row {
    std::string domain;
    std::int64_t code;
    bool refusal;
  };
  const Row rows[] = {{cocoa, 513, true},  {cocoa, 642, true},  {posix, 1, true},     {posix, 13, true},
                      {cocoa, 640, false}, {cocoa, 4, false},   {cocoa, 13, false},   {posix, 28, false},
                      {posix, 513, false}, {"other", 13, false}, {"NSCocoaErrorDomain ", 513, false}};
  for (const Row& row : rows) {
    // Streaming the domain and code names the failing row, since the loop otherwise reports every
    // row at the same place.
    EXPECT_EQ(isSandboxRefusal(Error(row.domain, row.code)), row.refusal) << row.domain << " " << row.code;
  }
}

// An in-place rewrite must keep the source's permission bits (0604 here) and leave exactly one
// entry in the folder, so no temporary survives the replacement.
TEST_F(OutputWriter, InPlaceReplacesTheSourceAndLeavesNothingBehind) {
  const auto source = folder_.writeFile("photo.jpg", "old contents");
  ::chmod(source.c_str(), 0604);
  const Url url = Url::fileURL(source);
  EXPECT_FALSE(writeOffMain(Kind::jpeg, Plan{url, "public.jpeg", true}, url));
  EXPECT_EQ(contents(source), "NEW");
  struct stat status {};
  ::stat(source.c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0604u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.path()), {}), 1);
}

TEST_F(OutputWriter, RefusedInPlaceRewriteFailsWithoutAPanel) {
  const auto source = folder_.writeFile("photo.jpg", "old contents");
  RefusingFolder refusing(folder_.path());
  if (!refusing.refuses()) GTEST_SKIP() << "cannot make a folder refuse writes here";
  // The sink is created before the write so it captures anything logged. An in-place refusal must
  // fail quietly: no panel, no log record.
  log::MemorySink sink;
  const Url url = Url::fileURL(source);
  const auto failure = writeOffMain(Kind::jpeg, Plan{url, "public.jpeg", true}, url);
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->reason().starts_with("could not rewrite the file: ")) << failure->reason();
  EXPECT_EQ(failure->fileName(), "photo.jpg");
  EXPECT_EQ(contents(source), "old contents");
  EXPECT_TRUE(scripted_->savePanels.empty());
  EXPECT_TRUE(sink.records().empty());
}

// The second run writes over the file the first run created. Changing its mode to 0600 between the
// runs shows that an existing sibling's mode is kept rather than reset.
TEST_F(OutputWriter, SiblingIsWrittenAndWrittenAgainOverTheFirst) {
  const auto source = folder_.writeFile("scan.webp", "webp");
  const Url sibling = Url::fileURL(folder_.path() / "scan.png");
  for (int run = 0; run < 2; ++run) {
    EXPECT_FALSE(writeOffMain(Kind::sRGB, Plan{sibling, "public.png", false}, Url::fileURL(source)));
    EXPECT_EQ(contents(sibling.path()), "NEW");
    // The second write keeps the mode given to the first one's file.
    if (run == 0) ::chmod(sibling.path().c_str(), 0600);
  }
  struct stat status {};
  ::stat(sibling.path().c_str(), &status);
  EXPECT_EQ(status.st_mode & 07777, 0600u);
  EXPECT_EQ(contents(source), "webp");
  EXPECT_TRUE(scripted_->savePanels.empty());
}

// The names in `folder` that a write left behind as temporaries.
std::vector<std::string> leftovers(const std::filesystem::path& folder) {
  // Collects only names starting with ".tavrin-", the prefix these tests treat as a write's
  // temporary file.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".tavrin-"))
      names.push_back(entry.path().filename());
  }
  return names;
}

// Each row arranges for the sibling name anim.png to reach the source itself (same name, a symlink
// or a hard link) or another selected file. The write must fail before touching anything: all
// earlier contents stay the same and no temporary remains.
TEST_F(OutputWriter, SiblingNeverReplacesTheSourceOrAnotherSelectedFile) {
  struct Row {
    std::string what;
    std::string source;
    std::function<void()> arrange;  // makes the source and whatever sits at the sibling's name
    bool selectOther;               // other.jpg is selected too
    std::string reason;
  };
  const auto in = [&](const std::string& name) { return folder_.path() / name; };
  const std::string itself = "the converted image would replace the file itself.";
  const Row rows[] = {
      {"the same name", "anim.png", [&] { folder_.writeFile("anim.png", "gif bytes"); }, false,
       itself},
      {"a link to the source", "anim.gif",
       [&] {
         folder_.writeFile("anim.gif", "gif bytes");
         std::filesystem::create_symlink("anim.gif", in("anim.png"));
       },
       false, itself},
      {"a hard link of the source", "anim.gif",
       [&] {
         folder_.writeFile("anim.gif", "gif bytes");
         std::filesystem::create_hard_link(in("anim.gif"), in("anim.png"));
       },
       false, itself},
      {"another selected file", "other.png",
       [&] {
         folder_.writeFile("other.png", "png bytes");
         folder_.writeFile("anim.png", "selected jpeg");
       },
       true, "the converted image would replace anim.png, which is selected too."},
  };
  for (const Row& row : rows) {
    // Emptying the folder before each row keeps the rows independent, because each arrange step
    // creates its files from scratch.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
      std::filesystem::remove(entry);
    row.arrange();
    // Snapshots every file's contents after arranging, so the checks below cover files the row did
    // not name as well.
    std::map<std::filesystem::path, std::string> before;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      before[entry.path()] = contents(entry.path());
    }
    SelectedFiles selected;
    // The source is always selected; only the last row also selects anim.png, making it the
    // "another selected file" case.
    selected.add(in(row.source));
    if (row.selectOther) selected.add(in("anim.png"));
    const auto failure =
        writeOffMain(Kind::grayscale, Plan{Url::fileURL(in("anim.png")), "public.png", false},
                     Url::fileURL(in(row.source)), selected);
    ASSERT_TRUE(failure.has_value()) << row.what;
    // The failure is reported under the source's name even though the conflict is at the sibling's
    // name.
    EXPECT_EQ(failure->fileName(), row.source);
    EXPECT_EQ(failure->reason(), row.reason) << row.what;
    for (const auto& [path, old] : before)
      EXPECT_EQ(contents(path), old) << row.what << ": " << path;
    EXPECT_TRUE(leftovers(folder_.path()).empty()) << row.what;
  }
  EXPECT_TRUE(scripted_->savePanels.empty());
}

// A symlink sitting at the sibling's name is replaced by a regular file, not followed: the link's
// target outside the folder keeps "precious".
TEST_F(OutputWriter, LinkAtTheSiblingsNameIsReplacedAndItsTargetKept) {
  tavrin::testing::TemporaryDirectory elsewhere;
  const auto target = elsewhere.writeFile("file", "precious");
  const auto source = folder_.writeFile("photo.gif", "gif bytes");
  const auto sibling = folder_.path() / "photo.png";
  std::filesystem::create_symlink(target, sibling);
  EXPECT_FALSE(writeOffMain(Kind::grayscale, Plan{Url::fileURL(sibling), "public.png", false},
                            Url::fileURL(source)));
  EXPECT_FALSE(std::filesystem::is_symlink(sibling));
  EXPECT_EQ(contents(sibling), "NEW");
  EXPECT_EQ(contents(target), "precious");
  EXPECT_EQ(contents(source), "gif bytes");
  EXPECT_TRUE(leftovers(folder_.path()).empty());
}

// The source is opened first and only then replaced by a symlink to another file, so what sits at
// the path no longer matches what was read. writeOutput is called directly on this thread, because
// the write must fail without a panel.
TEST_F(OutputWriter, InPlaceRewriteOfAFileSwappedAfterReadingFailsAndWritesNothing) {
  tavrin::testing::TemporaryDirectory elsewhere;
  const auto target = elsewhere.writeFile("file.jpg", "precious");
  const auto source = folder_.writeFile("photo.jpg", "old contents");
  const Url url = Url::fileURL(source);
  const foundation::OpenedFile opened(source);
  std::filesystem::remove(source);
  std::filesystem::create_symlink(target, source);
  TavrinQuickActionEngine engine(Kind::jpeg, nullptr, 0.9);
  SelectedFiles batch;
  OutputTarget output = targetFor(url, opened, batch, url);
  try {
    engine.writeOutput(newBytes, Plan{url, "public.jpeg", true}, output);
    // Reached only if writeOutput returned normally, which here would mean the swapped file was
    // rewritten.
    FAIL() << "a swapped file was rewritten";
  } catch (const TavrinQuickActionError& error) {
    EXPECT_EQ(error.errorDescription(),
              "photo.jpg: the file changed while it was being converted.");
  }
  EXPECT_EQ(contents(target), "precious");
  EXPECT_TRUE(std::filesystem::is_symlink(source));
  // Both folders are checked, since a temporary could have been made beside the link or beside its
  // target.
  EXPECT_TRUE(leftovers(folder_.path()).empty());
  EXPECT_TRUE(leftovers(elsewhere.path()).empty());
}

// The sibling's folder "gone" does not exist, so opening it fails with an error that is not a
// refusal. The failure keeps the source's file name, names scan.png in the reason, and opens no
// panel.
TEST_F(OutputWriter, SiblingFailureThatIsNoRefusalNamesTheSibling) {
  const auto source = folder_.writeFile("scan.webp", "webp");
  const Url sibling = Url::fileURL(folder_.path() / "gone" / "scan.png");
  const auto failure = writeOffMain(Kind::sRGB, Plan{sibling, "public.png", false}, Url::fileURL(source));
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->fileName(), "scan.webp");
  EXPECT_TRUE(failure->reason().starts_with("could not write scan.png: ")) << failure->reason();
  EXPECT_TRUE(scripted_->savePanels.empty());
}

TEST_F(OutputWriter, RefusedSiblingAsksWithASavePanelOnTheMainThread) {
  std::filesystem::create_directories(folder_.path() / "photos");
  std::filesystem::create_directories(folder_.path() / "chosen");
  const auto source = folder_.writeFile("photos/scan.webp", "webp");
  const Url sibling = Url::fileURL(folder_.path() / "photos" / "scan.png");
  RefusingFolder refusing(folder_.path() / "photos");
  if (!refusing.refuses()) GTEST_SKIP() << "cannot make a folder refuse writes here";

  struct Row {
    ui::SavePanelResult answer;
    std::optional<std::string> reasonStart;  // none: success
  };
  const std::filesystem::path chosen = folder_.path() / "chosen" / "picked.png";
  std::vector<Row> rows;
  // Each row gives the scripted panel's button response and the chosen path; a missing reason
  // marks a row that must succeed.
  auto add = [&](int response, std::optional<std::filesystem::path> url, std::optional<std::string> reason) {
    Row row;
    row.answer.response = response;
    row.answer.url = std::move(url);
    row.reasonStart = std::move(reason);
    rows.push_back(std::move(row));
  };
  // A cancel response, or OK without a path, counts as cancelled. Cancel with a path is also
  // cancelled: the response decides, not the path.
  add(ui::modalResponseCancel, std::nullopt, "save cancelled.");
  add(ui::modalResponseOK, std::nullopt, "save cancelled.");
  add(ui::modalResponseCancel, chosen, "save cancelled.");
  // OK with a path inside a missing folder is a write failure naming else.png, not a cancellation.
  add(ui::modalResponseOK, folder_.path() / "missing" / "else.png", "could not write else.png: ");
  add(ui::modalResponseOK, chosen, std::nullopt);
  for (const Row& row : rows) {
    scripted_->savePanelAnswer = row.answer;
    log::MemorySink sink;
    const auto failure = writeOffMain(Kind::invert, Plan{sibling, "public.png", false}, Url::fileURL(source));
    if (row.reasonStart) {
      ASSERT_TRUE(failure.has_value());
      EXPECT_EQ(failure->fileName(), "scan.webp");
      EXPECT_TRUE(failure->reason().starts_with(*row.reasonStart)) << failure->reason();
    } else {
      EXPECT_FALSE(failure.has_value()) << failure->errorDescription();
      EXPECT_EQ(contents(chosen), "NEW");
    }
    // Every run logs exactly one error record about the refused sibling write before asking,
    // whatever the panel answers afterwards.
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::error);
    EXPECT_TRUE(records[0].message.starts_with("invert: sibling write refused (Error Domain=NSCocoaErrorDomain Code=513"))
        << records[0].message;
    EXPECT_TRUE(records[0].message.ends_with("), asking with a save panel")) << records[0].message;
  }
  // One panel per row, each raised on the main thread and each counted as an activation.
  ASSERT_EQ(scripted_->savePanels.size(), rows.size());
  // The first panel suggests the sibling's name and folder and restricts saving to the plan's
  // type.
  const ui::SavePanel expected{
      "Save Converted Image",
      "Tavrin is not allowed to write next to scan.webp. Choose where to save the converted image.",
      "scan.png", folder_.path() / "photos", ui::SavePanel::ContentType{"public.png", "png"}, true};
  EXPECT_EQ(scripted_->savePanels[0], expected);
  for (bool onMain : scripted_->savePanelsOnMainThread) EXPECT_TRUE(onMain);
  EXPECT_EQ(scripted_->activations, static_cast<int>(rows.size()));
}

TEST_F(OutputWriter, SavePanelIsAskedOncePerFileAndItsRefusedChoicesAreAskedAgain) {
  std::filesystem::create_directories(folder_.path() / "photos");
  const auto source = folder_.writeFile("photos/scan.webp", "webp");
  const Url sibling = Url::fileURL(folder_.path() / "photos" / "scan.png");
  RefusingFolder refusing(folder_.path() / "photos");
  if (!refusing.refuses()) GTEST_SKIP() << "cannot make a folder refuse writes here";
  tavrin::testing::TemporaryDirectory chosenFolder;
  const auto other = chosenFolder.writeFile("other.png", "selected");
  // The link reaches the source from the chosen folder, so picking link.png would overwrite the
  // source.
  std::filesystem::create_symlink(source, chosenFolder.path() / "link.png");
  const auto chosen = chosenFolder.path() / "picked.png";
  // The source through a link, another selected file, then a free name.
  scripted_->savePanelAnswers = {{ui::modalResponseOK, chosenFolder.path() / "link.png"},
                                 {ui::modalResponseOK, other},
                                 {ui::modalResponseOK, chosen}};
  // After the three queued answers, the fallback is a cancel; the check on panel count below shows
  // only the queued answers are used.
  scripted_->savePanelAnswer = {ui::modalResponseCancel, std::nullopt};
  TavrinQuickActionEngine engine(Kind::invert, nullptr, 0.9);
  const foundation::OpenedFile opened(source);
  SelectedFiles batch;
  batch.add(source);
  batch.add(other);
  // The target is shared by both writeOutput calls, so a location chosen during the first call is
  // still there for the second.
  OutputTarget target = targetFor(Url::fileURL(source), opened, batch, sibling);
  const Plan plan{sibling, "public.png", false};
  std::atomic<bool> done{false};
  std::thread converting([&] {
    // The first content gives up after the panel was answered, as the band way may; the second
    // goes to the place already chosen.
    EXPECT_THROW(engine.writeOutput([](int) { throw BandsUnavailable(); }, plan, target), BandsUnavailable);
    EXPECT_NO_THROW(engine.writeOutput(newBytes, plan, target));
    done = true;
  });
  EXPECT_TRUE(tavrin::testing::runMainLoopUntil([&] { return done.load(); }));
  converting.join();
  EXPECT_EQ(contents(chosen), "NEW");
  EXPECT_EQ(contents(source), "webp");
  EXPECT_EQ(contents(other), "selected");
  EXPECT_TRUE(std::filesystem::is_symlink(chosenFolder.path() / "link.png"));
  // The first panel is the original ask. The next two re-ask after rejecting link.png (the source)
  // and other.png (selected); the third answer, picked.png, is accepted.
  ASSERT_EQ(scripted_->savePanels.size(), 3u);
  EXPECT_EQ(scripted_->savePanels[1].message,
            "link.png cannot be used: The converted image would replace the file itself. Choose another place to "
            "save the converted image of scan.webp.");
  EXPECT_EQ(scripted_->savePanels[2].message,
            "other.png cannot be used: The converted image would replace other.png, which is selected too. Choose "
            "another place to save the converted image of scan.webp.");
  EXPECT_TRUE(leftovers(chosenFolder.path()).empty());
}

// Both helpers are called straight from the main thread, so each runs its panel directly instead
// of going through the pumped loop.
TEST_F(OutputWriter, UnknownTypeOpensThePanelWithoutATypeAndMainThreadCallsDirectly) {
  std::optional<Url> location;
  scripted_->savePanelAnswer = {ui::modalResponseOK, folder_.path() / "x.bin"};
  askForSaveLocation("why", Url::fileURL(folder_.path() / "a.png"), "org.example.unknown", location);
  ASSERT_EQ(scripted_->savePanels.size(), 1u);
  // "org.example.unknown" maps to no known type, so the panel opens with no allowed content type
  // while still returning the chosen path.
  EXPECT_FALSE(scripted_->savePanels[0].allowedContentType.has_value());
  EXPECT_EQ(location, Url::fileURL(folder_.path() / "x.bin"));

  const Url source = Url::fileURL(folder_.writeFile("a.raw", "raw"));
  const foundation::OpenedFile opened(source.path());
  SelectedFiles batch;
  OutputTarget target = targetFor(source, opened, batch, source);
  // The same scripted answer, x.bin, is used again, so the content lands there despite the plan
  // naming a.png.
  writeViaSavePanel(contentOf(newBytes), Plan{Url::fileURL(folder_.path() / "a.png"), "public.png", false}, target,
                    "why", "save cancelled.");
  EXPECT_EQ(contents(folder_.path() / "x.bin"), "NEW");
  EXPECT_EQ(scripted_->savePanelsOnMainThread, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace tavrin::quickaction
