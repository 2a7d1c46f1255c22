#include "shell/page_message.h"

#include "platform/runtime.h"
#include "shell/shell.h"

#include <atomic>
#include <map>
#include <memory>

namespace velmo::shell {

namespace {
std::atomic<std::uint64_t> g_converted_on_main{0};
std::atomic<std::uint64_t> g_parsed_on_main{0};
std::atomic<std::uint64_t> g_parsed_off_main{0};
}  // namespace

BridgeWork bridge_work() {
  return {g_converted_on_main.load(std::memory_order_relaxed), g_parsed_on_main.load(std::memory_order_relaxed),
          g_parsed_off_main.load(std::memory_order_relaxed)};
}

void note_converted(std::uint64_t bytes) {
  if (on_main_thread()) g_converted_on_main.fetch_add(bytes, std::memory_order_relaxed);
}

namespace {
std::map<std::string, std::map<std::string, std::uint64_t>>& routed() {
  static auto* m = new std::map<std::string, std::map<std::string, std::uint64_t>>();
  return *m;
}
}  // namespace

void note_routed(const std::string& label, const std::string& cmd) { ++routed()[label][cmd]; }

Json routed_calls(const std::string& label) {
  Json out = Json::object();
  if (auto it = routed().find(label); it != routed().end())
    for (const auto& [cmd, n] : it->second) out[cmd] = n;
  return out;
}

Result<PageCall> decode_page_call(std::string_view text) {
  (on_main_thread() ? g_parsed_on_main : g_parsed_off_main).fetch_add(1, std::memory_order_relaxed);
  auto parsed = parse_bounded(text, kPageMessageLimits, "args");
  if (!parsed) return make_error(parsed.error());
  Json& msg = parsed.value();
  if (!msg.is_object()) return make_error("malformed call");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return make_error("malformed call");
  PageCall call;
  call.cmd = std::move(cmd->get_ref<std::string&>());
  auto args = msg.find("args");
  // Moved out, never copied: a large argument is only ever built once.
  if (args != msg.end() && !args->is_null())
    call.args = std::move(*args);
  else
    call.args = Json::object();
  return call;
}

void decode_off_main(std::string text, std::function<void(Result<PageCall>)> done) {
  // One thread, so messages keep their order; it sleeps while no page sends anything.
  static auto* lane = new runtime::SerialLane("velmo-bridge");
  lane->post([text = std::move(text), done = std::move(done)]() mutable {
    auto call = std::make_shared<Result<PageCall>>(decode_page_call(text));
    std::string().swap(text);  // the text is not needed on the main loop
    post_to_main([call, done = std::move(done)] { done(std::move(*call)); });
  });
}

}  // namespace velmo::shell
