/*
 * Turns decoded activity presentations into PNG images or a JSON tree, and runs this as a
 * command-line tool. runWidgetCommandLine parses options, reads the document from a file or
 * standard input, hands it to the caller's present function to decode, and prints the tree when
 * asked. For images it then ensures a QGuiApplication exists, loads translations from beside the
 * executable, and renders each chosen presentation into the output folder. Each render function
 * measures content with the Renderer, sizes a canvas at the scale, paints the banner or island
 * shape, then draws the content into computed rectangles.
 */
#include "platform/widgets/activity.hpp"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/widgets/document_file.hpp"
#include "platform/widgets/renderer.hpp"
#include "platform/widgets/symbols.hpp"
#include "platform/widgets/view_json.hpp"

namespace tavrin::widgets {
namespace {

// Indexed by the integer value of Presentation, so this order must match the enum; the names
// double as --presentation values and output file names.
constexpr std::string_view presentationNames[] = {"lock-screen", "expanded", "compact-leading",
                                                  "compact-trailing", "minimal"};

// Joins the content of every expanded region at one position, in declaration order, so several
// regions at the same position are drawn together as one list; priority plays no part here.
std::vector<View> regionContent(const DynamicIsland& island, RegionPosition position) {
  std::vector<View> views;
  for (const auto& region : island.expanded) {
    if (region.position == position) {
      views.insert(views.end(), region.content.begin(), region.content.end());
    }
  }
  return views;
}

// The island's black shape with its keyline, the shape given as a rounded rectangle.
void paintIsland(QPainter& painter, const QRectF& bounds, double radius,
                 const std::optional<Color>& keyline) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  painter.drawRoundedRect(bounds, radius, radius);
  if (keyline) {
    // A stroke straddles its path, so insetting by half the line width keeps the whole keyline
    // inside bounds, and shrinking the radius by the same half keeps its curves concentric with
    // the fill; a keyline width of 2 insets by 1 on each side.
    const double half = islandKeylineWidth / 2;
    painter.setPen(QPen(toQColor(*keyline), islandKeylineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(bounds.adjusted(half, half, -half, -half), radius - half,
                            radius - half);
  }
  painter.restore();
}

QImage renderLockScreen(const View& banner, double scale, const Renderer& renderer) {
  // The banner always takes the fixed banner width; only its height follows the content fitted to
  // that width, rounded up to a whole number.
  const QSizeF content = renderer.sizeThatFits(banner, bannerWidth);
  const QSizeF size(bannerWidth, std::ceil(content.height()));
  QImage image = Renderer::canvas(size, scale);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(
      toQColor(banner.modifiers.activityBackgroundTint.value_or(defaultBannerBackground)));
  painter.drawRoundedRect(QRectF(QPointF(0, 0), size), bannerCornerRadius, bannerCornerRadius);
  renderer.draw(painter, banner, QRectF(QPointF(0, 0), size));
  return image;
}

QImage renderExpanded(const DynamicIsland& island, double scale, const Renderer& renderer) {
  const std::vector<View> leading = regionContent(island, RegionPosition::leading);
  const std::vector<View> trailing = regionContent(island, RegionPosition::trailing);
  const std::vector<View> center = regionContent(island, RegionPosition::center);
  const std::vector<View> bottom = regionContent(island, RegionPosition::bottom);

  // Leading and trailing are measured unconstrained, then capped at a third of the inner width
  // each; the centre gets what remains between them. For a width of 400 and insets of 20, inner is
  // 360, each side is at most 120, and a 100 wide leading part puts the centre's left edge at 20 +
  // 100 + the gap.
  const double inner = islandExpandedWidth - 2 * islandExpandedHorizontalInset;
  const QSizeF leadingSize = renderer.sizeThatFits(leading, unboundedWidth);
  const QSizeF trailingSize = renderer.sizeThatFits(trailing, unboundedWidth);
  const double leadingWidth = std::min(leadingSize.width(), inner / 3);
  const double trailingWidth = std::min(trailingSize.width(), inner / 3);
  // The gap is added only beside a side region that has width, so an empty side lets the centre
  // reach the inset.
  const double centerLeft =
      islandExpandedHorizontalInset + leadingWidth + (leadingWidth > 0 ? islandRegionGap : 0);
  const double centerRight = islandExpandedWidth - islandExpandedHorizontalInset - trailingWidth -
                             (trailingWidth > 0 ? islandRegionGap : 0);
  // Clamped so that sides wider than the room left give the centre zero width rather than a
  // negative one.
  const double centerWidth = std::max(0.0, centerRight - centerLeft);
  const QSizeF centerSize = renderer.sizeThatFits(center, centerWidth);
  const QSizeF bottomSize = renderer.sizeThatFits(bottom, inner);
  const double rowHeight =
      std::max({leadingSize.height(), trailingSize.height(), centerSize.height()});
  // Top inset, the tallest of the three row parts, then the bottom region and its gap only when it
  // has height, then the bottom inset, rounded up.
  const double height =
      std::ceil(islandExpandedTopInset + rowHeight +
                (bottomSize.height() > 0 ? islandRegionGap + bottomSize.height() : 0) +
                islandExpandedBottomInset);

  const QSizeF size(islandExpandedWidth, height);
  QImage image = Renderer::canvas(size, scale);
  QPainter painter(&image);
  paintIsland(painter, QRectF(QPointF(0, 0), size), islandExpandedCornerRadius, island.keylineTint);
  const double top = islandExpandedTopInset;
  const auto middle = [&](double partHeight) { return top + (rowHeight - partHeight) / 2; };
  renderer.draw(painter, leading,
                QRectF(islandExpandedHorizontalInset, middle(leadingSize.height()), leadingWidth,
                       leadingSize.height()),
                HorizontalAlignment::leading);
  // Anchored to the right inset, so narrower trailing content still sits flush right.
  renderer.draw(painter, trailing,
                QRectF(islandExpandedWidth - islandExpandedHorizontalInset - trailingWidth,
                       middle(trailingSize.height()), trailingWidth, trailingSize.height()),
                HorizontalAlignment::trailing);
  renderer.draw(painter, center,
                QRectF(centerLeft, middle(centerSize.height()), centerWidth, centerSize.height()),
                HorizontalAlignment::center);
  renderer.draw(painter, bottom,
                QRectF(islandExpandedHorizontalInset, top + rowHeight + islandRegionGap, inner,
                       bottomSize.height()),
                HorizontalAlignment::leading);
  return image;
}

QImage renderCompact(const View& content, const std::optional<Color>& keyline, double scale,
                     const Renderer& renderer) {
  const QSizeF ideal = renderer.sizeThatFits(content, unboundedWidth);
  // The capsule fits its content plus both insets, held between the minimum and maximum widths:
  // content 30.2 wide gives 31 plus twice the inset, if that lies within the limits.
  const double width = std::clamp(std::ceil(ideal.width()) + 2 * islandCompactInset,
                                  islandCompactMinimumWidth, islandCompactMaximumWidth);
  const QSizeF size(width, islandCompactHeight);
  QImage image = Renderer::canvas(size, scale);
  QPainter painter(&image);
  paintIsland(painter, QRectF(QPointF(0, 0), size), islandCompactHeight / 2, keyline);
  const double available = width - 2 * islandCompactInset;
  // Refitted to the width left inside the insets, since clamping to the maximum can leave less
  // room than the ideal width; the result is centred both ways.
  const QSizeF fitted = renderer.sizeThatFits(content, available);
  renderer.draw(painter, content,
                QRectF((width - std::min(fitted.width(), available)) / 2,
                       (islandCompactHeight - fitted.height()) / 2,
                       std::min(fitted.width(), available), fitted.height()));
  return image;
}

QImage renderMinimal(const View& content, const std::optional<Color>& keyline, double scale,
                     const Renderer& renderer) {
  const QSizeF size(islandMinimalSide, islandMinimalSide);
  QImage image = Renderer::canvas(size, scale);
  QPainter painter(&image);
  paintIsland(painter, QRectF(QPointF(0, 0), size), islandMinimalSide / 2, keyline);
  const QSizeF fitted = renderer.sizeThatFits(content, islandMinimalSide);
  renderer.draw(painter, content,
                QRectF((islandMinimalSide - fitted.width()) / 2,
                       (islandMinimalSide - fitted.height()) / 2, fitted.width(), fitted.height()));
  return image;
}

nlohmann::ordered_json regionsJson(const DynamicIsland& island) {
  // Indexed by the integer value of RegionPosition, so this order must match that enum.
  static const char* const positions[] = {"leading", "trailing", "center", "bottom"};
  auto regions = nlohmann::ordered_json::array();
  for (const auto& region : island.expanded) {
    auto content = nlohmann::ordered_json::array();
    for (const View& view : region.content) content.push_back(detail::viewJson(view));
    regions.push_back({{"position", positions[static_cast<int>(region.position)]},
                       {"priority", region.priority},
                       {"content", std::move(content)}});
  }
  return regions;
}

constexpr const char* usage =
    "usage: %s [--presentation lock-screen|expanded|compact-leading|compact-trailing|minimal|all]"
    " [--scale N] [--tree] --out DIR DOCUMENT.json|-\n";

void printUsage(const char* program) {
  std::fprintf(stderr, usage, program);
}

}  // namespace

std::string_view presentationName(Presentation presentation) {
  return presentationNames[static_cast<int>(presentation)];
}

std::optional<Presentation> presentationNamed(std::string_view name) {
  // Exact, case-sensitive match against the names above; nullopt for any other name.
  for (const Presentation presentation : allPresentations) {
    if (presentationName(presentation) == name) return presentation;
  }
  return std::nullopt;
}

QImage renderPresentation(const ActivityPresentations& presentations, Presentation which,
                          double scale, const StringTable& strings) {
  const Renderer renderer(strings);
  const DynamicIsland& island = presentations.dynamicIsland;
  switch (which) {
    case Presentation::lockScreen:
      return renderLockScreen(presentations.lockScreen, scale, renderer);
    case Presentation::expanded:
      return renderExpanded(island, scale, renderer);
    case Presentation::compactLeading:
      return renderCompact(island.compactLeading, island.keylineTint, scale, renderer);
    case Presentation::compactTrailing:
      return renderCompact(island.compactTrailing, island.keylineTint, scale, renderer);
    case Presentation::minimal:
      return renderMinimal(island.minimal, island.keylineTint, scale, renderer);
  }
  // Reached only for a value outside the enum; the result is a null image.
  return {};
}

std::string presentationsJson(const ActivityPresentations& presentations, int indent) {
  const DynamicIsland& island = presentations.dynamicIsland;
  // ordered_json keeps insertion order, so the keys print in the order they are set here.
  nlohmann::ordered_json json;
  json["lock-screen"] = detail::viewJson(presentations.lockScreen);
  nlohmann::ordered_json dynamicIsland;
  dynamicIsland["expanded"] = regionsJson(island);
  dynamicIsland["compact-leading"] = detail::viewJson(island.compactLeading);
  dynamicIsland["compact-trailing"] = detail::viewJson(island.compactTrailing);
  dynamicIsland["minimal"] = detail::viewJson(island.minimal);
  // An absent keyline is written as null rather than left out, so the key is always present.
  dynamicIsland["keylineTint"] =
      island.keylineTint ? detail::colorJson(*island.keylineTint) : nlohmann::ordered_json(nullptr);
  json["dynamic-island"] = std::move(dynamicIsland);
  // Invalid UTF-8 in any string is replaced instead of making dump throw.
  return json.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

int runWidgetCommandLine(int argc, char** argv,
                         const std::function<ActivityPresentations(std::string_view)>& present) {
  // argv may be empty, so messages fall back to a fixed program name.
  const char* program = argc > 0 ? argv[0] : "widget";
  std::vector<Presentation> wanted(std::begin(allPresentations), std::end(allPresentations));
  double scale = 2;
  bool tree = false;
  std::optional<std::filesystem::path> outputFolder;
  std::optional<std::filesystem::path> documentPath;

  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    // Consumes the option's argument by advancing index, so the main loop skips it; nullopt when
    // the option is the last argument.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (index + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++index]);
    };
    if (argument == "--presentation") {
      const auto name = value();
      if (!name) return printUsage(program), 2;
      // Each --presentation replaces the earlier choice rather than adding to it; all restores the
      // full list.
      if (*name == "all") {
        wanted.assign(std::begin(allPresentations), std::end(allPresentations));
      } else if (const auto presentation = presentationNamed(*name)) {
        wanted = {*presentation};
      } else {
        std::fprintf(stderr, "%s: unknown presentation \"%.*s\"\n", program,
                     static_cast<int>(name->size()), name->data());
        return 2;
      }
    } else if (argument == "--scale") {
      const auto text = value();
      char* end = nullptr;
      const std::string number(text.value_or(""));
      const double parsed = std::strtod(number.c_str(), &end);
      // strtod must consume the whole text, and !(parsed > 0) also rejects NaN: "2x" fails at the
      // x, "0" fails the range, and only values in (0, 16] pass.
      if (!text || number.empty() || *end != '\0' || !(parsed > 0) || parsed > 16) {
        std::fprintf(stderr, "%s: --scale wants a number above 0 and at most 16\n", program);
        return 2;
      }
      scale = parsed;
    } else if (argument == "--tree") {
      tree = true;
    } else if (argument == "--out") {
      const auto folder = value();
      if (!folder) return printUsage(program), 2;
      outputFolder = std::filesystem::path(*folder);
    } else if (argument == "--help" || argument == "-h") {
      printUsage(program);
      return 0;
    } else if (argument.starts_with("--") && argument != "--") {
      std::fprintf(stderr, "%s: unknown option %s\n", program, argv[index]);
      printUsage(program);
      return 2;
    } else if (!documentPath) {
      // -- makes the next argument the document even when it starts with --; a trailing -- leaves
      // no document, which is caught below.
      if (argument == "--") {
        if (++index >= argc) break;
      }
      documentPath = std::filesystem::path(argv[index]);
    } else {
      printUsage(program);
      return 2;
    }
  }
  // A document is required, and so is at least one output: the image folder, the tree, or both.
  if (!documentPath || (!outputFolder && !tree)) {
    printUsage(program);
    return 2;
  }

  // "-" is standard input.
  const bool fromInput = *documentPath == "-";
  const std::string documentName = fromInput ? "standard input" : documentPath->string();
  ActivityPresentations presentations;
  // Read and decoding failures exit with their own codes, 3 and 1; any other exception from
  // present leaves this function.
  try {
    const std::string document =
        fromInput ? readDocumentFrom(STDIN_FILENO) : readDocumentFile(*documentPath);
    presentations = present(document);
  } catch (const DocumentReadError& error) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", program, documentName.c_str(), error.what());
    return 3;
  } catch (const DecodingError& error) {
    std::fprintf(stderr, "%s: cannot decode %s: %s\n", program, documentName.c_str(), error.what());
    return 1;
  }

  if (tree) {
    std::cout << presentationsJson(presentations) << '\n';
    // A tree-only run returns before any Qt set-up, so it needs no display or application.
    if (!outputFolder) return 0;
  }

  // Drawing needs a GUI application object for fonts and icons; without a display the
  // offscreen platform serves.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // A tool run without a session has no runtime folder, and needs none: keep Qt's notice about
  // it off standard error, where only the tool's own messages belong.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg &&
        message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) {
      return;
    }
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    // Fatal messages still abort after printing, as Qt does by default.
    if (type == QtFatalMsg) std::abort();
  });
  std::unique_ptr<QGuiApplication> application;
  // An application already made by the host is reused; otherwise one lives until this function
  // returns, with static argc and argv because QGuiApplication needs them to stay valid as long as
  // it exists.
  if (QCoreApplication::instance() == nullptr) {
    static int applicationArgc = 1;
    static char* applicationArgv[] = {const_cast<char*>(program), nullptr};
    application = std::make_unique<QGuiApplication>(applicationArgc, applicationArgv);
  }
  ensureIconTheme();

  // A Localizable.json beside the executable translates the localizable texts.
  StringTable strings;
  // When no table is obtained, the empty table stays in use.
  if (auto table = StringTable::fromJsonFile(
          std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) /
          "Localizable.json")) {
    strings = std::move(*table);
  }

  std::error_code error;
  // Creating a folder that already exists is not an error; the error_code overload turns other
  // failures into exit code 3 instead of an exception.
  std::filesystem::create_directories(*outputFolder, error);
  if (error) {
    std::fprintf(stderr, "%s: cannot create %s: %s\n", program, outputFolder->c_str(),
                 error.message().c_str());
    return 3;
  }
  // The first failed write stops the loop with code 3, leaving earlier images in place; each file
  // is named after its presentation, such as minimal.png.
  for (const Presentation presentation : wanted) {
    const QImage image = renderPresentation(presentations, presentation, scale, strings);
    const std::filesystem::path file =
        *outputFolder / (std::string(presentationName(presentation)) + ".png");
    if (!image.save(QString::fromStdString(file.string()), "PNG")) {
      std::fprintf(stderr, "%s: cannot write %s\n", program, file.c_str());
      return 3;
    }
  }
  return 0;
}

}  // namespace tavrin::widgets
