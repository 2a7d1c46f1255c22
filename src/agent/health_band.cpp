/*
 * Converts health bands to and from their lower-case words and reads them from JSON; printing,
 * parsing and the error message must keep the same set of words.
 */
#include "agent/health_band.h"

#include "platform/json_read.h"

#include <fmt/format.h>

namespace velmo {

const char* health_band_text(HealthBand b) {
  switch (b) {
    case HealthBand::Healthy: return "healthy";
    case HealthBand::Moderate: return "moderate";
    case HealthBand::Critical: return "critical";
  }
  // Reached only for a value outside the three enumerators.
  return "healthy";
}

std::optional<HealthBand> parse_health_band(std::string_view t) {
  if (t == "healthy") return HealthBand::Healthy;
  if (t == "moderate") return HealthBand::Moderate;
  if (t == "critical") return HealthBand::Critical;
  return std::nullopt;
}

// Returns an empty string on success and a message otherwise, leaving out unchanged on failure.
std::string read_value(const Json& j, HealthBand& out) {
  if (!j.is_string()) return json_read::type_error(j, "enum HealthBand");
  auto b = parse_health_band(j.get_ref<const std::string&>());
  if (!b)
    return fmt::format("unknown variant `{}`, expected one of `healthy`, `moderate`, `critical`",
                       j.get_ref<const std::string&>());
  out = *b;
  return {};
}

}  // namespace velmo
