#pragma once
// Secrets and signed tokens of the account service: random identifiers, the HS256 signing secret
// kept in the data folder, and the access tokens signed with it. All functions are thread-safe.

#include "platform/json.h"
#include "platform/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmo::account {

// RFC 4648 base64url without padding.
std::string base64url_encode(std::string_view bytes);
// Decodes base64url with or without padding; an invalid character or length gives an error.
Result<std::string> base64url_decode(std::string_view text);

// `bytes` random bytes from the system's generator, base64url-encoded.
std::string random_token(std::size_t bytes);
// A random (version 4) UUID in its 36-character text form.
std::string new_uuid();
// Lower-case hexadecimal SHA-256 of `data`: how refresh tokens are stored, never in the clear.
std::string sha256_hex(std::string_view data);
// Comparison whose time does not depend on where the texts differ.
bool constant_time_equal(std::string_view a, std::string_view b);

// Reads the signing secret from `file`, or creates it (mode 0600, 32 random bytes) when it does not
// exist yet. A file that exists but is empty or unreadable is an error, never silently replaced.
Result<std::string> load_or_create_secret(const std::filesystem::path& file);

// A compact JWS (header.payload.signature) of `claims`, signed with HMAC-SHA256.
std::string sign_jwt(const Json& claims, std::string_view secret);

enum class JwtFault { None, Malformed, BadSignature, Expired };

struct VerifiedJwt {
  JwtFault fault = JwtFault::None;
  Json claims;  // set only when fault is None
};

// Checks the shape, that the header names HS256, the signature, and that `exp` lies after
// `now_seconds`. Never throws, whatever the input.
VerifiedJwt verify_jwt(std::string_view token, std::string_view secret, std::int64_t now_seconds);

}  // namespace velmo::account
