// The TavrinActivities executable end to end: documents in, PNGs out, checked by sampling
// pixels where the ring's arc and track, and the banner's background, must be.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <cmath>
#include <filesystem>
#include <string>

#include "testing/support/temporary_directory.hpp"

namespace {

// The built tool inside its bundle folder. The string-table test copies it into a second bundle
// next to a different table.
const char* const executable = TAVRIN_BUILD_DIR "/bundles/TavrinActivities.appex/TavrinActivities";

// The exit code, or -1 when the tool timed out or did not exit normally, together with everything
// it wrote to each stream.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the tool; `input` is the file its standard input reads (none: an empty input).
ToolRun runTool(const QStringList& arguments, const QString& input = QString()) {
  QProcess process;
  if (!input.isEmpty()) process.setStandardInputFile(input);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // The tool must draw without a display and without being told which platform to use.
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  environment.remove(QStringLiteral("DISPLAY"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  process.setProcessEnvironment(environment);
  process.start(QString::fromUtf8(executable), arguments);
  // Waits at most 60 seconds, so a hung tool counts as status -1 instead of stalling the suite.
  if (!process.waitForFinished(60000)) return {-1, "", "did not finish"};
  // A crash reports -1 instead of an exit code that means nothing.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(),
          process.readAllStandardError().toStdString()};
}

std::string document(const std::string& kind, long long done, long long total, long long failed,
                     bool finished, const std::string& detail = "") {
  // Builds the document by concatenation from a fixed title and start date, the given kind, the
  // counts and the flag. The detail defaults to empty.
  return R"({"attributes": {"title": "Rendering", "kind": ")" + kind +
         R"(", "startDate": "2026-03-01T09:30:00Z"}, "state": {"done": )" + std::to_string(done) +
         R"(, "total": )" + std::to_string(total) + R"(, "failed": )" + std::to_string(failed) +
         R"(, "detail": ")" + detail + R"(", "finished": )" + (finished ? "true" : "false") + "}}";
}

// Renders one presentation of a document and loads the PNG.
QImage render(const tavrin::testing::TemporaryDirectory& folder, const std::string& json,
              const char* presentation, double scale) {
  const auto input = folder.writeFile("activity.json", json);
  const auto output = folder.path() / "out";
  // --scale sets pixels per point, and the PNG is named after the presentation inside the output
  // folder.
  const ToolRun run =
      runTool({"--presentation", presentation, "--scale", QString::number(scale), "--out",
               QString::fromStdString(output.string()), QString::fromStdString(input.string())});
  // Uses EXPECT because GoogleTest's fatal assertions work only in functions returning void. After
  // a failure, the caller's size checks still report.
  EXPECT_EQ(run.status, 0) << run.err;
  QImage image(QString::fromStdString((output / (std::string(presentation) + ".png")).string()));
  EXPECT_FALSE(image.isNull());
  // A fixed 32-bit ARGB format makes pixelColor read alpha the same way, whatever format the PNG
  // loaded in.
  return image.convertToFormat(QImage::Format_ARGB32);
}

// The colour at a point given in points.
QColor at(const QImage& image, double scale, double x, double y) {
  // Floors points times scale to a pixel index. For example, at scale 4 the point (25.78, 10.22)
  // is pixel (103, 40).
  return image.pixelColor(static_cast<int>(std::floor(x * scale)),
                          static_cast<int>(std::floor(y * scale)));
}

::testing::AssertionResult near(const QColor& actual, int red, int green, int blue, int alpha = 255,
                                int tolerance = 3) {
  // Every channel, alpha included, may differ by the tolerance, to allow for antialiasing and
  // colour rounding. The banner test narrows the tolerance to 1.
  if (std::abs(actual.red() - red) <= tolerance && std::abs(actual.green() - green) <= tolerance &&
      std::abs(actual.blue() - blue) <= tolerance &&
      std::abs(actual.alpha() - alpha) <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "got rgba(" << actual.red() << ", " << actual.green() << ", " << actual.blue() << ", "
         << actual.alpha() << "), wanted rgba(" << red << ", " << green << ", " << blue << ", "
         << alpha << ")";
}

struct Rgb {
  int red, green, blue;
};
// Each palette component is multiplied by 255 and rounded, so 0.52 gives 132.6, which becomes 133.
constexpr Rgb accent{10, 133, 255};   // 0.04, 0.52, 1.0
constexpr Rgb failure{255, 102, 89};  // 1.0, 0.4, 0.35
// 0.18 × 255 is about 46 on every channel: the track's white composited over black.
constexpr Rgb track{46, 46, 46};      // white at 0.18 over the island's black

// A point on the ring's stroke (radius 11 about the minimal presentation's centre), `degrees`
// clockwise from the top.
std::pair<double, double> onRing(double degrees) {
  // Converts degrees to radians, then takes sine for x and minus cosine for y, because image y
  // grows downwards. For example, 90° gives (29, 18), the three o'clock point.
  const double radians = degrees * M_PI / 180;
  return {18 + 11 * std::sin(radians), 18 - 11 * std::cos(radians)};
}

// One row of the ring table: a test name, a document and five expected colours.
struct RingPixels {
  const char* name;
  std::string json;
  // Colour expected at 0°, 45°, 135°, 225° and 315° clockwise from the top.
  Rgb expected[5];
  // Lets GoogleTest print the row by its name instead of its bytes.
  friend void PrintTo(const RingPixels& row, std::ostream* out) { *out << row.name; }
};

class ActivityRingDrawing : public ::testing::TestWithParam<RingPixels> {};

TEST_P(ActivityRingDrawing, ArcColourExtentAndStart) {
  const tavrin::testing::TemporaryDirectory folder;
  // At scale 4, the 36-point minimal presentation is 144 pixels square.
  constexpr double scale = 4;
  const QImage image = render(folder, GetParam().json, "minimal", scale);
  ASSERT_EQ(image.width(), 36 * scale);
  ASSERT_EQ(image.height(), 36 * scale);
  // The samples avoid the 90° and 270° marks, where arcs of 0.25 and 0.75 end, so each sample lies
  // clearly inside or outside the arc.
  const double angles[] = {0, 45, 135, 225, 315};
  for (int index = 0; index < 5; ++index) {
    const auto [x, y] = onRing(angles[index]);
    const Rgb& want = GetParam().expected[index];
    EXPECT_TRUE(near(at(image, scale, x, y), want.red, want.green, want.blue))
        << angles[index] << "°";
  }
}

// Each case traces through ringExtent and the tint. 1 of 4 gives 0.25, and no total gives the
// fixed quarter. 3 of 4 reaches 270°, so only 315° shows the track. Finished is full whatever the
// count, −3 of 10 clamps to 0, and any failure turns the arc red.
INSTANTIATE_TEST_SUITE_P(Table, ActivityRingDrawing,
                         ::testing::Values(
                             // A quarter of the total: the arc runs from the top to three o'clock.
                             RingPixels{"QuarterStartsAtTheTop",
                                        document("render", 1, 4, 0, false),
                                        {accent, accent, track, track, track}},
                             RingPixels{"QuarterWithFailures",
                                        document("render", 25, 100, 1, false),
                                        {failure, failure, track, track, track}},
                             RingPixels{"NoTotalQuarterArc",
                                        document("render", 7, 0, 0, false),
                                        {accent, accent, track, track, track}},
                             RingPixels{"NoTotalQuarterArcWithFailures",
                                        document("render", 7, -1, 2, false),
                                        {failure, failure, track, track, track}},
                             RingPixels{"ThreeQuarters",
                                        document("render", 3, 4, 0, false),
                                        {accent, accent, accent, accent, track}},
                             RingPixels{"FinishedIsFull",
                                        document("render", 1, 9, 0, true),
                                        {accent, accent, accent, accent, accent}},
                             RingPixels{"FinishedWithFailuresIsFullAndRed",
                                        document("render", 9, 9, 2, true),
                                        {failure, failure, failure, failure, failure}},
                             RingPixels{"NegativeDoneIsEmpty",
                                        document("render", -3, 10, 0, false),
                                        {track, track, track, track, track}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ActivityTool, BannerBackgroundIsBlackAtEightyFivePercent) {
  const tavrin::testing::TemporaryDirectory folder;
  constexpr double scale = 2;
  // 3 of 10 with a detail keeps the detail line, so the banner has three rows.
  const QImage image =
      render(folder, document("save", 3, 10, 0, false, "a.tif"), "lock-screen", scale);
  ASSERT_EQ(image.width(), 360 * scale);
  // Half the image height, in points.
  const double middle = image.height() / scale / 2;
  // Inside the 14-point padding, left of the symbol, and between the headline and the border.
  EXPECT_TRUE(near(at(image, scale, 4, middle), 0, 0, 0, 217, 1));
  EXPECT_TRUE(near(at(image, scale, 180, 3), 0, 0, 0, 217, 1));
  // Rounded corners leave the very corner clear.
  EXPECT_EQ(at(image, scale, 0, 0).alpha(), 0);
}

TEST(ActivityTool, WritesEveryPresentationAtTheChosenSizes) {
  const tavrin::testing::TemporaryDirectory folder;
  // 500 of 1000 takes the percentage branch of the count.
  const auto input = folder.writeFile("a.json", document("ai", 500, 1000, 0, false, "step 2"));
  const auto output = folder.path() / "pngs";
  // Without --presentation, the tool writes all five PNGs.
  const ToolRun run = runTool({"--scale", "1", "--out", QString::fromStdString(output.string()),
                               QString::fromStdString(input.string())});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::pair<const char*, int> widths[] = {
      {"lock-screen", 360}, {"expanded", 360}, {"minimal", 36}};
  // Lock screen and expanded are 360 points wide, and minimal is 36.
  for (const auto& [name, width] : widths) {
    const QImage image(QString::fromStdString((output / (std::string(name) + ".png")).string()));
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.width(), width) << name;
  }
  // The compact widths follow their content, as the string-table test shows, so only the 36-point
  // height is fixed.
  for (const char* name : {"compact-leading", "compact-trailing"}) {
    const QImage image(QString::fromStdString((output / (std::string(name) + ".png")).string()));
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_EQ(image.height(), 36) << name;
  }
}

TEST(ActivityTool, UndecodableDocumentDrawsNothing) {
  const tavrin::testing::TemporaryDirectory folder;
  // Raw values are matched exactly, so the capitalised kind fails to decode.
  const auto input = folder.writeFile("bad.json", document("Render", 1, 2, 0, false));
  const auto output = folder.path() / "out";
  const ToolRun run = runTool(
      {"--out", QString::fromStdString(output.string()), QString::fromStdString(input.string())});
  // Exit 1 marks an undecodable document. The message carries the coding path and the quoted text
  // from Kind::decode.
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("attributes.kind: data corrupted"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\"Render\""), std::string::npos) << run.err;
  // Nothing is written, not even the output folder.
  EXPECT_FALSE(std::filesystem::exists(output));

  // --tree prints the view descriptions instead of drawing them, and it too fails without output.
  const ToolRun tree = runTool({"--tree", QString::fromStdString(input.string())});
  EXPECT_EQ(tree.status, 1);
  EXPECT_TRUE(tree.out.empty());
}

// Numbers beyond what the reader holds, in a member that decoding reads and in one that it
// ignores, end like any other undecodable document.
TEST(ActivityTool, NumbersOutOfRangeAreDecodingErrors) {
  const tavrin::testing::TemporaryDirectory folder;
  const std::string valid = document("save", 1, 2, 0, false);
  // Replaces the first occurrence of from in the valid document.
  const auto with = [&](const std::string& from, const std::string& to) {
    std::string text = valid;
    return text.replace(text.find(from), from.size(), to);
  };
  // Four hundred digits overflow even a double.
  const std::string fourHundredDigits(400, '7');
  // Each case pairs a document with the expected message, and the long-digit case checks only its
  // prefix. 18446744073709551616 is 2^64, one more than the largest unsigned 64-bit value, so it
  // fits a double but no 64-bit integer. The extra member shows that an out-of-range number fails
  // even in a member that decoding ignores.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {with("\"done\": 1", "\"done\": 1e400"),
       "state.done: data corrupted: the number 1e400 is out of range."},
      {with("\"kind\"", "\"extra\": -1e400, \"kind\""),
       "attributes.extra: data corrupted: the number -1e400 is out of range."},
      {with("\"total\": 2", "\"total\": " + fourHundredDigits),
       "state.total: data corrupted: the number 777777777777777777777777"},
      {with("\"failed\": 0", "\"failed\": 18446744073709551616"),
       "state.failed: data corrupted: the number 18446744073709551616 does not fit in a 64-bit "
       "integer."},
  };
  for (const auto& [text, error] : cases) {
    const auto input = folder.writeFile("big.json", text);
    const auto output = folder.path() / "out";
    const ToolRun run = runTool(
        {"--out", QString::fromStdString(output.string()), QString::fromStdString(input.string())});
    EXPECT_EQ(run.status, 1) << text << "\n" << run.err;
    EXPECT_NE(run.err.find(error), std::string::npos) << run.err;
    // No case leaves an output folder.
    EXPECT_FALSE(std::filesystem::exists(output)) << text;
    const ToolRun tree = runTool({"--tree", QString::fromStdString(input.string())});
    EXPECT_EQ(tree.status, 1) << text;
    EXPECT_TRUE(tree.out.empty()) << text;
  }
}

// The document is read only from a regular file or standard input, and never past 1 MiB: what
// is no regular file is not opened, and a larger document is undecodable data, unread beyond the
// limit. None of these may block or read without end.
TEST(ActivityTool, DocumentsAreReadFromRegularFilesUpToTheLimit) {
  const tavrin::testing::TemporaryDirectory folder;
  const auto path = [&](const char* name) {
    return QString::fromStdString((folder.path() / name).string());
  };
  const std::string valid = document("save", 1, 2, 0, false);
  // 1 MiB is 1048576 bytes, the limit named in the expected messages.
  constexpr std::size_t limit = 1 << 20;
  // Padding with spaces keeps the JSON valid, so only size decides: limit.json is exactly the
  // limit and over.json is one byte more.
  folder.writeFile("limit.json", valid + std::string(limit - valid.size(), ' '));
  folder.writeFile("over.json", valid + std::string(limit - valid.size() + 1, ' '));
  folder.writeFile("valid.json", valid);
  // A pipe with no writer would block an open for reading, so the tool must refuse it without
  // opening it.
  ASSERT_EQ(::mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
  // The link leads to the pipe, and the expected message still names a named pipe.
  std::filesystem::create_symlink(folder.path() / "pipe", folder.path() / "link-to-pipe");
  std::filesystem::create_directory(folder.path() / "folder.json");
  // A sparse file that says it holds a gibibyte.
  folder.writeFile("sparse.json", "");
  // Truncating upwards makes a file whose reported size is 1 GiB without writing any contents.
  ASSERT_EQ(::truncate((folder.path() / "sparse.json").c_str(), off_t{1} << 30), 0);

  // Status 0 draws, 1 is an undecodable document and 3 is something that is not a document. A path
  // of - reads standard input, fed from the input file.
  const struct {
    const char* name;
    QString document;
    QString input;  // standard input
    int status;
    const char* error;
  } cases[] = {
      {"exactly the limit", path("limit.json"), {}, 0, ""},
      {"one byte over",
       path("over.json"),
       {},
       1,
       "over.json: <root>: data corrupted: the document is larger than 1048576 bytes."},
      {"sparse gibibyte", path("sparse.json"), {}, 1, "larger than 1048576 bytes."},
      {"named pipe without a writer",
       path("pipe"),
       {},
       3,
       "pipe: it is a named pipe, not a document."},
      {"link to a named pipe", path("link-to-pipe"), {}, 3, "it is a named pipe, not a document."},
      {"device", "/dev/zero", {}, 3, "/dev/zero: it is a device, not a document."},
      {"folder", path("folder.json"), {}, 3, "it is a folder, not a document."},
      {"standard input", "-", path("valid.json"), 0, ""},
      {"endless standard input", "-", "/dev/zero", 1,
       "cannot decode standard input: <root>: data corrupted: the document is larger than "
       "1048576 bytes."},
  };
  for (const auto& test : cases) {
    const auto output = folder.path() / "out";
    // Clearing the output first stops one case's PNG from passing the next case's check.
    std::filesystem::remove_all(output);
    const ToolRun run = runTool({"--presentation", "minimal", "--out",
                                 QString::fromStdString(output.string()), test.document},
                                test.input);
    EXPECT_EQ(run.status, test.status) << test.name << "\n" << run.err;
    EXPECT_NE(run.err.find(test.error), std::string::npos) << test.name << "\n" << run.err;
    // A PNG exists exactly when the case succeeds.
    EXPECT_EQ(std::filesystem::exists(output / "minimal.png"), test.status == 0) << test.name;
  }
}

TEST(ActivityTool, TreePrintsThePresentationsAsJson) {
  const tavrin::testing::TemporaryDirectory folder;
  // 2 of 5 keeps the count in its pair form.
  const auto input = folder.writeFile("a.json", document("download", 2, 5, 0, false));
  const ToolRun run = runTool({"--tree", QString::fromStdString(input.string())});
  ASSERT_EQ(run.status, 0) << run.err;
  // The JSON holds a lock-screen object and a dynamic-island object holding the island's
  // presentations.
  const QJsonObject tree = QJsonDocument::fromJson(QByteArray::fromStdString(run.out)).object();
  EXPECT_EQ(tree["lock-screen"].toObject()["role"].toString(), "MOXELongOperationBanner");
  const QJsonObject island = tree["dynamic-island"].toObject();
  EXPECT_EQ(island["minimal"].toObject()["role"].toString(), "MOXELongOperationRing");
  EXPECT_EQ(island["compact-leading"].toObject()["symbol"].toString(), "arrow.down.circle");
  // key is the untranslated format, and reading is its filled-in text.
  EXPECT_EQ(island["compact-trailing"].toObject()["key"].toString(), "%lld/%lld");
  EXPECT_EQ(island["compact-trailing"].toObject()["reading"].toString(), "2/5");
  // The four regions are leading, trailing, centre and bottom.
  EXPECT_EQ(island["expanded"].toArray().size(), 4);
}

TEST(ActivityTool, SelectsOnePresentation) {
  const tavrin::testing::TemporaryDirectory folder;
  const auto input = folder.writeFile("a.json", document("action", 2, 5, 0, false));
  const auto output = folder.path() / "one";
  const ToolRun run =
      runTool({"--presentation", "compact-trailing", "--out",
               QString::fromStdString(output.string()), QString::fromStdString(input.string())});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> files;
  // The folder must hold exactly one file.
  for (const auto& entry : std::filesystem::directory_iterator(output)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"compact-trailing.png"});
}

TEST(ActivityTool, StringTableBesideTheExecutableTranslatesTheCount) {
  const tavrin::testing::TemporaryDirectory folder;
  const auto input = folder.writeFile("a.json", document("save", 12, 40, 0, false));
  // Draws the compact count with the given tool at scale 1 and returns the PNG's width in pixels.
  const auto width = [&](const std::filesystem::path& tool) {
    const auto output = folder.path() / "out";
    std::filesystem::remove_all(output);
    QProcess process;
    process.start(
        QString::fromStdString(tool.string()),
        {"--presentation", "compact-trailing", "--scale", "1", "--out",
         QString::fromStdString(output.string()), QString::fromStdString(input.string())});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 0);
    return QImage(QString::fromStdString((output / "compact-trailing.png").string())).width();
  };
  // A copy of the bundle whose table reads the pair as a longer text.
  const auto bundle = folder.path() / "Translated.appex";
  std::filesystem::create_directories(bundle);
  // The copied executable reads the table next to itself in its own bundle folder.
  std::filesystem::copy_file(executable, bundle / "TavrinActivities");
  // 12 of 40 needs more width than 12/40, so the translated image is more than 10 pixels wider.
  folder.writeFile("Translated.appex/Localizable.json", R"({"%lld/%lld": "%lld of %lld"})");
  EXPECT_GT(width(bundle / "TavrinActivities"), width(executable) + 10);
}

TEST(ActivityTool, UsageErrors) {
  const tavrin::testing::TemporaryDirectory folder;
  const QString input =
      QString::fromStdString(folder.writeFile("a.json", document("save", 1, 2, 0, false)).string());
  const QString output = QString::fromStdString((folder.path() / "out").string());
  // Every case is a usage error, exiting with 2 before any output folder is made.
  const std::pair<const char*, QStringList> cases[] = {
      {"nothing", {}},
      {"no output folder", {input}},
      {"unknown presentation", {"--presentation", "island", "--out", output, input}},
      {"scale zero", {"--scale", "0", "--out", output, input}},
      {"scale not a number", {"--scale", "two", "--out", output, input}},
      {"unknown option", {"--colour", "--out", output, input}},
      {"two documents", {"--out", output, input, input}},
  };
  for (const auto& [name, arguments] : cases) {
    EXPECT_EQ(runTool(arguments).status, 2) << name;
  }
  // None of the cases created the output folder.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "out"));
  const ToolRun missing =
      runTool({"--out", output, QString::fromStdString((folder.path() / "none.json").string())});
  // A document path that does not exist exits with 3, the status for things that are not
  // documents.
  EXPECT_EQ(missing.status, 3);
}

}  // namespace
