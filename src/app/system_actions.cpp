#include "app/system_actions.h"

#include "platform/json.h"
#include "platform/process.h"

#include <fmt/format.h>

namespace velmo::system_actions {

namespace detail {

std::string trimmed_error_text(std::string_view stderr_bytes) {
  std::string text = to_valid_utf8(stderr_bytes);
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

std::string limit_text(std::chrono::milliseconds limit) {
  using namespace std::chrono;
  if (limit >= minutes(1) && limit % minutes(1) == milliseconds(0)) {
    const auto n = duration_cast<minutes>(limit).count();
    return fmt::format("{} minute{}", n, n == 1 ? "" : "s");
  }
  if (limit % seconds(1) == milliseconds(0)) return fmt::format("{} s", duration_cast<seconds>(limit).count());
  return fmt::format("{} ms", limit.count());
}

Result<void> restart_system_within(std::chrono::milliseconds limit) {
  ProcessOptions options;
  options.timeout = limit;
  auto run = run_process({"systemctl", "reboot"}, options);
  if (!run) return make_error(fmt::format("Failed to invoke systemctl: {}", run.error()));
  const ProcessOutput& out = run.value();
  if (out.timed_out)
    return make_error(fmt::format("systemctl reboot did not finish within {} and was stopped", limit_text(limit)));
  if (!out.success()) return make_error(detail::trimmed_error_text(out.err));
  return {};
}

}  // namespace detail

Result<void> restart_system() { return detail::restart_system_within(kRestartLimit); }

}  // namespace velmo::system_actions
