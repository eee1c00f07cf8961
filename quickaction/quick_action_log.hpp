// The Quick Action logger: one per process, subsystem = the Quick Action error domain, category
// "QuickAction"; shared by the batch, the conversion and the writer.
#pragma once

#include "platform/log/log.hpp"

namespace tavrin::quickaction {

const log::Logger& quickActionLog();

}  // namespace tavrin::quickaction
