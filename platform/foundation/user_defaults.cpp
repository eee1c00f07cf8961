#include "platform/foundation/user_defaults.hpp"

#include <QSettings>
#include <QString>
#include <cstdlib>

#include "platform/foundation/bundle.hpp"

namespace tavrin::foundation {
namespace {

std::filesystem::path configHome() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".config";
}

QString qtKey(std::string_view key) {
  // Keys live in the INI file's general section; QSettings escapes what it must.
  return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

UserDefaults UserDefaults::standard() {
  std::string domain = "tavrin";
  if (const auto bundle = Bundle::main()) {
    if (auto identifier = bundle->objectForInfoDictionaryKey("CFBundleIdentifier")) {
      if (const std::string* text = identifier->text(); text != nullptr && !text->empty() &&
                                                         text->find('/') == std::string::npos) {
        domain = *text;
      }
    }
  }
  return UserDefaults(configHome() / "tavrin" / (domain + ".ini"));
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  const QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  const QVariant value = settings.value(qtKey(key));
  if (!value.isValid() || value.typeId() != QMetaType::QString) return std::nullopt;
  return value.toString().toStdString();
}

void UserDefaults::setString(std::string_view key, const std::string& value) const {
  QSettings settings(QString::fromStdString(file_.string()), QSettings::IniFormat);
  settings.setValue(qtKey(key), QString::fromStdString(value));
  settings.sync();
}

}  // namespace tavrin::foundation
