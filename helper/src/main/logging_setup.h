#pragma once

// Installs the file pipeline (filter -> line format -> writer) as the destination of every
// log event, and tells the libraries with a threshold of their own how verbose to be.

#include <memory>
#include <optional>

#include "common/log.h"
#include "main/log_filter.h"
#include "main/log_writer.h"

namespace helper::logging {

void install_pipeline(LogFilter filter, std::shared_ptr<LogWriter> writer);

// The most verbose level the installed filter lets through for any target (nothing: logging
// is off). Set by install_pipeline; libraries route their own diagnostics no further.
std::optional<Level> library_ceiling();

}  // namespace helper::logging
