#pragma once
// The command types every feature uses: one call as its handler sees it, the handler's answer, and
// the binder through which a feature hands its handlers to whoever routes the page's calls. The
// features depend on these only; the application's dispatcher implements the binder.

#include "platform/json.h"
#include "platform/result.h"

#include <any>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo {

// Where a reply's JSON text goes piece by piece; the pieces, joined, are the text.
using JsonSink = std::function<void(std::string_view piece)>;
// Writes a reply's JSON text into a sink, once: it may use up what it writes from.
using JsonStream = std::function<void(const JsonSink& sink)>;

// A handler's answer: a JSON value, or an error text that rejects the page's call.
struct Outcome {
  bool ok = true;
  Json value;  // null when the command has no result
  std::string error;
  // A large reply may arrive already written as compact JSON text; it then stands for `value`.
  std::string json_text;
  // Or as a writer of that text, run once by whoever delivers the reply (so a reply of tens of
  // megabytes can be written while it travels), with the text's length in bytes or a lower bound.
  JsonStream json_stream;
  std::size_t json_stream_size = 0;
  static Outcome success(Json v = nullptr) { return Outcome{true, std::move(v), {}, {}, {}, 0}; }
  static Outcome success_text(std::string json) { return Outcome{true, nullptr, {}, std::move(json), {}, 0}; }
  static Outcome success_stream(std::size_t size, JsonStream stream) {
    return Outcome{true, nullptr, {}, {}, std::move(stream), size};
  }
  static Outcome failure(std::string e) { return Outcome{false, nullptr, std::move(e), {}, {}, 0}; }
  // The reply value as compact JSON text. Runs the writer of a streamed reply, so call it once.
  std::string value_text() const {
    if (json_stream) {
      std::string text;
      text.reserve(json_stream_size);
      json_stream([&](std::string_view piece) { text.append(piece); });
      return text;
    }
    return json_text.empty() ? dump_compact(value) : json_text;
  }
};

// One call as the handler sees it: every parameter already checked against its declared type, in
// the command's declared order. The typed readers below never fail for a checked parameter of that
// type; asking for another type is a programming error (an exception, which becomes the call's
// error text).
struct Invocation {
  std::string command;
  std::string window;  // label of the calling window
  std::vector<Json> params;  // an optional string that was not given is null
  // Per parameter: what the record's check parsed, for a record parameter with a bound check;
  // empty otherwise.
  std::vector<std::any> records;

  const std::string& text(std::size_t i) const { return params.at(i).get_ref<const std::string&>(); }
  std::optional<std::string> optional_text(std::size_t i) const {
    const Json& v = params.at(i);
    return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
  }
  std::vector<std::string> strings(std::size_t i) const {
    std::vector<std::string> out;
    out.reserve(params.at(i).size());
    for (const auto& e : params.at(i)) out.push_back(e.get<std::string>());
    return out;
  }
  double number(std::size_t i) const { return params.at(i).get<double>(); }
  std::uint32_t u32(std::size_t i) const { return params.at(i).get<std::uint32_t>(); }
  bool boolean(std::size_t i) const { return params.at(i).get<bool>(); }
  // The record parameter `i` as its check parsed it; it is parsed once, before the handler runs.
  template <class T>
  const T& record(std::size_t i) const {
    return std::any_cast<const T&>(records.at(i));
  }
};

using Handler = std::function<Outcome(const Invocation&)>;

// The one reply of a call whose handler answers later, from any thread, with no thread waiting for
// the answer meanwhile (a chooser the user keeps open). The first call sends; later ones do nothing.
// When the last copy goes without having been called, the call is answered with the failure given
// at its making, so a dropped answer never leaves the page's call pending. Copies share one reply.
class LaterReply {
 public:
  LaterReply(std::function<void(const Outcome&)> send, std::string if_dropped);
  void operator()(Outcome outcome) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A handler that starts its work and returns at once; the work answers through the reply.
using LaterHandler = std::function<void(const Invocation&, LaterReply)>;

// Checks a record parameter and parses it: the parsed value, which reaches the handler through
// Invocation::record, or the reader's message for the rejection.
using RecordCheck = std::function<Result<std::any>(const Json&)>;

// A record check made from a reader that parses the record type `T`.
template <class T>
RecordCheck record_check(Result<T> (*reader)(const Json&)) {
  return [reader](const Json& v) -> Result<std::any> {
    auto r = reader(v);
    if (!r) return make_error(r.error());
    return std::any(std::move(r).value());
  };
}

// Where a feature hands over its commands. Start-up only (main thread, before the first call).
class CommandBinder {
 public:
  // Binds `handler` to the command `name`; an unknown or doubly bound name is a programming error
  // (std::logic_error).
  virtual void bind(std::string_view name, Handler handler) = 0;
  // Binds a handler that answers later through its LaterReply, for work that waits on the user: no
  // thread is held while it waits. `if_dropped` is the failure sent when the reply is dropped uncalled.
  virtual void bind_later(std::string_view name, LaterHandler handler, std::string if_dropped) = 0;
  // Binds the check of the record type `record` ("AgentState") used by record parameters.
  virtual void bind_record(std::string_view record, RecordCheck check) = 0;

 protected:
  ~CommandBinder() = default;
};

}  // namespace velmo
