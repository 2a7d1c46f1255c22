#pragma once
// The band of a health reading belongs to the health thresholds of the monitoring; the agent scan
// bands its system summary with it.

#include "monitor/health_thresholds.h"
