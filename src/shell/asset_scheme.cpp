// The asset scheme: the pages and everything they load come from the embedded asset table.
#include "shell/windows.h"

#include "platform/glib_holders.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace velmo::shell::detail {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = resolve_asset(g_host->ctx->assets, path ? path : "/");
  if (!asset) {
    glib::OwnedError err;
    g_set_error_literal(err.out(), G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such asset");
    webkit_uri_scheme_request_finish_error(request, err.get());
    return;
  }
  // The bytes move into the GBytes, which frees them when WebKit is done with the stream.
  auto* holder = new std::string(std::move(asset->bytes));
  glib::Bytes bytes(g_bytes_new_with_free_func(holder->data(), holder->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, holder));
  auto stream = glib::take(g_memory_input_stream_new_from_bytes(bytes.get()));
  webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get())),
                                   asset->content_type.c_str());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);
}

}  // namespace velmo::shell::detail
