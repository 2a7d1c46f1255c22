#include "shell/assets.h"

#include "platform/json.h"

#include <brotli/decode.h>

namespace velmo::shell {

std::optional<std::string> brotli_decode(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  const uint8_t* next_in = data;
  size_t avail_in = size;
  uint8_t buf[65536];
  BrotliDecoderResult r;
  do {
    uint8_t* next_out = buf;
    size_t avail_out = sizeof buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string raw;
  raw.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      raw += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      raw += s[i];
    }
  }
  return to_valid_utf8(raw);
}

std::string content_type_for(std::string_view path, std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("wOF2")) return "font/woff2";
  auto dot = path.rfind('.');
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  if (ext == "html") return "text/html";
  if (ext == "js" || ext == "mjs") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "json") return "application/json";
  if (ext == "woff2") return "font/woff2";
  if (ext == "png") return "image/png";
  if (ext == "wav") return "audio/wav";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<ServedAsset> resolve_asset(std::span<const AssetEntry> table, std::string_view request_path) {
  std::string_view p = request_path;
  if (!p.empty() && p.back() == '/') p.remove_suffix(1);
  std::string path = percent_decode(p);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  auto lookup = [&](const std::string& key) -> std::optional<ServedAsset> {
    for (const auto& e : table) {
      if (!e.path || key != e.path) continue;
      auto bytes = brotli_decode(e.data, e.size);
      if (!bytes) return std::nullopt;
      std::string type = content_type_for(key, *bytes);
      return ServedAsset{key, std::move(*bytes), std::move(type)};
    }
    return std::nullopt;
  };
  for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"})
    if (auto a = lookup(key)) return a;
  return lookup("/index.html");
}

}  // namespace velmo::shell
