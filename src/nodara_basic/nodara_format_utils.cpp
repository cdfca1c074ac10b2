/*
 * Turns transactions and blocks into bytes and hashes those bytes into the identifiers the rest of
 * the program uses. The calculate functions do the work; the cached getters look at the validity
 * flags inside the object first, call a calculate function on a miss and store the result back
 * through a const reference. A block hash depends on the tree root, which in turn depends on the
 * miner transaction's hash, so a stale transaction cache would reach the block hash too. The
 * parser therefore drops the caches before it hashes anything. Four atomic counters record hits
 * and misses over all objects.
 */
#include "nodara_basic/nodara_format_utils.h"

#include <atomic>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "crypto/tree_hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/chain_constants.h"
#include "nodara_basic/nodara_binary_format.h"
#include "varint.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Counters for the whole process, shared by all transactions and blocks. The transaction pair also
// counts lookups of the prunable hash, so one transaction can add to it twice. The cached getters
// count a miss before the computation starts, so their failed computations are included.
std::atomic<std::uint64_t> tx_hash_cache_misses{0};
std::atomic<std::uint64_t> tx_hash_cache_hits{0};
std::atomic<std::uint64_t> block_hash_cache_misses{0};
std::atomic<std::uint64_t> block_hash_cache_hits{0};

// Hashes the half-open range [begin, end). The caller must ensure begin <= end <= blob.size(),
// because the unsigned difference would otherwise wrap to a huge length.
crypto::hash hash_of_range(const blobdata& blob, std::size_t begin, std::size_t end) {
  return crypto::fast_hash(blob.data() + begin, end - begin);
}

// The hash of the three hashes (prefix, RingCT base, prunable part) that
// identifies a transaction of version 2.
crypto::hash hash_of_triple(const crypto::hash& prefix, const crypto::hash& base, const crypto::hash& prunable) {
  // 96 bytes: prefix at 0, base at 32, prunable at 64. The order is part of the identifier, so
  // swapping two parts would change the hash of every transaction that goes through here.
  unsigned char triple[3 * sizeof(crypto::hash)];
  std::memcpy(triple, prefix.data, 32);
  std::memcpy(triple + 32, base.data, 32);
  std::memcpy(triple + 64, prunable.data, 32);
  return crypto::fast_hash(triple, sizeof(triple));
}

}  // namespace

void get_blob_hash(const blobdata& blob, crypto::hash& res) { crypto::fast_hash(blob.data(), blob.size(), res); }
void get_blob_hash(const blobdata_ref& blob, crypto::hash& res) { crypto::fast_hash(blob.data(), blob.size(), res); }
crypto::hash get_blob_hash(const blobdata& blob) { return crypto::fast_hash(blob.data(), blob.size()); }
crypto::hash get_blob_hash(const blobdata_ref& blob) { return crypto::fast_hash(blob.data(), blob.size()); }

bool tx_to_blob(const transaction& tx, blobdata& blob) { return write_binary_to_blob(tx, blob); }

blobdata block_to_blob(const block& b) {
  blobdata blob;
  write_binary_to_blob(b, blob);
  return blob;
}

bool block_to_blob(const block& b, blobdata& blob) { return write_binary_to_blob(b, blob); }

// A full transaction passed here binds as its transaction_prefix base, so the signatures stay out
// of the serialized bytes. calculate_transaction_hash and get_pruned_transaction_hash both rely on
// this.
void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h) {
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  write_binary(tx, ar);
  const std::string blob = stream.str();
  crypto::fast_hash(blob.data(), blob.size(), h);
}

crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx) {
  crypto::hash h{};
  get_transaction_prefix_hash(tx, h);
  return h;
}

bool calculate_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob, crypto::hash& res) {
  // Version 1 is not split into three hashed parts, so it has no prunable hash.
  // get_transaction_prunable_hash turns this false into an exception.
  if (t.version == 1) return false;
  const std::uint32_t unprunable = t.unprunable_size.load();
  // An unprunable size of 0 means that no cut point is recorded; the prunable part is then
  // serialized afresh below, just as when no blob is given.
  if (blob && unprunable != 0) {
    if (blob->size() < unprunable) {
      MERROR("Inconsistent transaction unprunable and blob sizes");
      return false;
    }
    // With an unprunable size of 250 and a blob of 900 bytes, this hashes the last 650 bytes. A
    // blob of exactly 250 bytes passes the size test and gives the hash of an empty range.
    crypto::fast_hash(blob->data() + unprunable, blob->size() - unprunable, res);
    return true;
  }
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  const rct::rctSig& rv = t.rct_signatures;
  // The prunable part is written with the signature type, the input and output counts and the
  // mixin passed in from the rest of the transaction. The bytes must equal the blob's tail, or the
  // two paths would give different hashes for one transaction.
  if (!write_binary(rv.p, ar, rv.type, static_cast<std::uint64_t>(t.vin.size()),
                    static_cast<std::uint64_t>(t.vout.size()), rct_mixin(t))) {
    MERROR("Failed to serialize rct signatures prunable");
    return false;
  }
  const std::string bytes = stream.str();
  crypto::fast_hash(bytes.data(), bytes.size(), res);
  return true;
}

bool calculate_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size) {
  // The full hash covers the prunable part, which a pruned transaction no longer carries.
  // get_pruned_transaction_hash takes that part's hash from its caller instead.
  if (t.pruned) {
    MERROR("Cannot calculate the hash of a pruned transaction");
    return false;
  }
  if (t.version == 1) {
    blobdata blob;
    tx_to_blob(t, blob);
    get_blob_hash(blob, res);
    if (blob_size) *blob_size = blob.size();
    return true;
  }

  const crypto::hash prefix_hash = get_transaction_prefix_hash(t);
  blobdata blob;
  write_binary_to_blob(t, blob);
  const std::uint32_t prefix_size = t.prefix_size.load();
  const std::uint32_t unprunable_size = t.unprunable_size.load();
  // These two sizes cut the blob into its three parts. With 100, 250 and a blob of 900 bytes, the
  // base is bytes 100 to 249 and the prunable part bytes 250 to 899. The test keeps both
  // subtractions from going below zero.
  if (unprunable_size < prefix_size || blob.size() < unprunable_size) {
    MERROR("Inconsistent transaction prefix, unprunable and blob sizes");
    return false;
  }
  const crypto::hash base_hash = hash_of_range(blob, prefix_size, unprunable_size);
  // Without RingCT signatures the third part stays the null hash, not the hash of zero bytes.
  // get_pruned_transaction_hash makes the same choice, so both routes agree.
  crypto::hash prunable_hash = crypto::null_hash;
  if (t.rct_signatures.type != rct::RctNone) {
    const blobdata_ref view = to_blobdata_ref(blob);
    if (!calculate_transaction_prunable_hash(t, &view, prunable_hash)) {
      MERROR("Failed to get tx prunable hash");
      return false;
    }
  }
  res = hash_of_triple(prefix_hash, base_hash, prunable_hash);

  if (blob_size) {
    if (t.is_blob_size_valid()) {
      *blob_size = static_cast<std::size_t>(t.blob_size);
    } else {
      *blob_size = blob.size();
      t.set_blob_size(blob.size());
    }
  }
  return true;
}

crypto::hash get_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob) {
  if (t.is_prunable_hash_valid()) {
    ++tx_hash_cache_hits;
    return t.prunable_hash;
  }
  // Only a successful result is cached, so after a throw the next call computes again.
  ++tx_hash_cache_misses;
  crypto::hash res{};
  if (!calculate_transaction_prunable_hash(t, blob, res)) {
    MERROR("Failed to calculate tx prunable hash");
    throw std::runtime_error("Failed to calculate tx prunable hash");
  }
  t.set_prunable_hash(res);
  return res;
}

bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size) {
  if (t.is_hash_valid()) {
    res = t.hash;
    if (blob_size) {
      // The hash and the blob size have separate validity flags. get_pruned_transaction_hash, for
      // one, caches a hash without a size, so a hit on the hash may still have to serialize the
      // transaction to learn its length.
      if (!t.is_blob_size_valid()) {
        blobdata blob;
        tx_to_blob(t, blob);
        t.set_blob_size(blob.size());
      }
      *blob_size = static_cast<std::size_t>(t.blob_size);
    }
    ++tx_hash_cache_hits;
    return true;
  }
  ++tx_hash_cache_misses;
  if (!calculate_transaction_hash(t, res, blob_size)) return false;
  t.set_hash(res);
  // Needed for version 1, where calculate_transaction_hash reports the size but does not cache it.
  if (blob_size) t.set_blob_size(*blob_size);
  return true;
}

bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t& blob_size) {
  return get_transaction_hash(t, res, &blob_size);
}

bool get_pruned_transaction_hash(const transaction& t, const crypto::hash& pruned_data_hash, crypto::hash& res) {
  // A version 1 hash runs over the whole blob at once, so it cannot be put together from the hash
  // of a missing part.
  if (t.version < 2) {
    MERROR("Hash for pruned v1 tx cannot be calculated");
    return false;
  }
  const crypto::hash prefix_hash = get_transaction_prefix_hash(t);
  std::ostringstream stream;
  binary_archive<true> ar(stream);
  // The cast to the base class leaves out the prunable member. These bytes have to match the range
  // between prefix size and unprunable size that calculate_transaction_hash cuts from the full
  // blob.
  if (!write_binary(static_cast<const rct::rctSigBase&>(t.rct_signatures), ar,
                    static_cast<std::uint64_t>(t.vin.size()), static_cast<std::uint64_t>(t.vout.size()))) {
    MERROR("Failed to serialize rct signatures base");
    return false;
  }
  const std::string base = stream.str();
  const crypto::hash base_hash = crypto::fast_hash(base.data(), base.size());
  const crypto::hash prunable_hash = t.rct_signatures.type != rct::RctNone ? pruned_data_hash : crypto::null_hash;
  res = hash_of_triple(prefix_hash, base_hash, prunable_hash);
  // With the hash cached, a later get_transaction_hash on this pruned transaction is a hit and
  // never reaches calculate_transaction_hash, which would refuse it.
  t.set_hash(res);
  return true;
}

bool get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes, crypto::hash& h) {
  if (tx_hashes.empty()) {
    MERROR("Cannot calculate the tree root of an empty hash list");
    return false;
  }
  crypto::tree_hash(tx_hashes.data(), tx_hashes.size(), h);
  return true;
}

crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes) {
  crypto::hash h{};
  if (!get_tx_tree_hash(tx_hashes, h))
    throw std::runtime_error("Cannot calculate the tree root of an empty hash list");
  return h;
}

// The miner transaction is the first leaf and the listed hashes follow in block order; another
// order gives another root. Since the miner's hash is always pushed, the list is never empty here,
// and the only exception raised by this code is for a miner transaction that cannot be hashed.
crypto::hash get_tx_tree_hash(const block& b) {
  std::vector<crypto::hash> hashes;
  hashes.reserve(b.tx_hashes.size() + 1);
  crypto::hash miner_hash{};
  std::size_t miner_blob_size = 0;
  if (!get_transaction_hash(b.miner_tx, miner_hash, &miner_blob_size)) {
    MERROR("Failed to calculate transaction hash");
    throw std::runtime_error("Failed to calculate transaction hash");
  }
  hashes.push_back(miner_hash);
  hashes.insert(hashes.end(), b.tx_hashes.begin(), b.tx_hashes.end());
  return get_tx_tree_hash(hashes);
}

// Header, then the 32 bytes of the tree root, then the number of transactions as a varint. The
// count includes the miner transaction: a block listing 3 hashes writes 4.
blobdata get_block_hashing_blob(const block& b) {
  blobdata blob;
  write_binary_to_blob(static_cast<const block_header&>(b), blob);
  const crypto::hash root = get_tx_tree_hash(b);
  blob.append(reinterpret_cast<const char*>(root.data), sizeof(root.data));
  blob += lattis::varint::to_string(static_cast<std::uint64_t>(b.tx_hashes.size()) + 1);
  return blob;
}

bool calculate_block_hash(const block& b, crypto::hash& res, const blobdata_ref* blob) {
  blobdata hashed;
  // The hashing blob is serialized once more, and the block hash is taken over that result.
  // Hashing the output of get_block_hashing_blob directly is a different computation.
  write_binary_to_blob(get_block_hashing_blob(b), hashed);
  const crypto::hash computed = get_blob_hash(hashed);

  const std::vector<txin_variant>& vin = b.miner_tx.vin;
  // The usual way out: one generating input at any height but the historic one. A miner
  // transaction of another shape has no height to compare, so it goes through the historic tests
  // as well.
  if (vin.size() == 1 && std::holds_alternative<txin_gen>(vin[0]) &&
      std::get<txin_gen>(vin[0]).height != chain_constants::HISTORIC_BLOCK_HEIGHT) {
    res = computed;
    return true;
  }

  // The historic block correction; the full blob is only needed here.
  crypto::hash full_hash{};
  if (blob) {
    get_blob_hash(*blob, full_hash);
  } else {
    get_blob_hash(block_to_blob(b), full_hash);
  }
  // The historic block is recognized by the hash of its complete blob, and it gets its fixed id
  // whatever was computed above.
  if (lattis::hex::encode_string(full_hash.data, sizeof(full_hash.data)) ==
      chain_constants::HISTORIC_BLOCK_BLOB_HASH) {
    lattis::hex::decode_to_buffer(res.data, sizeof(res.data), chain_constants::HISTORIC_BLOCK_ID,
                                  sizeof(chain_constants::HISTORIC_BLOCK_ID) - 1);
    return true;
  }
  // A different block that computes to the historic id is refused, so that id can belong only to
  // the blob matched above.
  if (lattis::hex::encode_string(computed.data, sizeof(computed.data)) == chain_constants::HISTORIC_BLOCK_ID) {
    MERROR("Block with block id for 202612 but incorrect block blob hash found!");
    res = crypto::null_hash;
    return false;
  }
  res = computed;
  return true;
}

bool get_block_hash(const block& b, crypto::hash& res) {
  if (b.is_hash_valid()) {
    res = b.hash;
    ++block_hash_cache_hits;
    return true;
  }
  ++block_hash_cache_misses;
  if (!calculate_block_hash(b, res)) return false;
  b.set_hash(res);
  return true;
}

// When the computation fails, the caller receives the null hash that calculate_block_hash stored,
// and nothing is cached.
crypto::hash get_block_hash(const block& b) {
  crypto::hash res{};
  get_block_hash(b, res);
  return res;
}

bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash* block_hash) {
  // Cleared before reading, so that a failed parse does not leave the hash of the block's earlier
  // contents marked as valid.
  b.hash_valid = false;
  binary_archive<false> ar(blob);
  // Leftover bytes are an error: a well-formed block followed by one extra byte is refused.
  if (!read_binary(b, ar) || !ar.good() || ar.bytes_left() != 0) {
    MERROR("Failed to parse block from blob");
    return false;
  }
  b.hash_valid = false;
  // This has to come before the hash below: the tree root asks get_transaction_hash for the miner
  // transaction, which would answer from a cache filled for earlier contents.
  b.miner_tx.invalidate_caches();
  if (block_hash) {
    // A miner transaction whose hash cannot be computed (a version-2 one
    // without inputs, say) makes the tree root throw; bytes from outside
    // must end in a refusal, not in an exception out of the parser.
    try {
      calculate_block_hash(b, *block_hash, &blob);
    } catch (const std::exception&) {
      MERROR("Failed to parse block from blob");
      return false;
    }
    // Counted by hand, because this path calls calculate_block_hash directly and bypasses
    // get_block_hash.
    ++block_hash_cache_misses;
    b.set_hash(*block_hash);
  }
  return true;
}

bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b) {
  return parse_and_validate_block_from_blob(blob, b, nullptr);
}

bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash& block_hash) {
  return parse_and_validate_block_from_blob(blob, b, &block_hash);
}

// Each counter is loaded on its own, so while other threads are hashing, the four values need not
// belong to the same instant.
void get_hash_counters(std::uint64_t& tx_hashes_calculated, std::uint64_t& tx_hashes_cached,
                       std::uint64_t& block_hashes_calculated, std::uint64_t& block_hashes_cached) {
  tx_hashes_calculated = tx_hash_cache_misses.load();
  tx_hashes_cached = tx_hash_cache_hits.load();
  block_hashes_calculated = block_hash_cache_misses.load();
  block_hashes_cached = block_hash_cache_hits.load();
}

}  // namespace nodara
