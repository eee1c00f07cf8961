#include "platform/foundation/user_defaults.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "platform/foundation/bundle.hpp"
#include "platform/foundation/files.hpp"
#include "platform/log/printable.hpp"

namespace tavrin::foundation {
namespace {

// Settings files are a few lines; anything much larger is not one of ours.
constexpr off_t largestSettingsFile = 1 << 20;

std::optional<std::filesystem::path> configHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  // Without a home there is no place for settings: never the file system's root.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".config";
  }
  return std::nullopt;
}

QString qtKey(std::string_view key) {
  // Keys live in the INI file's general section; QSettings escapes what it must.
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

void notStored(const std::filesystem::path& file, const std::string& why) {
  log::printLine("settings not stored in " + file.string() + ": " + why);
}

// The bytes of the settings file, following links; nothing when it is absent, unreadable, too
// large or not a regular file. The type is checked before opening (a device may act on open) and
// again on the open file, which is opened without blocking (a FIFO would wait for a writer).
std::optional<std::string> readRegularFile(const std::filesystem::path& file) {
  struct stat status {};
  if (file.empty() || ::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > largestSettingsFile) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > static_cast<std::size_t>(largestSettingsFile)) return std::nullopt;
  }
}

// Runs `use` on QSettings over a private copy of `bytes` and gives back the copy's bytes after;
// QSettings never touches the real file, whatever it is.
std::optional<std::string> withSettings(const std::string& bytes, const std::function<void(QSettings&)>& use) {
  const QTemporaryDir folder;
  if (!folder.isValid()) return std::nullopt;
  const std::filesystem::path copy = std::filesystem::path(folder.path().toStdString()) / "settings.ini";
  {
    std::ofstream out(copy, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::nullopt;
  }
  {
    QSettings settings(QString::fromStdString(copy.string()), QSettings::IniFormat);
    use(settings);
    settings.sync();
    if (settings.status() != QSettings::NoError) return std::nullopt;
  }
  std::ifstream in(copy, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a store goes: the file itself, or the regular file a link leads to; an error text when
// it is anything else.
struct StoreTarget {
  std::filesystem::path path;
  bool exists = false;
  mode_t mode = 0600;
  std::string problem;
};

StoreTarget storeTarget(const std::filesystem::path& file) {
  struct stat status {};
  if (::lstat(file.c_str(), &status) != 0) {
    if (errno == ENOENT) return {file, false, 0600, {}};
    return {file, false, 0, std::strerror(errno) + std::string(".")};
  }
  std::filesystem::path target = file;
  if (S_ISLNK(status.st_mode)) {
    std::error_code error;
    target = std::filesystem::canonical(file, error);
    if (error || ::lstat(target.c_str(), &status) != 0) {
      return {file, false, 0, "it is a link that leads nowhere."};
    }
  }
  if (!S_ISREG(status.st_mode)) return {file, false, 0, "it is not a regular file; it is left alone."};
  return {target, true, static_cast<mode_t>(status.st_mode & 07777), {}};
}

// Puts `bytes` in place of the file through a temporary beside it. What is at the name just before
// the swap must still be a regular file, or nothing. Gives why it failed, or nothing.
std::string replaceAtomically(const std::filesystem::path& target, const std::string& bytes, mode_t mode) {
  const FileDescriptor folder = openFolder(target.parent_path());
  if (folder.get() < 0) return std::strerror(errno) + std::string(".");
  const std::string name = target.filename().string();
  Replacement replacement;
  replacement.mode = mode;
  replacement.beforeSwap = [&] {
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(status.st_mode))
      throw std::runtime_error("it is not a regular file; it is left alone.");
  };
  try {
    replaceInFolder(folder.get(), name,
                    {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, target, replacement);
  } catch (const Error& error) {
    return error.localizedDescription();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

}  // namespace

UserDefaults UserDefaults::standard() {
  const std::optional<std::filesystem::path> home = configHome();
  if (!home) return UserDefaults({});
  std::string domain = "tavrin";
  if (const auto bundle = Bundle::main()) {
    if (auto identifier = bundle->objectForInfoDictionaryKey("CFBundleIdentifier")) {
      if (const std::string* text = identifier->text(); text != nullptr && !text->empty() &&
                                                         text->find('/') == std::string::npos) {
        domain = *text;
      }
    }
  }
  return UserDefaults(*home / "tavrin" / (domain + ".ini"));
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  const std::optional<std::string> bytes = readRegularFile(file_);
  if (!bytes) return std::nullopt;
  std::optional<std::string> found;
  (void)withSettings(*bytes, [&](QSettings& settings) {
    const QVariant value = settings.value(qtKey(key));
    if (value.isValid() && value.typeId() == QMetaType::QString) found = value.toString().toStdString();
  });
  return found;
}

bool UserDefaults::setString(std::string_view key, const std::string& value) const {
  if (file_.empty()) {
    log::printLine("settings not stored: neither XDG_CONFIG_HOME nor HOME names a folder.");
    return false;
  }
  const StoreTarget target = storeTarget(file_);
  if (!target.problem.empty()) {
    notStored(file_, target.problem);
    return false;
  }
  std::optional<std::string> bytes = std::string();
  if (target.exists) {
    bytes = readRegularFile(target.path);
    if (!bytes) {
      notStored(file_, "it cannot be read.");
      return false;
    }
  } else {
    std::error_code error;
    std::filesystem::create_directories(target.path.parent_path(), error);
    if (error) {
      notStored(file_, error.message() + ".");
      return false;
    }
  }
  bytes = withSettings(*bytes, [&](QSettings& settings) {
    settings.setValue(qtKey(key), QString::fromStdString(value));
  });
  if (!bytes) {
    notStored(file_, "the new settings could not be made in a temporary folder.");
    return false;
  }
  if (const std::string failure = replaceAtomically(target.path, *bytes, target.mode); !failure.empty()) {
    notStored(file_, failure);
    return false;
  }
  return true;
}

}  // namespace tavrin::foundation
