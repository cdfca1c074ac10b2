#include "nodara_core/pow_hash.h"

#include <atomic>
#include <stdexcept>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"

namespace nodara {

namespace {

// RandomX proves the work of every block from this major version on.
constexpr int RANDOMX_MAJOR_VERSION = 12;
// CryptoNight variants follow the major version from this version on.
constexpr int FIRST_VARIANT_MAJOR_VERSION = 7;

std::atomic<pow_hash_for_tests> g_pow_hash_for_tests{nullptr};

// The slow hashes take their 32-byte keys and results as char buffers.
const char* chars(const crypto::hash& h) { return reinterpret_cast<const char*>(h.data); }
char* chars(crypto::hash& h) { return reinterpret_cast<char*>(h.data); }

const crypto::hash& special_pow_hash() {
  static const crypto::hash value = [] {
    crypto::hash h{};
    if (!lattis::hex::decode_to_buffer(h.data, sizeof h.data, chain_constants::SPECIAL_POW_HASH,
                                       sizeof chain_constants::SPECIAL_POW_HASH - 1))
      throw std::logic_error("the compiled-in proof-of-work hash is not 64 hexadecimal digits");
    return h;
  }();
  return value;
}

}  // namespace

bool get_blob_pow_hash(const pow_seed_source* chain, const blobdata& blob, crypto::hash& res, std::uint64_t height,
                       int major_version, const crypto::hash* seed_hash) {
  if (height == chain_constants::SPECIAL_POW_HEIGHT) {
    res = special_pow_hash();
    return true;
  }
  const pow_hash_for_tests replacement = g_pow_hash_for_tests.load();
  if (major_version >= RANDOMX_MAJOR_VERSION) {
    crypto::hash seed{};
    if (chain) seed = seed_hash ? *seed_hash : chain->get_pending_block_id_by_height(rx_seedheight(height));
    if (replacement)
      replacement(blob, height, major_version, res);
    else
      rx_slow_hash(chars(seed), blob.data(), blob.size(), chars(res));
    return true;
  }
  const int variant = major_version >= FIRST_VARIANT_MAJOR_VERSION ? major_version - 6 : 0;
  if (variant == 1 && blob.size() < SLOW_HASH_VARIANT1_MIN_LENGTH)
    throw std::logic_error("Cryptonight variant 1 is undefined for inputs of less than 43 bytes");
  if (replacement)
    replacement(blob, height, major_version, res);
  else
    slow_hash(blob.data(), blob.size(), chars(res), variant, 0, height);
  return true;
}

bool get_block_pow_hash(const pow_seed_source* chain, const block& b, crypto::hash& res, std::uint64_t height,
                        const crypto::hash* seed_hash) {
  return get_blob_pow_hash(chain, get_block_hashing_blob(b), res, height, b.major_version, seed_hash);
}

crypto::hash block_pow_hash(const pow_seed_source* chain, const block& b, std::uint64_t height,
                            const crypto::hash* seed_hash) {
  crypto::hash res{};
  get_block_pow_hash(chain, b, res, height, seed_hash);
  return res;
}

void get_altblock_longhash(const block& b, crypto::hash& res, const crypto::hash& seed_hash) {
  const blobdata blob = get_block_hashing_blob(b);
  if (pow_hash_for_tests replacement = g_pow_hash_for_tests.load()) {
    replacement(blob, get_block_height(b), b.major_version, res);
    return;
  }
  rx_slow_hash(chars(seed_hash), blob.data(), blob.size(), chars(res));
}

void set_pow_hash_for_tests(pow_hash_for_tests replacement) { g_pow_hash_for_tests.store(replacement); }

}  // namespace nodara
