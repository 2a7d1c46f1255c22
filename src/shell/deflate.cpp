#include "shell/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace velmo::shell {

namespace {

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

DeflateStream::DeflateStream(Out out, unsigned threads, std::size_t slice)
    : out_(std::move(out)), threads_(std::max(1u, threads)), slice_(std::max<std::size_t>(slice, 1)) {
  pending_.reserve(slice_);
}

DeflateStream::~DeflateStream() {
  // Slices still compressing are waited for (a future of std::async joins); their output is dropped.
  running_.clear();
}

void DeflateStream::write(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t take = std::min(piece.size(), slice_ - pending_.size());
    pending_.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (pending_.size() == slice_) start(false);
  }
}

void DeflateStream::finish() {
  start(true);
  while (!running_.empty()) hand_out_oldest();
}

void DeflateStream::start(bool last) {
  if (running_.size() >= threads_) hand_out_oldest();
  auto job = std::make_shared<std::string>();
  job->swap(pending_);
  pending_.reserve(slice_);
  try {
    running_.push_back(std::async(std::launch::async, [job, last] { return deflate_slice(*job, last); }));
  } catch (const std::system_error&) {
    // No thread to be had: compress here.
    std::promise<std::string> done;
    done.set_value(deflate_slice(*job, last));
    running_.push_back(done.get_future());
  }
}

void DeflateStream::hand_out_oldest() {
  std::string packed = running_.front().get();
  running_.pop_front();
  out_(packed);
}

std::string deflate_raw(std::string_view text, unsigned threads) {
  std::string out;
  DeflateStream z([&](std::string_view s) { out.append(s); }, threads);
  z.write(text);
  z.finish();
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
