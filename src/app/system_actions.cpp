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

}  // namespace detail

Result<void> restart_system() {
  auto run = run_process({"systemctl", "reboot"});
  if (!run) return make_error(fmt::format("Failed to invoke systemctl: {}", run.error()));
  const ProcessOutput& out = run.value();
  if (out.timed_out) return make_error("systemctl reboot did not finish within 10 s and was stopped");
  if (!out.success()) return make_error(detail::trimmed_error_text(out.err));
  return {};
}

}  // namespace velmo::system_actions
