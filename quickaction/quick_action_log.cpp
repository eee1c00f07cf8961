/*
 * Gives the process its single Quick Action logger, created on first use.
 */
#include "quickaction/quick_action_log.hpp"

#include <string>

#include "platform/dispatch/dispatch.hpp"
#include "quickaction/quick_action_error.hpp"

namespace tavrin::quickaction {

const log::Logger& quickActionLog() {
  static dispatch::OnceFlag flag;
  // Created once under the flag and never freed, so the returned reference stays valid for the
  // whole process.
  static const log::Logger* logger = nullptr;
  dispatch::once(flag, [] {
    logger = new log::Logger(std::string(quickActionErrorDomain()), "QuickAction");
  });
  return *logger;
}

}  // namespace tavrin::quickaction
