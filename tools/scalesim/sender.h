// scalesim's sender mode: a scale that sends registers to a receiving host.
#pragma once

#include <string>

#include "scale_options.h"

namespace scalesim {

// Connects (trying again while the host is not listening yet, up to waitSeconds), sends the
// registers, then ends the link as asked. Returns 0 when every register went out (and, with
// ack, every one was acknowledged), 1 otherwise, with the reason in *error.
int RunSender(const SenderOptions& options, std::string* error);

} // namespace scalesim
