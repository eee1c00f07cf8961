/*
 * A process-wide map from class name to factory, guarded by a mutex, so classes may be registered
 * and made from any thread. Registering a name again replaces its factory.
 */
#include "platform/extension/principal.hpp"

#include <map>
#include <mutex>

namespace tavrin::extension {
namespace {

struct Registry {
  std::mutex mutex;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, PrincipalFactory, std::less<>> factories;
};

Registry& registry() {
  // Being a function-local static, the registry is built on first use, even from another file's
  // start-up code.
  static Registry instance;
  return instance;
}

}  // namespace

void registerPrincipalClass(std::string className, PrincipalFactory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.factories.insert_or_assign(std::move(className), std::move(factory));
}

std::shared_ptr<PrincipalObject> makePrincipalObject(std::string_view className) {
  PrincipalFactory factory;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto found = r.factories.find(className);
    if (found == r.factories.end()) return nullptr;
    // The factory is copied out and called after the lock is released, so a factory that itself
    // registers classes cannot deadlock.
    factory = found->second;
  }
  return factory();
}

}  // namespace tavrin::extension
