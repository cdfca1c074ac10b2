// The entry points that turn a transaction blob into a transaction: the whole
// transaction, its base (prefix plus RingCT base, without the prunable part),
// its prefix alone, and the quick test of its version. A parsed transaction is
// then expanded: what verification needs but the wire does not carry (the
// output keys inside the RingCT commitments, the V vectors of the range
// proofs) is filled in from what it does carry.
//
// Every parse refuses a blob longer than the largest transaction
// (get_max_tx_size) when the
// caller asks for the size limit (callers handling bytes from outside the node
// do), and every successful parse leaves the hash caches of the transaction
// invalid. Failures are one log line in category "nd" and a false result;
// only the by-value hash getter and the version test throw.
#pragma once

#include <cstddef>
#include <string>

#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"

namespace nodara {

// The whole blob must be one transaction; the forms with hashes also compute
// the transaction hash (and the prefix hash) of the result.
bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, bool apply_size_limit);
bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash,
                                     bool apply_size_limit);
bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash,
                                     crypto::hash& tx_prefix_hash, bool apply_size_limit);

// Reads the prefix and the RingCT base and marks the transaction pruned. With
// `refuse_trailing_data`, bytes after the base fail the parse; without it they
// are ignored (they are normally the prunable part).
bool parse_and_validate_tx_base_from_blob(const blobdata_ref& blob, transaction& tx, bool apply_size_limit,
                                          bool refuse_trailing_data);

// Reads the prefix; bytes after it are ignored.
bool parse_and_validate_tx_prefix_from_blob(const blobdata_ref& blob, transaction_prefix& tx,
                                            bool apply_size_limit);

// Fills each output key into its RingCT commitment entry and, unless
// `base_only`, the V vector of the one range proof (commitment masks times
// 8^-1). Version 0/1, miner and RingCT-less transactions need nothing.
bool expand_transaction_1(transaction& tx, bool base_only);

// The one-time key of a key or tagged-key output; false for script outputs.
bool get_output_public_key(const tx_out& out, crypto::public_key& output_public_key);

// Whether the blob's leading varint (the version) is 0 or 1. Throws
// std::runtime_error "Internal error getting transaction version" when the
// blob is empty or the varint is non-canonical or wider than 64 bits.
bool is_v1_tx(const blobdata_ref& blob);
bool is_v1_tx(const blobdata& blob);

// The cached transaction hash. The by-value form throws std::runtime_error
// "Failed to calculate transaction hash" when it cannot be computed.
crypto::hash get_transaction_hash(const transaction& t);
bool get_transaction_hash(const transaction& t, crypto::hash& res);

// The transaction hash as log lines show it: "<" 64 hex digits ">" through
// the cache, or "<?>" when it cannot be computed (a pruned transaction), so
// that naming a transaction in a refusal never throws.
std::string tx_hash_text(const transaction& t);

// The transaction's blob; whether the writer succeeded is not reported.
blobdata tx_to_blob(const transaction& tx);

}  // namespace nodara
