/*
 * Hashes and checks passwords with libsodium's Argon2id. Hashing and verifying both start the
 * library through init_crypto() and then hold a slot from one shared semaphore while they work,
 * which bounds memory use. Each verification that reaches libsodium is counted, the decoy's
 * included.
 */
#include "passwords.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <semaphore>
#include <thread>

namespace velmo::account {

namespace {

std::atomic<std::uint64_t> g_verifications{0};

// Each interactive hash takes 64 MiB; bound how many run together.
std::counting_semaphore<64>& hash_slots() {
  // One slot per hardware thread, kept within 2 to 8: an unknown count of 0 gives 2, and 16
  // threads give 8, or 512 MiB at most.
  static std::counting_semaphore<64> slots(
      static_cast<std::ptrdiff_t>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u)));
  return slots;
}

// Do not hold one while calling hash_password() or verify_password(): each takes its own slot, and
// nested waits could block for good.
struct SlotGuard {
  SlotGuard() { hash_slots().acquire(); }
  ~SlotGuard() { hash_slots().release(); }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
};

}  // namespace

bool init_crypto() {
  // sodium_init() returns 1 when already initialised, so only a negative value is failure. The
  // first result is kept for the whole process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

Result<std::string> hash_password(std::string_view password, HashCost cost) {
  if (!init_crypto()) return make_error("the crypto library could not start");
  const bool minimum = cost == HashCost::TestMinimum;
  char out[crypto_pwhash_STRBYTES];
  SlotGuard slot;
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            minimum ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE,
                            minimum ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return make_error("out of memory while hashing a password");
  return std::string(out);
}

bool verify_password(std::string_view encoded, std::string_view password) {
  // The size check leaves room for the terminating zero that libsodium's string function needs.
  if (!init_crypto() || encoded.size() >= crypto_pwhash_STRBYTES) return false;
  char buffer[crypto_pwhash_STRBYTES] = {};
  std::copy(encoded.begin(), encoded.end(), buffer);
  SlotGuard slot;
  g_verifications.fetch_add(1, std::memory_order_relaxed);
  return crypto_pwhash_str_verify(buffer, password.data(), password.size()) == 0;
}

std::uint64_t password_verifications() { return g_verifications.load(std::memory_order_relaxed); }

void verify_password_decoy(std::string_view password) {
  static std::once_flag once;
  static std::string decoy;
  std::call_once(once, [] {
    auto hashed = hash_password("decoy password that matches nothing");
    if (hashed) decoy = hashed.value();
  });
  if (!decoy.empty()) (void)verify_password(decoy, password);
}

}  // namespace velmo::account
