#pragma once
// The embedded web interface: a table from an asset path ("/index.html") to its brotli stream, and
// the rules by which a request of the app's URL scheme is answered from it.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo::shell {

struct AssetEntry {
  const char* path;  // with a leading "/"
  const unsigned char* data;
  std::size_t size;
};

// The table built into the program. Any thread.
std::span<const AssetEntry> embedded_assets();

struct ServedAsset {
  std::string path;  // the table key that answered
  std::string bytes;
  std::string content_type;
};

// Decompresses one brotli stream; nullopt when it is corrupt or truncated.
std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size);

// Percent-decodes a URL path; invalid sequences become U+FFFD.
std::string percent_decode(std::string_view s);

// Content type from the bytes' signature (PNG, WOFF2), else from the extension.
std::string content_type_for(std::string_view path, std::string_view bytes);

// Answers a request path: trailing "/" dropped, percent-decoded, then "/p", "/p.html",
// "/p/index.html", else "/index.html". A corrupt stream counts as missing. Any thread.
std::optional<ServedAsset> resolve_asset(std::span<const AssetEntry> table, std::string_view request_path);

}  // namespace velmo::shell
