#pragma once

// Installs the file pipeline (filter -> line format -> writer) as the destination of every
// log event, and sets the libraries' ceiling (common/log.h) to what its filter lets through.

#include <memory>

#include "common/log.h"
#include "main/log_filter.h"
#include "main/log_writer.h"

namespace helper::logging {

void install_pipeline(LogFilter filter, std::shared_ptr<LogWriter> writer);

}  // namespace helper::logging
