#pragma once
// The band of a health reading, in rising severity. Shared by the health score and the agent scan.

#include "platform/json.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

enum class HealthBand { Healthy, Moderate, Critical };

// "healthy", "moderate" or "critical".
const char* health_band_text(HealthBand b);
// Exactly one of the three texts, letter case included; nullopt for anything else.
std::optional<HealthBand> parse_health_band(std::string_view text);

inline Json to_json(HealthBand b) { return health_band_text(b); }
// "" or the reader's message; null, numbers and other texts fail.
std::string read_value(const Json& j, HealthBand& out);

}  // namespace velmo
