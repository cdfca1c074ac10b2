// The stored format of the LMDB chain store: the records of its tables byte
// for byte, the shared zero key, the comparators LMDB orders them with, and
// the property keys. Every size below is part of the file format; integers are
// little-endian (the host order of every platform the node runs on).
//
// Tables flagged as fixed duplicates keep all records as duplicates of one key
// (the zero key, or an amount, or a transaction id), ordered by their leading
// field; a record is found with MDB_GET_BOTH and a search value holding that
// leading field.
#pragma once

#include <lmdb.h>

#include <cstdint>

#include "crypto/hash.h"
#include "ringct/rctTypes.h"

namespace nodara {
namespace lmdb_format {

// The format version this store writes.
constexpr std::uint32_t VERSION = 5;

// The one 8-byte key of value 0 under which the duplicate tables of the chain
// keep every record.
extern const std::uint64_t zero_key_value;

// Table flags.
constexpr unsigned int INTEGER_KEY = MDB_CREATE | MDB_INTEGERKEY;
constexpr unsigned int FIXED_DUPLICATES = MDB_CREATE | MDB_INTEGERKEY | MDB_DUPSORT | MDB_DUPFIXED;
constexpr unsigned int PLAIN = MDB_CREATE;

// "block_info": one record per block, ordered by height.
struct block_info {
  std::uint64_t height;
  std::uint64_t timestamp;
  std::uint64_t coins;  // already generated, up to and including this block
  std::uint64_t weight;
  std::uint64_t diff_lo;
  std::uint64_t diff_hi;
  crypto::hash hash;
  std::uint64_t cum_rct;  // RingCT outputs up to and including this block
  std::uint64_t long_term_block_weight;
};
static_assert(sizeof(block_info) == 96, "block_info record");

// "block_heights": block hash to height, ordered by hash.
struct block_height {
  crypto::hash hash;
  std::uint64_t height;
};
static_assert(sizeof(block_height) == 40, "block_heights record");

// "tx_indices": transaction hash to its id, unlock time and block height.
struct tx_data {
  std::uint64_t tx_id;
  std::uint64_t unlock_time;
  std::uint64_t block_id;  // height of the block holding it
};
struct tx_index {
  crypto::hash key;
  tx_data data;
};
static_assert(sizeof(tx_index) == 56, "tx_indices record");

// "output_txs": global output id to its transaction and local index.
struct out_tx_index {
  std::uint64_t output_id;
  crypto::hash tx_hash;
  std::uint64_t local_index;
};
static_assert(sizeof(out_tx_index) == 48, "output_txs record");

// "output_amounts": output data of one amount, ordered by amount index.
struct pre_rct_output_data {
  crypto::public_key pubkey;
  std::uint64_t unlock_time;
  std::uint64_t height;
};
struct pre_rct_outkey {
  std::uint64_t amount_index;
  std::uint64_t output_id;
  pre_rct_output_data data;
};
static_assert(sizeof(pre_rct_outkey) == 64, "output_amounts record of a non-zero amount");

struct rct_output_data {
  crypto::public_key pubkey;
  std::uint64_t unlock_time;
  std::uint64_t height;
  rct::key commitment;
};
struct rct_outkey {
  std::uint64_t amount_index;
  std::uint64_t output_id;
  rct_output_data data;
};
static_assert(sizeof(rct_outkey) == 96, "output_amounts record of amount 0");

// Offsets shared by both output record sizes.
constexpr std::size_t OUTKEY_OUTPUT_ID_OFFSET = 8;
constexpr std::size_t OUTKEY_DATA_OFFSET = 16;
constexpr std::size_t OUTKEY_HEIGHT_OFFSET = 56;

// Properties: keys are the name with its terminating zero byte.
constexpr char PROPERTY_VERSION[] = "version";
constexpr char PROPERTY_PRUNING_SEED[] = "pruning_seed";
constexpr char PROPERTY_MAX_BLOCK_SIZE[] = "max_block_size";
constexpr char PROPERTY_TXBLK[] = "txblk";

// Comparators with LMDB's signature. cmp_first_u64 orders by the leading
// 8-byte unsigned integer; cmp_hash_words by the leading 32 bytes read as
// eight unsigned 32-bit words, the last word first (not byte order);
// cmp_key_text by strncmp over the shorter length, the shorter first on a tie.
int cmp_first_u64(const MDB_val* a, const MDB_val* b);
int cmp_hash_words(const MDB_val* a, const MDB_val* b);
int cmp_key_text(const MDB_val* a, const MDB_val* b);

}  // namespace lmdb_format
}  // namespace nodara
