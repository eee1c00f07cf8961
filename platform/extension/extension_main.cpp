#include "platform/extension/extension_main.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dispatch/dispatch.hpp"
#include "platform/extension/item_provider.hpp"
#include "platform/extension/principal.hpp"
#include "platform/log/printable.hpp"
#include "platform/ui/ui.hpp"

namespace tavrin::extension {
namespace {

std::string principalClassName(const foundation::Bundle& bundle) {
  if (auto extension = bundle.objectForInfoDictionaryKey("NSExtension")) {
    if (const auto* dictionary = extension->dictionary()) {
      if (auto found = dictionary->find("NSExtensionPrincipalClass"); found != dictionary->end()) {
        if (const std::string* name = found->second.text()) return *name;
      }
    }
  }
  if (auto principal = bundle.objectForInfoDictionaryKey("NSPrincipalClass")) {
    if (const std::string* name = principal->text()) return *name;
  }
  return {};
}

std::string bundleName(const foundation::Bundle& bundle) {
  return bundle.bundlePath().filename().replace_extension().string();
}

}  // namespace

int exitStatusFor(const Ending& ending, const ExtensionOptions& options) {
  if (ending.completed) return exit_status::completed;
  if (!ending.error) return exit_status::otherError;
  const foundation::Error& error = *ending.error;
  if (error.domain() == options.requestErrorDomain && error.code() >= 1 && error.code() <= 3) {
    return static_cast<int>(error.code());
  }
  if (error.domain() == foundation::cocoaErrorDomain &&
      error.code() == foundation::cocoa::userCancelled) {
    return exit_status::userCancelled;
  }
  return exit_status::otherError;
}

std::vector<std::any> inputItemsForArguments(const std::vector<std::string>& arguments) {
  ExtensionItem item;
  auto first = arguments.begin();
  if (first != arguments.end() && *first == "--") ++first;
  for (auto argument = first; argument != arguments.end(); ++argument) {
    item.attachments.push_back(ItemProvider::forArgument(*argument));
  }
  return {std::any(std::move(item))};
}

int runRequest(std::shared_ptr<const foundation::Bundle> bundle,
               const std::vector<std::string>& arguments, const ExtensionOptions& options) {
  const std::string name = bundleName(*bundle);
  foundation::Bundle::setMain(bundle);
  const std::string className = principalClassName(*bundle);
  if (className.empty()) {
    log::printLine(name + ": Info.plist names no principal class (NSExtensionPrincipalClass).");
    return exit_status::configuration;
  }
  std::shared_ptr<PrincipalObject> principal = makePrincipalObject(className);
  if (!principal) {
    log::printLine(name + ": no principal class is registered as \"" + className + "\".");
    return exit_status::configuration;
  }

  // The ending is written by whichever thread ends the request and read here after the loop;
  // the queued quit orders the two.
  auto ending = std::make_shared<Ending>();
  QEventLoop loop;
  auto context = std::make_shared<Context>(
      inputItemsForArguments(arguments), [ending, &loop](const Ending& result) {
        *ending = result;
        dispatch::mainAsync([&loop] { loop.quit(); });
      });
  dispatch::mainAsync([principal, context] { principal->beginRequest(context); });
  loop.exec();
  principal.reset();

  const int status = exitStatusFor(*ending, options);
  if (!ending->completed && ending->error) {
    const foundation::Error& error = *ending->error;
    // One line, whatever the description holds: a file name cannot add lines or move the cursor.
    log::printLine(name + ": " + error.localizedDescription() + " (" + error.domain() + " error " +
                   std::to_string(error.code()) + ")");
  }
  return status;
}

namespace {

// The widgets application and gui backend from the gui module beside the executable; null, with
// a line on stderr, when the module cannot be loaded.
std::unique_ptr<QCoreApplication> startGui(const std::filesystem::path& folder, int& argc, char** argv) {
  const std::filesystem::path module = folder / "libtavrin_gui.so";
  void* library = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  const auto start = library != nullptr
                         ? reinterpret_cast<QCoreApplication* (*)(int*, char**)>(::dlsym(library, "tavrinStartGui"))
                         : nullptr;
  if (start == nullptr) {
    const char* reason = ::dlerror();
    log::printLine("extension: cannot load the windowing module " + module.string() + " (" +
                   (reason != nullptr ? reason : "no entry") + "); alerts go to the terminal.");
    return nullptr;
  }
  // The module stays loaded: its code runs until the process ends.
  return std::unique_ptr<QCoreApplication>(start(&argc, argv));
}

}  // namespace

void protectStandardStreams() {
  // A standard descriptor the caller closed would go to the next file opened (an image, the
  // event loop's wake-up descriptor), and lines meant for stderr would land there.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  // A reader of stderr that went away turns writes into EPIPE failures instead of ending the batch.
  std::signal(SIGPIPE, SIG_IGN);
}

int extensionMain(int argc, char** argv, const ExtensionOptions& options) {
  protectStandardStreams();
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    log::printLine("extension: cannot find the running executable: " + error.message());
    return exit_status::configuration;
  }
  std::shared_ptr<const foundation::Bundle> bundle;
  try {
    bundle = foundation::Bundle::load(executable.parent_path());
  } catch (const foundation::Error& failure) {
    log::printLine(executable.filename().string() + ": " + failure.localizedDescription());
    return exit_status::configuration;
  }

  // Qt takes options such as -style out of the argument list; the files are copied first and
  // Qt sees only the program name.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};

  const char* forced = std::getenv("TAVRIN_UI");
  const std::string_view choice = forced != nullptr ? forced : "";
  const bool gui = choice == "gui" || (choice != "terminal" && ui::displayAvailable());
  std::unique_ptr<QCoreApplication> application;
  if (gui) application = startGui(executable.parent_path(), qtArgc, qtArgv);
  if (!application) {
    application = std::make_unique<QCoreApplication>(qtArgc, qtArgv);
    ui::setBackend(ui::makeTerminalBackend());
  }
  return runRequest(bundle, arguments, options);
}

}  // namespace tavrin::extension
