#pragma once
// Password storage: Argon2id hashes (libsodium's interactive cost) and their verification.

#include "platform/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace velmo::account {

// Initialises libsodium once; false when the library cannot be used. Any thread.
bool init_crypto();

// How much work a new hash costs. Only tests choose the minimum, to keep their run short; the
// service has no option for it.
enum class HashCost { Interactive, TestMinimum };

// The encoded Argon2id hash ("$argon2id$v=19$...") of `password`. Any thread; at most a few
// hashes run at once, so concurrent sign-ins cannot exhaust memory.
Result<std::string> hash_password(std::string_view password, HashCost cost = HashCost::Interactive);

// Whether `password` matches `encoded`. A malformed hash never matches. Any thread.
bool verify_password(std::string_view encoded, std::string_view password);

// Spends the time of one verification without a stored hash, so that an unknown e-mail answers
// as slowly as a wrong password. Any thread.
void verify_password_decoy(std::string_view password);

// How many password verifications (real or decoy) have run in this process: tests count them to
// show that every refusal pays for one, which no clock can show on a busy machine. Any thread.
std::uint64_t password_verifications();

}  // namespace velmo::account
