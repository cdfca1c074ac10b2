// How transactions and blocks are identified: the prefix hash, the transaction
// hash (the blob's hash for version 1; for later versions the hash of three
// hashes: prefix, RingCT base, prunable part), the prunable hash, the tree root
// of a block's transactions, the block hashing blob and the block hash, with
// the caches that keep these values inside the objects, and the parser that
// turns a block blob into a block.
//
// Failures are logged at error level in category "nd" where they are found;
// the operation then answers false, except the two value getters that throw
// std::runtime_error with the logged text (get_transaction_prunable_hash,
// get_tx_tree_hash of a block). A failed computation changes no cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

void get_blob_hash(const blobdata& blob, crypto::hash& res);
void get_blob_hash(const blobdata_ref& blob, crypto::hash& res);
crypto::hash get_blob_hash(const blobdata& blob);
crypto::hash get_blob_hash(const blobdata_ref& blob);

bool tx_to_blob(const transaction& tx, blobdata& blob);
blobdata block_to_blob(const block& b);
bool block_to_blob(const block& b, blobdata& blob);

void get_transaction_prefix_hash(const transaction_prefix& tx, crypto::hash& h);
crypto::hash get_transaction_prefix_hash(const transaction_prefix& tx);

// Uncached computations. `blob`, when given, is the transaction's full blob,
// whose tail from the recorded unprunable size on is the prunable part.
bool calculate_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob, crypto::hash& res);
bool calculate_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size);

// Cached getters.
crypto::hash get_transaction_prunable_hash(const transaction& t, const blobdata_ref* blob = nullptr);
bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t* blob_size);
bool get_transaction_hash(const transaction& t, crypto::hash& res, std::size_t& blob_size);

// The hash of a transaction whose prunable part is absent but whose prunable
// hash is known; the result is also cached in the transaction.
bool get_pruned_transaction_hash(const transaction& t, const crypto::hash& pruned_data_hash, crypto::hash& res);

// Tree roots. An empty list has no root: the list forms log and answer false
// (the by-value form throws).
bool get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes, crypto::hash& h);
crypto::hash get_tx_tree_hash(const std::vector<crypto::hash>& tx_hashes);
crypto::hash get_tx_tree_hash(const block& b);

blobdata get_block_hashing_blob(const block& b);
bool calculate_block_hash(const block& b, crypto::hash& res, const blobdata_ref* blob = nullptr);
bool get_block_hash(const block& b, crypto::hash& res);
crypto::hash get_block_hash(const block& b);

// The blob must be one whole block; with `block_hash`, the block hash is
// computed from the blob and cached in the block.
bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash* block_hash);
bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b);
bool parse_and_validate_block_from_blob(const blobdata_ref& blob, block& b, crypto::hash& block_hash);

// Transaction hashes computed, served from cache; block hashes computed,
// served from cache.
void get_hash_counters(std::uint64_t& tx_hashes_calculated, std::uint64_t& tx_hashes_cached,
                       std::uint64_t& block_hashes_calculated, std::uint64_t& block_hashes_cached);

}  // namespace nodara
