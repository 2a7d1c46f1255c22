/*
 * Produces and checks the text forms of the service's secrets: random identifiers, digests, the
 * signing secret on disk and HS256 tokens. Base64url is the shared layer, used by random_token,
 * sign_jwt and verify_jwt alike. The string from load_or_create_secret serves as the HMAC key
 * exactly as it stands, without being decoded back to bytes, so signing and verifying must be
 * given the same text. Between calls the only state kept in memory is the encoded token header,
 * built once.
 */
#include "tokens.h"

#include "platform/atomic_file.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace velmo::account {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Takes the standard alphabet's '+' and '/' as well as '-' and '_'. Everything else gives -1,
// including '=', so padding counts as an error anywhere but at the end, where the caller has
// already stripped it.
int decode_char(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-' || c == '+') return 62;
  if (c == '_' || c == '/') return 63;
  return -1;
}

// Returns the raw digest, 32 bytes that may include zeros, so callers must go by the string's
// size.
std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
  return std::string(reinterpret_cast<const char*>(out.data()), len);
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  // Rounds 4n/3 up: 1 byte needs 2 characters, 2 need 3, 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  // Without the cast, a byte of 0x80 or more could be negative as a char and its sign bits would
  // overwrite its neighbours in `v`.
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // Written as `i + 2 < size` because `size - 2` would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // The missing low bits are filled with zeros: the single byte 0x66 splits into 25 and 32, giving
  // "Zg".
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> base64url_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // One character over a multiple of four carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return make_error("invalid base64url length");
  std::string out;
  out.reserve(text.size() * 3 / 4);
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = decode_char(c);
    if (v < 0) return make_error("invalid base64url character");
    // Old bits are never cleared; they shift out at the top, and only the lowest `bits` of them,
    // at most 12, still count.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  return base64url_encode(raw);
}

std::string new_uuid() {
  std::array<unsigned char, 16> b{};
  randombytes_buf(b.data(), b.size());
  // Bytes 6 and 8 carry the version and variant: 0xFF becomes 0x4F in the first and 0xBF in the
  // second.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

std::string sha256_hex(std::string_view data) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  std::string hex;
  hex.reserve(digest.size() * 2);
  for (unsigned char c : digest) hex += fmt::format("{:02x}", c);
  return hex;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> load_or_create_secret(const std::filesystem::path& file) {
  auto read_existing = [&]() -> Result<std::string> {
    auto text = read_file(file);
    if (!text) return make_error(fmt::format("cannot read the signing secret: {}", text.error()));
    std::string secret = text.value();
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r')) secret.pop_back();
    // Counts characters after the line ending is trimmed; a secret created below has 43.
    if (secret.size() < 32)
      return make_error(fmt::format("the signing secret in {} is too short", file.string()));
    return secret;
  };
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return read_existing();

  // Written whole under a private name, then linked into place: link() never replaces a file, so
  // when another process created the secret meanwhile, both go on with that one.
  std::string secret = random_token(32);
  // Staged in the same folder because a hard link cannot cross file systems; the random part keeps
  // concurrent starters apart.
  const std::filesystem::path staged =
      file.parent_path() / fmt::format(".{}.{}.new", file.filename().string(), random_token(9));
  if (auto written = write_file_atomic(staged, secret + "\n", 0600); !written)
    return make_error(fmt::format("cannot create the signing secret: {}", written.error()));
  const int linked = ::link(staged.c_str(), file.c_str());
  // Saved at once, since unlink() may overwrite errno.
  const int err = errno;
  ::unlink(staged.c_str());
  if (linked != 0) {
    if (err == EEXIST) return read_existing();
    return make_error(fmt::format("cannot create the signing secret {}: {}", file.string(), std::strerror(err)));
  }
  const std::filesystem::path dir = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  // Syncs the folder so that the new name survives a power cut. This is best effort: a failure
  // here does not fail the call.
  if (const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return secret;
}

std::string sign_jwt(const Json& claims, std::string_view secret) {
  static const std::string header = base64url_encode(R"({"alg":"HS256","typ":"JWT"})");
  std::string signing_input = header + "." + base64url_encode(dump_compact(claims));
  return signing_input + "." + base64url_encode(hmac_sha256(secret, signing_input));
}

VerifiedJwt verify_jwt(std::string_view token, std::string_view secret, std::int64_t now_seconds) {
  const auto first = token.find('.');
  const auto last = token.rfind('.');
  // Fewer than two dots end here; a third dot falls inside the payload part, where decoding
  // rejects it.
  if (first == std::string_view::npos || first == last) return {JwtFault::Malformed, {}};
  const std::string_view header_part = token.substr(0, first);
  const std::string_view payload_part = token.substr(first + 1, last - first - 1);
  const std::string_view signature_part = token.substr(last + 1);

  auto header_text = base64url_decode(header_part);
  auto payload_text = base64url_decode(payload_part);
  auto signature = base64url_decode(signature_part);
  if (!header_text || !payload_text || !signature) return {JwtFault::Malformed, {}};

  // With exceptions turned off, bad JSON yields a discarded value, which is_object() refuses.
  Json header = Json::parse(header_text.value(), nullptr, false);
  if (!header.is_object() || !header.contains("alg") || header["alg"] != "HS256")
    return {JwtFault::Malformed, {}};
  // Computed over the text as received, because re-encoding the parsed JSON could give different
  // bytes.
  const std::string expected = hmac_sha256(secret, token.substr(0, last));
  if (!constant_time_equal(expected, signature.value())) return {JwtFault::BadSignature, {}};

  Json claims = Json::parse(payload_text.value(), nullptr, false);
  if (!claims.is_object()) return {JwtFault::Malformed, {}};
  const auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number()) return {JwtFault::Malformed, {}};
  // A token is already expired at the second `exp` names: with exp 1000 it passes at 999 and fails
  // at 1000.
  if (exp->get<double>() <= static_cast<double>(now_seconds)) return {JwtFault::Expired, {}};
  return {JwtFault::None, std::move(claims)};
}

}  // namespace velmo::account
