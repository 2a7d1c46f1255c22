#pragma once
// How much the page may make the store keep. A record sent as a command argument is refused when a
// text or a list is beyond these sizes, which lie far above any real use; records read from the
// state file are not held to them (the store itself never writes beyond them).

#include "agent/agent_scan_result.h"
#include "agent/agent_settings.h"

#include <cstddef>
#include <string>

namespace velmo::agent {

struct AgentState;

inline constexpr std::size_t kShortTextLimit = 256;      // schedule, trust choices, times (bytes)
inline constexpr std::size_t kPathTextLimit = 4096;      // one folder or file path (bytes)
inline constexpr std::size_t kFolderLimit = 1000;        // folders of the file filter
inline constexpr std::size_t kCandidateLimit = 10000;    // candidates of each kind in one scan result
inline constexpr std::size_t kCandidateTextLimit = 4096; // each text of a candidate (bytes)

// "" when every text and list of the record is within the limits, else the first one that is not,
// in the readers' style: "invalid length 300 of `schedule`, expected at most 256 bytes". Any thread.
std::string check_limits(const AgentState& s);
std::string check_limits(const NotificationSettings& s);
std::string check_limits(const AgentFileFilter& f);
std::string check_limits(const AgentScanResult& r);

}  // namespace velmo::agent
