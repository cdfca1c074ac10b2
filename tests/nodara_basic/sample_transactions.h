// Random but well-formed transactions and blocks for the format and hashing
// tests: every list has the length the layout requires, so each one writes,
// reads back and rewrites to the same bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "nodara_basic/nodara_basic.h"
#include "nodara_basic/nodara_binary_format.h"

namespace sample {

using rng_t = std::mt19937_64;

// Fills the object representation directly, so T must be a plain block of bytes without pointers
// or other owned state. One generator call is spent per byte, so the size of T affects what later
// calls draw from the same seed.
template <typename T>
T random_bytes(rng_t& rng) {
  T value;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(rng());
  return value;
}

inline rct::key random_key(rng_t& rng) { return random_bytes<rct::key>(rng); }

// Returns exactly n keys, and an empty list for 0.
inline rct::keyV random_keys(rng_t& rng, std::size_t n) {
  rct::keyV keys(n);
  for (auto& k : keys) k = random_key(rng);
  return keys;
}

// Values of every varint width.
inline std::uint64_t random_varint_value(rng_t& rng) { return rng() >> (rng() % 64); }

// The length runs from 0 to max inclusive, so empty vectors occur as well.
inline std::vector<std::uint8_t> random_byte_vector(rng_t& rng, std::size_t max) {
  std::vector<std::uint8_t> bytes(rng() % (max + 1));
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Picks one of the output targets at random. With allow_script false the draw is 0 to 2, so the
// script target in the default branch cannot be reached.
inline nodara::tx_out random_output(rng_t& rng, bool allow_script) {
  nodara::tx_out out;
  out.amount = random_varint_value(rng);
  switch (rng() % (allow_script ? 4 : 3)) {
    case 0: out.target = nodara::txout_to_key{random_bytes<crypto::public_key>(rng)}; break;
    // Braces evaluate their elements from left to right, so the key is drawn before the view tag
    // and a seed gives the same pair.
    case 1: out.target = nodara::txout_to_tagged_key{random_bytes<crypto::public_key>(rng), random_bytes<crypto::view_tag>(rng)}; break;
    case 2: out.target = nodara::txout_to_scripthash{random_bytes<crypto::hash>(rng)}; break;
    default: {
      nodara::txout_to_script script;
      // Zero to two keys, with a script of zero to five bytes, so either list may be empty.
      script.keys.resize(rng() % 3);
      for (auto& k : script.keys) k = random_bytes<crypto::public_key>(rng);
      script.script = random_byte_vector(rng, 5);
      out.target = script;
    }
  }
  return out;
}

// The ring size is the number of key offsets; the signatures built later must use the same number.
inline nodara::txin_to_key random_key_input(rng_t& rng, std::size_t ring) {
  nodara::txin_to_key in;
  // About half of the inputs have amount 0, the rest a value of varying width.
  in.amount = rng() % 2 ? 0 : random_varint_value(rng);
  in.key_offsets.resize(ring);
  for (auto& o : in.key_offsets) o = random_varint_value(rng);
  in.k_image = random_bytes<crypto::key_image>(rng);
  return in;
}

// Fills the part shared by version 1 and version 2 samples. Inputs and outputs are appended, so tx
// must come in with both lists empty. The extra is up to 40 raw bytes and is not built from extra
// fields.
inline void fill_prefix(rng_t& rng, nodara::transaction& tx, std::uint64_t version, std::size_t n_in,
                        std::size_t n_out, std::size_t ring) {
  tx.version = version;
  // Two draws in three give an unlock time of 0.
  tx.unlock_time = rng() % 3 ? 0 : random_varint_value(rng);
  for (std::size_t i = 0; i < n_in; ++i) tx.vin.push_back(random_key_input(rng, ring));
  for (std::size_t i = 0; i < n_out; ++i) tx.vout.push_back(random_output(rng, true));
  tx.extra = random_byte_vector(rng, 40);
}

// Version 1 with ring signatures.
inline nodara::transaction v1_transaction(rng_t& rng, std::size_t n_in, std::size_t n_out, std::size_t ring) {
  nodara::transaction tx;
  fill_prefix(rng, tx, 1, n_in, n_out, ring);
  // One list per input and one signature per ring member, so 2 inputs with ring 3 hold 6
  // signatures.
  tx.signatures.resize(n_in);
  for (auto& sigs : tx.signatures) {
    sigs.resize(ring);
    for (auto& s : sigs) s = random_bytes<crypto::signature>(rng);
  }
  return tx;
}

// The number of L rounds of one proof covering `outputs` amounts.
inline std::size_t proof_rounds(std::size_t outputs) {
  // Six rounds, plus one for each doubling needed to cover the outputs: 1 output gives 6, 2 give
  // 7, and 3 or 4 give 8.
  std::size_t rounds = 6;
  while ((std::size_t(1) << (rounds - 6)) < outputs) ++rounds;
  return rounds;
}

// Version 2 of the given RingCT type, every input with the same ring size.
inline nodara::transaction rct_transaction(rng_t& rng, std::uint8_t type, std::size_t n_in, std::size_t n_out,
                                           std::size_t ring) {
  nodara::transaction tx;
  fill_prefix(rng, tx, 2, n_in, n_out, ring);
  rct::rctSig& rv = tx.rct_signatures;
  rv.type = type;
  // This type has no fee, commitments or proofs, so the prefix and the type are enough.
  if (type == rct::RctNone) return tx;
  rv.txnFee = random_varint_value(rng);
  // RctSimple keeps its pseudo outputs here, while the types from RctBulletproof on get them in
  // the prunable part at the end of this function. Other types get none.
  if (type == rct::RctSimple) rv.pseudoOuts = random_keys(rng, n_in);
  // Compact types have eight random amount bytes, the rest zero, and a zero mask. Earlier types
  // have a full random key for both.
  const bool compact = type >= rct::RctBulletproofCompact;
  rv.ecdhInfo.resize(n_out);
  for (auto& e : rv.ecdhInfo) {
    e.amount = rct::key{};
    // These draws are also made for types that are not compact, where the amount is replaced
    // below. Skipping them there would change what a given seed produces afterwards.
    for (int i = 0; i < 8; ++i) e.amount.bytes[i] = static_cast<unsigned char>(rng());
    e.mask = compact ? rct::key{} : random_key(rng);
    if (!compact) e.amount = random_key(rng);
  }
  rv.outPk.resize(n_out);
  for (auto& k : rv.outPk) k.mask = random_key(rng);

  rct::rctSigPrunable& p = rv.p;
  // A single proof covers the outputs together, so L and R grow with the rounds and not with the
  // outputs: 4 outputs need 8 keys in each.
  const std::size_t rounds = proof_rounds(n_out);
  // Tested by equality ahead of the range check below, so this type gets its own proof form
  // whatever its place in the order.
  if (type == rct::RctBulletproofPlus) {
    rct::BulletproofPlus proof;
    proof.A = random_key(rng), proof.A1 = random_key(rng), proof.B = random_key(rng);
    proof.r1 = random_key(rng), proof.s1 = random_key(rng), proof.d1 = random_key(rng);
    proof.L = random_keys(rng, rounds);
    proof.R = random_keys(rng, rounds);
    p.bulletproofs_plus.push_back(proof);
  } else if (type >= rct::RctBulletproof) {
    rct::Bulletproof proof;
    proof.A = random_key(rng), proof.S = random_key(rng), proof.T1 = random_key(rng), proof.T2 = random_key(rng);
    proof.taux = random_key(rng), proof.mu = random_key(rng);
    proof.L = random_keys(rng, rounds);
    proof.R = random_keys(rng, rounds);
    proof.a = random_key(rng), proof.b = random_key(rng), proof.t = random_key(rng);
    p.bulletproofs.push_back(proof);
  } else {
    // Types before RctBulletproof have no shared proof but one range signature for each output.
    p.rangeSigs.resize(n_out);
    for (auto& r : p.rangeSigs) {
      for (auto& k : r.asig.s0) k = random_key(rng);
      for (auto& k : r.asig.s1) k = random_key(rng);
      r.asig.ee = random_key(rng);
      for (auto& k : r.Ci) k = random_key(rng);
    }
  }
  // One CLSAG per input, with one s value per ring member.
  if (rct::is_rct_clsag(type)) {
    p.CLSAGs.resize(n_in);
    for (auto& c : p.CLSAGs) {
      c.s = random_keys(rng, ring);
      c.c1 = random_key(rng);
      c.D = random_key(rng);
    }
  } else {
    // RctFull has a single signature over the inputs together, with n_in + 1 keys per row; the
    // others have one per input with 2 keys per row. For 2 inputs and ring 3, that is one
    // signature of 3 rows by 3 keys, or two of 3 rows by 2.
    p.MGs.resize(type == rct::RctFull ? 1 : n_in);
    for (auto& mg : p.MGs) {
      mg.ss.resize(ring);
      for (auto& row : mg.ss) row = random_keys(rng, type == rct::RctFull ? n_in + 1 : 2);
      mg.cc = random_key(rng);
    }
  }
  if (type >= rct::RctBulletproof) p.pseudoOuts = random_keys(rng, n_in);
  return tx;
}

// A miner transaction of version 2 (RingCT type 0).
inline nodara::transaction miner_transaction(rng_t& rng, std::uint64_t height, std::size_t n_out) {
  nodara::transaction tx;
  tx.version = 2;
  tx.unlock_time = height + 60;
  // The one input holds the height in place of a ring, so no signatures are built.
  tx.vin.push_back(nodara::txin_gen{height});
  for (std::size_t i = 0; i < n_out; ++i) tx.vout.push_back(random_output(rng, false));
  tx.extra = random_byte_vector(rng, 40);
  tx.rct_signatures.type = rct::RctNone;
  return tx;
}

// The transaction hashes are random bytes and belong to no built transaction, so the block suits
// tests of format and hashing but not lookups. The miner transaction has one to three outputs, and
// n_tx may be 0.
inline nodara::block random_block(rng_t& rng, std::size_t n_tx) {
  nodara::block b;
  b.major_version = static_cast<std::uint8_t>(rng());
  b.minor_version = static_cast<std::uint8_t>(rng());
  b.timestamp = random_varint_value(rng);
  b.prev_id = random_bytes<crypto::hash>(rng);
  b.nonce = static_cast<std::uint32_t>(rng());
  std::uint64_t height = random_varint_value(rng);
  if (height == 202612) ++height;
  b.miner_tx = miner_transaction(rng, height, 1 + rng() % 3);
  for (std::size_t i = 0; i < n_tx; ++i) b.tx_hashes.push_back(random_bytes<crypto::hash>(rng));
  return b;
}

// One of every kind: v1, each RingCT type, a miner transaction.
inline std::vector<nodara::transaction> one_of_each(rng_t& rng) {
  std::vector<nodara::transaction> txs;
  txs.push_back(v1_transaction(rng, 1 + rng() % 3, 1 + rng() % 3, 1 + rng() % 4));
  // Types 1 to 6 with the v1 and miner samples make eight transactions. The input, output and ring
  // counts start at 1, so lists of the v1 and RingCT samples that depend on them are not empty.
  for (std::uint8_t type = 1; type <= 6; ++type)
    txs.push_back(rct_transaction(rng, type, 1 + rng() % 3, 1 + rng() % 4, 1 + rng() % 4));
  txs.push_back(miner_transaction(rng, random_varint_value(rng), 1 + rng() % 3));
  return txs;
}

// An empty string stands for a failed write, so a test that must tell failure from success should
// check for it.
inline std::string to_blob(const nodara::transaction& tx) {
  nodara::blobdata blob;
  if (!nodara::write_binary_to_blob(tx, blob)) return {};
  return blob;
}

}  // namespace sample
