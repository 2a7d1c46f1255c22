#include "shell/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velmo::shell {

namespace {

constexpr std::size_t kMinSlice = 1 << 20;

// One slice as raw deflate, ended by a full flush (more to follow) or the final block.
std::string deflate_slice(std::string_view slice, bool last) {
  z_stream z{};
  // Level 1: the reply is mostly repeated path prefixes, which the fastest level already finds.
  if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate init failed");
  std::string out(deflateBound(&z, static_cast<uLong>(slice.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(slice.data()));
  z.avail_in = static_cast<uInt>(slice.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  const bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  if (!ok) throw std::runtime_error("deflate failed");
  return out;
}

}  // namespace

std::string deflate_raw(std::string_view text, unsigned threads) {
  // zlib counts in 32 bits; slices also stay well below that.
  const std::size_t max_slice = 1u << 30;
  std::size_t count = std::clamp<std::size_t>(text.size() / kMinSlice, 1, std::max(1u, threads));
  count = std::max(count, (text.size() + max_slice - 1) / max_slice);
  const std::size_t step = (text.size() + count - 1) / std::max<std::size_t>(count, 1);
  std::vector<std::string> parts(count);
  std::vector<std::thread> helpers;
  auto work = [&](std::size_t i) {
    const std::size_t from = std::min(text.size(), i * step);
    parts[i] = deflate_slice(text.substr(from, std::min(step, text.size() - from)), i + 1 == count);
  };
  std::exception_ptr failed;
  for (std::size_t i = 1; i < count; ++i) {
    try {
      helpers.emplace_back([&, i] {
        try {
          work(i);
        } catch (...) {
          parts[i].clear();
        }
      });
    } catch (const std::system_error&) {
      work(i);  // no thread to be had: this one does it
    }
  }
  try {
    work(0);
  } catch (...) {
    failed = std::current_exception();
  }
  for (auto& t : helpers) t.join();
  if (failed) std::rethrow_exception(failed);
  std::size_t total = 0;
  for (const auto& p : parts) {
    if (p.empty()) throw std::runtime_error("deflate failed");
    total += p.size();
  }
  std::string out;
  out.reserve(total);
  for (auto& p : parts) {
    out += p;
    std::string().swap(p);
  }
  return out;
}

std::string inflate_raw(std::string_view compressed) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflate init failed");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  z.avail_in = static_cast<uInt>(compressed.size());
  std::string out;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("not a complete raw deflate stream");
  return out;
}

}  // namespace velmo::shell
