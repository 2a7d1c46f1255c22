#include "shell/page_message.h"

#include "platform/runtime.h"
#include "shell/shell.h"

#include <memory>

namespace velmo::shell {

Result<PageCall> decode_page_call(std::string_view text) {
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
