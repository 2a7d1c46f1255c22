#pragma once
// The one entry for every named command from either page: matches the name, takes the typed
// parameters out of the arguments object, runs the handler at once (five quick commands) or as a
// task off the main thread, and answers exactly once.

#include "platform/command.h"
#include "platform/json.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::app {

enum class ParamType { String, StringArray, Number, U32, Boolean, Record, OptionalString };
enum class Mode { AtOnce, Task };

struct ParamSpec {
  std::string_view key;
  ParamType type;
  std::string_view record = {};  // for Record: the record's type name ("AgentState")
};

struct CommandSpec {
  std::string_view name;
  std::vector<ParamSpec> params;
  Mode mode;
};

// Delivers the one reply of a call; may be called from any thread. Takes the outcome over, so a
// reply of megabytes is handed on without a copy.
using Responder = std::function<void(Outcome)>;
// How a task-mode call leaves the main thread (a pool in the app, inline in some tests).
using TaskRunner = std::function<void(std::string tag, std::function<void()>)>;

// The fixed table of every command (62), in the order the program documents them.
const std::vector<CommandSpec>& command_table();

class Dispatcher final : public CommandBinder {
 public:
  explicit Dispatcher(TaskRunner runner);

  // Binds a handler to a command of the table; throws std::logic_error for an unknown or doubly
  // bound name (a programming error caught at start-up). Start-up only.
  void bind(std::string_view name, Handler handler) override;
  void bind_later(std::string_view name, LaterHandler handler, std::string if_dropped) override;
  void bind_record(std::string_view record, RecordCheck check) override;

  // The commands of the table that have no handler yet, in table order; they answer
  // "{name} is not available yet".
  std::vector<std::string_view> unbound() const;

  // Returns false when the name is not a command ("Command {} not found" is then the caller's
  // rejection); otherwise `respond` is called exactly once, at once or from the task. The arguments
  // move with the call, so a large one is never copied on the main thread. Main thread.
  bool dispatch(std::string_view name, Json args, std::string window, Responder respond) const;

  // Checks the parameters of a known command into `out` (its params and parsed records); the error
  // text is the complete rejection.
  static Outcome extract(const CommandSpec& spec, const Json& args, const std::map<std::string, RecordCheck, std::less<>>& records,
                         Invocation& out);

 private:
  TaskRunner runner_;
  struct Bound {
    Handler now;        // answers when it returns
    LaterHandler later;  // or answers through its reply
    std::string if_dropped;
  };
  std::map<std::string, Bound, std::less<>> handlers_;
  std::map<std::string, RecordCheck, std::less<>> records_;
};

// The error text of an argument that could not be taken.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner);

}  // namespace velmo::app
