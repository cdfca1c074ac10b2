#include "nodara_core/pow_hash.h"

#include <algorithm>
#include <stdexcept>

#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "hex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"

namespace nodara {

namespace {

// CryptoNight variants follow the major version from this version on.
constexpr int FIRST_VARIANT_MAJOR_VERSION = 7;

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

int cryptonight_variant(int major_version) {
  return major_version >= FIRST_VARIANT_MAJOR_VERSION ? major_version - 6 : 0;
}

}  // namespace

void real_pow_hash(const blobdata& blob, std::uint64_t height, int major_version, const crypto::hash& seed,
                   crypto::hash& res) {
  if (major_version >= RANDOMX_MAJOR_VERSION) {
    if (!rx_slow_hash(chars(seed), blob.data(), blob.size(), chars(res))) throw pow_hash_unavailable();
  } else {
    slow_hash(blob.data(), blob.size(), chars(res), cryptonight_variant(major_version), 0, height);
  }
}

bool get_blob_pow_hash(pow_hash_fn hash, const pow_seed_source* chain, const blobdata& blob, crypto::hash& res,
                       std::uint64_t height, int major_version, const crypto::hash* seed_hash) {
  if (height == chain_constants::SPECIAL_POW_HEIGHT) {
    res = special_pow_hash();
    return true;
  }
  crypto::hash seed{};
  if (major_version >= RANDOMX_MAJOR_VERSION) {
    if (chain) seed = seed_hash ? *seed_hash : chain->get_pending_block_id_by_height(rx_seedheight(height));
  } else if (cryptonight_variant(major_version) == 1 && blob.size() < SLOW_HASH_VARIANT1_MIN_LENGTH) {
    throw std::logic_error("Cryptonight variant 1 is undefined for inputs of less than 43 bytes");
  }
  hash(blob, height, major_version, seed, res);
  return true;
}

bool get_block_pow_hash(pow_hash_fn hash, const pow_seed_source* chain, const block& b, crypto::hash& res,
                        std::uint64_t height, const crypto::hash* seed_hash) {
  try {
    res = block_pow_hash(hash, chain, b, height, seed_hash);
    return true;
  } catch (const pow_hash_unavailable&) {
    return false;
  }
}

crypto::hash block_pow_hash(pow_hash_fn hash, const pow_seed_source* chain, const block& b, std::uint64_t height,
                            const crypto::hash* seed_hash) {
  crypto::hash res{};
  get_blob_pow_hash(hash, chain, get_block_hashing_blob(b), res, height, b.major_version, seed_hash);
  return res;
}

void get_altblock_longhash(pow_hash_fn hash, const block& b, crypto::hash& res, const crypto::hash& seed_hash) {
  // Always RandomX, whatever the block's version says.
  hash(get_block_hashing_blob(b), get_block_height(b), std::max<int>(b.major_version, RANDOMX_MAJOR_VERSION), seed_hash,
       res);
}

}  // namespace nodara
