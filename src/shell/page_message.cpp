#include "shell/page_message.h"

namespace velmo::shell {

Result<PageCall> decode_page_call(std::string_view text) {
  auto parsed = parse_bounded(text, kPageMessageLimits);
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

}  // namespace velmo::shell
