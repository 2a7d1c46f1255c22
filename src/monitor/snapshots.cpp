#include "monitor/snapshots.h"

namespace velmo::snapshots {

Result<std::string> gather_and_save_snapshot() { return make_error("snapshots are not available yet"); }

}  // namespace velmo::snapshots
