// The agent's figures in the Prometheus text format (version 0.0.4).
#pragma once

#include <string>

#include "agent.h"

namespace serve {

std::string MetricsText(const AgentSnapshot& snapshot);

} // namespace serve
