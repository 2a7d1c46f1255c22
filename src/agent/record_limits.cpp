/*
 * Checks the sizes of texts and lists in the agent's records against fixed limits. Each
 * check_limits overload combines small helpers that return an empty string when the value fits and
 * otherwise a message naming the member by its path, such as files[3].name. The first message
 * found is the result, so a record with several oversized members reports one of them. Lists are
 * measured before their entries are visited.
 */
#include "agent/record_limits.h"

#include "agent/agent_state.h"

#include <fmt/format.h>

#include <string_view>

namespace velmo::agent {

namespace {

std::string text_over(std::string_view member, const std::string& text, std::size_t limit) {
  // The limit itself is still allowed, and the size counts bytes, so non-ASCII text reaches it
  // with fewer characters.
  if (text.size() <= limit) return {};
  return fmt::format("invalid length {} of `{}`, expected at most {} bytes", text.size(), member, limit);
}

template <class T>
std::string list_over(std::string_view member, const std::vector<T>& list, std::size_t limit) {
  if (list.size() <= limit) return {};
  return fmt::format("invalid length {} of `{}`, expected at most {} entries", list.size(), member, limit);
}

// The first message of `checks` that is not empty.
std::string first_of(std::initializer_list<std::string> checks) {
  for (const auto& c : checks)
    if (!c.empty()) return c;
  return {};
}

// Unlike first_of, this stops at the first entry that fails. The check receives the indexed path,
// such as startup[0], to build its message from.
template <class T, class F>
std::string each(std::string_view member, const std::vector<T>& list, F check) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (std::string e = check(fmt::format("{}[{}]", member, i), list[i]); !e.empty()) return e;
  return {};
}

// The prefix places the filter within its parent: the same oversized folder is reported as
// folders[2] for a filter alone and as file_filter.folders[2] inside the agent's state.
std::string filter_limits(const std::string& prefix, const AgentFileFilter& f) {
  const std::string member = prefix + "folders";
  if (auto e = list_over(member, f.folders, kFolderLimit); !e.empty()) return e;
  return each(member, f.folders,
              [](const std::string& m, const std::string& folder) { return text_over(m, folder, kPathTextLimit); });
}

}  // namespace

std::string check_limits(const AgentFileFilter& f) { return filter_limits("", f); }

std::string check_limits(const NotificationSettings& s) {
  return first_of({text_over("daily_summary.time", s.daily_summary.time, kShortTextLimit),
                   text_over("quiet_hours.start", s.quiet_hours.start, kShortTextLimit),
                   text_over("quiet_hours.end", s.quiet_hours.end, kShortTextLimit)});
}

std::string check_limits(const AgentState& s) {
  if (auto e = first_of({text_over("schedule", s.schedule, kShortTextLimit),
                         text_over("trust_files", s.trust_files, kShortTextLimit),
                         text_over("trust_startup", s.trust_startup, kShortTextLimit),
                         text_over("trust_processes", s.trust_processes, kShortTextLimit),
                         text_over("trust_system", s.trust_system, kShortTextLimit)});
      !e.empty())
    return e;
  return filter_limits("file_filter.", s.file_filter);
}

std::string check_limits(const AgentScanResult& r) {
  const std::size_t t = kCandidateTextLimit;
  // List lengths are settled in a separate step with an early return. Adding the entry checks to
  // this list would walk all entries of an oversized list before its length could be reported.
  if (auto e = first_of({text_over("scanned_at", r.scanned_at, kShortTextLimit),
                         list_over("files", r.files, kCandidateLimit),
                         list_over("startup", r.startup, kCandidateLimit),
                         list_over("processes", r.processes, kCandidateLimit),
                         text_over("system.overall_health", r.system.overall_health, kShortTextLimit)});
      !e.empty())
    return e;
  // All three walks run before one message is chosen, with files taking precedence over startup
  // and startup over processes.
  return first_of({
      each("files", r.files,
           [t](const std::string& m, const AgentFileCandidate& c) {
             return first_of({text_over(m + ".name", c.name, t), text_over(m + ".path", c.path, t),
                              text_over(m + ".reason", c.reason, t),
                              text_over(m + ".recommended_action", c.recommended_action, t)});
           }),
      each("startup", r.startup,
           [t](const std::string& m, const AgentStartupCandidate& c) {
             return first_of({text_over(m + ".name", c.name, t), text_over(m + ".raw_name", c.raw_name, t),
                              text_over(m + ".exe", c.exe, t), text_over(m + ".reason", c.reason, t),
                              text_over(m + ".recommended_action", c.recommended_action, t)});
           }),
      each("processes", r.processes,
           [t](const std::string& m, const AgentProcessCandidate& c) {
             return first_of({text_over(m + ".name", c.name, t), text_over(m + ".raw_name", c.raw_name, t),
                              text_over(m + ".reason", c.reason, t),
                              text_over(m + ".recommended_action", c.recommended_action, t)});
           }),
  });
}

}  // namespace velmo::agent
