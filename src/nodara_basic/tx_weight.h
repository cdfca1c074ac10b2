// The weight of a transaction: the size figure that block limits, fee rules
// and the pool work with, and the fee a transaction pays.
//
// A transaction weighs its blob size, except that one whose Bulletproof or
// Bulletproof+ range proofs cover three or more (padded) outputs is charged a
// clawback: one aggregated proof for n outputs is far smaller than n proofs
// for two outputs each, and four fifths of that saving is charged back so
// that many-output transactions do not get block space for nothing.
//
// Failure results: the weights answer 2^64 - 1 (with an error line) for a
// shape they do not support and throw std::runtime_error for more than 16
// outputs under a clawback or for a weight that does not fit 64 bits; the
// fees answer false, or a fee of 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nodara_basic/nodara_basic.h"

namespace nodara {

// The failure result of the weight functions.
constexpr std::uint64_t WEIGHT_FAILURE = ~std::uint64_t(0);

// The extra weight charged for proofs over `n_padded_outputs` outputs (a
// power of two as the proofs were built for); 0 below 3. A transaction with
// more outputs than one proof covers (rct::BULLETPROOF_MAX_OUTPUTS) throws.
std::uint64_t get_transaction_weight_clawback(const transaction& tx, std::size_t n_padded_outputs);

// The weight of a complete transaction whose blob is `blob_size` bytes long;
// WEIGHT_FAILURE for a pruned one.
std::uint64_t get_transaction_weight(const transaction& tx, std::size_t blob_size);
// The same with the cached blob size, or the serialized length when none is
// cached (that length is not cached here).
std::uint64_t get_transaction_weight(const transaction& tx);

// The weight the complete form of a pruned transaction had, estimated from
// its unprunable part, its output count and its first input's ring size.
// WEIGHT_FAILURE unless the transaction is a pruned RingCT transaction of type
// RctBulletproofCompact, RctClsag or RctBulletproofPlus with a key input first.
std::uint64_t get_pruned_transaction_weight(const transaction& tx);

// The cached blob size, or the serialized length, which is then cached.
std::uint64_t get_transaction_blob_size(const transaction& tx);

// The fee: the RingCT fee from version 2 on; inputs minus outputs before.
// False (fee untouched) for a version-1 input that is not a key input, for
// outputs above the inputs, or for a sum that does not fit 64 bits.
bool get_tx_fee(const transaction& tx, std::uint64_t& fee);
// The fee, or 0 when it cannot be computed.
std::uint64_t get_tx_fee(const transaction& tx);

}  // namespace nodara
