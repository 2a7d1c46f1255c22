/*
 * Turns a named call with JSON arguments into one handler run and its reply. Binding fills the
 * maps of handlers and record checks; dispatch then finds the command's row and packs the
 * remaining work into one closure, which checks the arguments, finds the handler and runs it,
 * either at once or through the task runner. Tasks read both maps without a lock, so binding must
 * be over before the first call. Refused arguments and exceptions thrown by handlers both end as
 * failure outcomes.
 */
#include "app/dispatcher.h"

#include "platform/json_read.h"

#include <fmt/format.h>

#include <any>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace velmo::app {

namespace {

const CommandSpec* find_spec(std::string_view name) {
  for (const auto& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

// "expected {what}, got {what came}", as the record readers word it.
std::string type_error(const Json& found, std::string_view expected) { return json_read::type_error(found, expected); }

// "" when `v` is acceptable for `p`, else the reader's message. A record whose check is bound is
// parsed here, once, into `parsed`.
std::string check_value(const ParamSpec& p, const Json& v,
                        const std::map<std::string, RecordCheck, std::less<>>& records, std::any& parsed) {
  switch (p.type) {
    case ParamType::String:
    case ParamType::OptionalString:
      return v.is_string() ? "" : type_error(v, "a text");
    case ParamType::StringArray: {
      if (!v.is_array()) return type_error(v, "a list of texts");
      std::size_t i = 0;
      for (const auto& e : v) {
        // The position counts from 0, so for ["a", 5] the message names [1]; checking stops at the
        // first bad element.
        if (!e.is_string()) return json_read::within(fmt::format("[{}]", i), type_error(e, "a text"));
        ++i;
      }
      return "";
    }
    case ParamType::Number:
      return v.is_number() ? "" : type_error(v, "a number");
    case ParamType::U32:
      // The order matters: -1 and 2.5 fail the first test and are never converted, while
      // 4294967296 passes it and fails the range test.
      if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 0xFFFFFFFFull) return "";
      return type_error(v, "a whole number from 0 to 4294967295");
    case ParamType::Boolean:
      return v.is_boolean() ? "" : type_error(v, "true or false");
    case ParamType::Record: {
      auto it = records.find(p.record);
      // With no check bound only the shape is tested, and `parsed` stays empty.
      if (it == records.end()) return v.is_object() ? "" : type_error(v, fmt::format("an object ({})", p.record));
      auto r = it->second(v);
      if (!r) return r.error();
      parsed = std::move(r).value();
      return "";
    }
  }
  return "unknown parameter type";
}

}  // namespace

std::string invalid_args(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

Dispatcher::Dispatcher(TaskRunner runner) : runner_(std::move(runner)) {}

void Dispatcher::bind(std::string_view name, Handler handler) {
  if (!find_spec(name)) throw std::logic_error(fmt::format("no command named {}", name));
  // Both kinds of handler share one map, so a name can be bound by `bind` or `bind_later`, not
  // both. Without this test `emplace` would silently keep the first handler.
  if (handlers_.count(name)) throw std::logic_error(fmt::format("command {} bound twice", name));
  handlers_.emplace(std::string(name), Bound{std::move(handler), {}, {}});
}

void Dispatcher::bind_later(std::string_view name, LaterHandler handler, std::string if_dropped) {
  if (!find_spec(name)) throw std::logic_error(fmt::format("no command named {}", name));
  if (handlers_.count(name)) throw std::logic_error(fmt::format("command {} bound twice", name));
  handlers_.emplace(std::string(name), Bound{{}, std::move(handler), std::move(if_dropped)});
}

std::vector<std::string_view> Dispatcher::unbound() const {
  std::vector<std::string_view> out;
  for (const auto& c : command_table())
    if (!handlers_.count(c.name)) out.push_back(c.name);
  return out;
}

void Dispatcher::bind_record(std::string_view record, RecordCheck check) {
  // Unlike a handler, a check bound again under the same name replaces the earlier one.
  records_[std::string(record)] = std::move(check);
}

Outcome Dispatcher::extract(const CommandSpec& spec, const Json& args,
                            const std::map<std::string, RecordCheck, std::less<>>& records,
                            Invocation& out) {
  // Both lists get one entry per parameter, even when there is nothing to store, so index i means
  // the i-th parameter of the row in either of them.
  out.params.clear();
  out.records.clear();
  for (const auto& p : spec.params) {
    const Json* v = nullptr;
    // Arguments that are not an object leave `v` null, so each required key then counts as
    // missing.
    if (args.is_object()) {
      auto it = args.find(std::string(p.key));
      if (it != args.end()) v = &*it;
    }
    // A missing key and an explicit null both reach the handler as JSON null; this must come
    // before the missing-key test below, which would refuse the call.
    if (p.type == ParamType::OptionalString && (!v || v->is_null())) {
      out.params.emplace_back(nullptr);
      out.records.emplace_back();
      continue;
    }
    // For `kill_process` without its argument the text reads: invalid args `pid` for command
    // `kill_process`: command kill_process missing required key pid.
    if (!v)
      return Outcome::failure(
          invalid_args(p.key, spec.name, fmt::format("command {} missing required key {}", spec.name, p.key)));
    std::any parsed;
    std::string problem = check_value(p, *v, records, parsed);
    if (!problem.empty()) return Outcome::failure(invalid_args(p.key, spec.name, problem));
    out.params.push_back(*v);
    out.records.push_back(std::move(parsed));
  }
  return Outcome::success();
}

bool Dispatcher::dispatch(std::string_view name, Json args, std::string window, Responder respond) const {
  const CommandSpec* spec = find_spec(name);
  // `respond` has not been called at this point, so the rejection is left to the caller.
  if (!spec) return false;

  // The closure owns the arguments and the responder, but holds the dispatcher and the row by
  // pointer. The row is static; the dispatcher must outlive every task it has handed to the
  // runner.
  auto run = [this, spec, args = std::move(args), window = std::move(window), respond = std::move(respond)]() {
    Invocation inv{std::string(spec->name), window, {}, {}};
    // Arguments are checked before the handler is looked up, so a bad call to an unbound command
    // gets the argument error, not the "not available" text.
    Outcome checked = extract(*spec, args, records_, inv);
    if (!checked.ok) {
      respond(std::move(checked));
      return;
    }
    auto it = handlers_.find(spec->name);
    if (it == handlers_.end()) {
      respond(Outcome::failure(fmt::format("{} is not available yet", spec->name)));
      return;
    }
    const Bound& bound = it->second;
    if (bound.later) {
      // The handler only starts its work; the reply goes when the work ends (or is dropped), and
      // nothing waits for it here.
      LaterReply reply(respond, bound.if_dropped);
      try {
        bound.later(inv, reply);
      } catch (const std::exception& e) {
        reply(Outcome::failure(fmt::format("{} failed: {}", spec->name, json_error_text(e.what()))));
      } catch (...) {
        reply(Outcome::failure(fmt::format("{} failed", spec->name)));
      }
      return;
    }
    Outcome result;
    try {
      result = bound.now(inv);
    } catch (const std::exception& e) {
      result = Outcome::failure(fmt::format("{} failed: {}", spec->name, json_error_text(e.what())));
    } catch (...) {
      result = Outcome::failure(fmt::format("{} failed", spec->name));
    }
    // Sent outside the try block, so an exception from `respond` itself is not caught above and
    // answered a second time.
    respond(std::move(result));
  };

  if (spec->mode == Mode::AtOnce)
    run();
  else
    runner_(std::string(spec->name), std::move(run));
  return true;
}

}  // namespace velmo::app
