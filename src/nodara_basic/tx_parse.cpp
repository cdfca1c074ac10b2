/*
 * Reads transactions from blobs at three depths (whole, base without the prunable part, prefix
 * alone), and gives their hashes and their blob form. The whole and base parses first read the
 * wire format, then call expand_transaction_1 to fill in what the wire leaves out: output keys
 * and, for a whole transaction, the commitments of the range proof. Cached values are dropped
 * after that. The parsers write straight into the caller's object, so after a false result its
 * content must not be used.
 */
#include "nodara_basic/tx_parse.h"

#include <exception>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_binary_format.h"
#include "nodara_basic/nodara_format_utils.h"
#include "ringct/rctOps.h"
#include "varint.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "nd"

namespace nodara {

namespace {

// Runs before any parsing, so an oversized blob costs no more than this comparison. A blob of
// exactly the maximum size passes.
bool blob_within_size_limit(const blobdata_ref& blob, bool apply_size_limit) {
  if (apply_size_limit && blob.size() > get_max_tx_size()) {
    MERROR("Tx blob too big");
    return false;
  }
  return true;
}

// The V entries of a range proof are the commitments of the outputs divided
// by 8, which the wire leaves out because outPk carries them already. A mask
// that is not a curve point cannot be divided; the transaction could never
// verify, so the expansion refuses it instead of throwing. Commitments are
// public, so the division takes the variable-time sum 0*G + (1/8)*C: every
// parse of a stored transaction (a block taking its transactions from the
// pool parses each) pays for it, and the constant-time product costs twice
// as much for nothing to hide.
template <typename Proof>
bool expand_proof(transaction& tx, std::vector<Proof>& proofs, const char* kind,
                  std::size_t (*max_outputs)(const Proof&)) {
  // One aggregated proof has to cover all outputs; none or several are refused.
  if (proofs.size() != 1) {
    MINFO("Failed to parse transaction from blob, bad " << kind << " size in tx " << tx_hash_text(tx));
    return false;
  }
  Proof& proof = proofs[0];
  // L grows by one entry each time the number of amounts doubles, so a shorter L could not cover
  // even one amount. This is settled before max_outputs derives a capacity from the proof.
  if (proof.L.size() < rct::BULLETPROOF_ROUNDS_PER_AMOUNT) {
    MINFO("Failed to parse transaction from blob, bad " << kind << " L size in tx " << tx_hash_text(tx));
    return false;
  }
  const std::size_t n_outputs = tx.vout.size();
  // An upper bound only, since proofs are padded to a power of two: 3 outputs fit a proof made for
  // 4, while 5 are refused.
  if (n_outputs > max_outputs(proof)) {
    MINFO("Failed to parse transaction from blob, bad " << kind << " max outputs in tx " << tx_hash_text(tx));
    return false;
  }
  try {
    // V gets one entry per real output, not per padded amount. Reading outPk[i] relies on the
    // caller having checked that outPk is as long as vout.
    proof.V.resize(n_outputs);
    for (std::size_t i = 0; i < n_outputs; ++i)
      rct::addKeys2(proof.V[i], rct::zeroKey, rct::invEightKey, tx.rct_signatures.outPk[i].mask);
  } catch (const std::exception&) {
    MINFO("Failed to parse transaction from blob, bad output commitment in tx " << tx_hash_text(tx));
    return false;
  }
  return true;
}

// The padded amounts of a proof, from its L count alone.
std::size_t bulletproof_padded_outputs(const rct::Bulletproof& proof) {
  return rct::bulletproof_amounts_of_rounds(proof.L.size());
}

// Like the function above, gives its proof kind the one-argument signature that expand_proof takes
// as its max_outputs pointer.
std::size_t bulletproof_plus_padded_outputs(const rct::BulletproofPlus& proof) {
  return rct::n_bulletproof_plus_max_amounts(proof);
}

}  // namespace

bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, bool apply_size_limit) {
  if (!blob_within_size_limit(blob, apply_size_limit)) return false;
  binary_archive<false> ar(blob);
  const bool read = read_binary(tx, ar);
  // Leftover bytes are an error here: otherwise blobs that differ only in their tail would read as
  // the same transaction.
  if (!read || !ar.good() || ar.bytes_left() != 0) {
    MERROR("Failed to parse transaction from blob");
    return false;
  }
  if (!expand_transaction_1(tx, false)) {
    MERROR("Failed to expand transaction data");
    return false;
  }
  // Comes after the expansion because its log lines ask for the transaction's hash, and because a
  // reused object may hold values of its former content. The blob size is set last so that the
  // invalidation cannot drop it.
  tx.invalidate_caches();
  tx.set_blob_size(blob.size());
  return true;
}

bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash,
                                     bool apply_size_limit) {
  if (!parse_and_validate_tx_from_blob(blob, tx, apply_size_limit)) return false;
  return get_transaction_hash(tx, tx_hash);
}

bool parse_and_validate_tx_from_blob(const blobdata_ref& blob, transaction& tx, crypto::hash& tx_hash,
                                     crypto::hash& tx_prefix_hash, bool apply_size_limit) {
  const bool ok = parse_and_validate_tx_from_blob(blob, tx, tx_hash, apply_size_limit);
  // Left untouched when the parse or the transaction hash fails.
  if (ok) get_transaction_prefix_hash(tx, tx_prefix_hash);
  return ok;
}

bool parse_and_validate_tx_base_from_blob(const blobdata_ref& blob, transaction& tx, bool apply_size_limit,
                                          bool refuse_trailing_data) {
  if (!blob_within_size_limit(blob, apply_size_limit)) return false;
  binary_archive<false> ar(blob);
  bool read = read_binary(static_cast<transaction_prefix&>(tx), ar);
  // Version 1 has no ring signature data, and without inputs none is read either. The input and
  // output counts come from the prefix just read, which is why it has to be read first.
  if (read && tx.version != 1 && !tx.vin.empty()) {
    const std::uint64_t n_in = tx.vin.size(), n_out = tx.vout.size();
    read = read_binary(static_cast<rct::rctSigBase&>(tx.rct_signatures), ar, n_in, n_out);
  }
  if (!read || !ar.good()) {
    MERROR("Failed to parse transaction from blob");
    return false;
  }
  // Set before the expansion, so the transaction already counts as pruned when a log line there
  // asks for its hash.
  tx.pruned = true;
  // By default a whole transaction's blob is accepted too, its remaining part simply staying
  // unread; the flag is for callers whose blob must end with the base.
  if (refuse_trailing_data && ar.bytes_left() != 0) {
    MERROR("Unexpected trailing data after transaction base");
    return false;
  }
  if (!expand_transaction_1(tx, true)) {
    MERROR("Failed to expand transaction data");
    return false;
  }
  tx.invalidate_caches();
  return true;
}

// Stops after the prefix and ignores the bytes behind it, so the blob of a whole transaction works
// here as well. Nothing is expanded.
bool parse_and_validate_tx_prefix_from_blob(const blobdata_ref& blob, transaction_prefix& tx,
                                            bool apply_size_limit) {
  if (!blob_within_size_limit(blob, apply_size_limit)) return false;
  binary_archive<false> ar(blob);
  if (!read_binary(tx, ar) || !ar.good()) {
    MERROR("Failed to parse transaction prefix from blob");
    return false;
  }
  return true;
}

// Version 1, miner transactions and type RctNone have nothing to fill in and succeed at once.
bool expand_transaction_1(transaction& tx, bool base_only) {
  if (tx.version <= 1) return true;
  if (tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin[0])) return true;
  rct::rctSig& rv = tx.rct_signatures;
  if (rv.type == rct::RctNone) return true;

  // Both the loop below and expand_proof index outPk by output number, so the sizes must match
  // before either runs.
  if (rv.outPk.size() != tx.vout.size()) {
    MINFO("Failed to parse transaction from blob, bad outPk size in tx " << tx_hash_text(tx));
    return false;
  }
  for (std::size_t i = 0; i < tx.vout.size(); ++i) {
    crypto::public_key key;
    if (!get_output_public_key(tx.vout[i], key)) {
      MINFO("Failed to get output public key for output " << i << " in tx " << tx_hash_text(tx));
      return false;
    }
    rv.outPk[i].dest = rct::pk2rct(key);
  }
  // A base parse has not read any proofs, so expand_proof would refuse it for having 0 instead of
  // 1.
  if (base_only) return true;

  if (rv.type == rct::RctBulletproofPlus)
    return expand_proof(tx, rv.p.bulletproofs_plus, "bulletproofs_plus", &bulletproof_plus_padded_outputs);
  if (rv.type == rct::RctBulletproof || rv.type == rct::RctBulletproofCompact || rv.type == rct::RctClsag)
    return expand_proof(tx, rv.p.bulletproofs, "bulletproofs", &bulletproof_padded_outputs);
  // For other types, filling in the destinations is all there is to do.
  return true;
}

// Plain and tagged outputs both hold a key; for any other kind the result is false and
// `output_public_key` is not written.
bool get_output_public_key(const tx_out& out, crypto::public_key& output_public_key) {
  if (const txout_to_key* target = std::get_if<txout_to_key>(&out.target)) {
    output_public_key = target->key;
    return true;
  }
  if (const txout_to_tagged_key* target = std::get_if<txout_to_tagged_key>(&out.target)) {
    output_public_key = target->key;
    return true;
  }
  MERROR("Unexpected output target type found: "
         << std::visit([](const auto& typed) { return typeid(typed).name(); }, out.target));
  return false;
}

// Decodes only the leading varint, so it is cheap on large blobs. Version 0 counts as version 1,
// as in expand_transaction_1. Unlike the parsers, it throws when the version cannot be read.
bool is_v1_tx(const blobdata_ref& blob) {
  std::uint64_t version = 0;
  const lattis::varint::read_result result = lattis::varint::read<64>(blob.data(), blob.data() + blob.size(), version);
  if (!result.ok()) throw std::runtime_error("Internal error getting transaction version");
  return version <= 1;
}

bool is_v1_tx(const blobdata& blob) { return is_v1_tx(to_blobdata_ref(blob)); }

// For callers that cannot go on without a hash: a failure throws, where the overload with an
// output parameter returns false.
crypto::hash get_transaction_hash(const transaction& t) {
  crypto::hash h;
  if (!get_transaction_hash(t, h, nullptr)) {
    MERROR("Failed to calculate transaction hash");
    throw std::runtime_error("Failed to calculate transaction hash");
  }
  return h;
}

bool get_transaction_hash(const transaction& t, crypto::hash& res) { return get_transaction_hash(t, res, nullptr); }

// Uses the overload that returns false, so that a refusal which only wants to log the hash does
// not turn into an exception.
std::string tx_hash_text(const transaction& t) {
  crypto::hash h;
  if (!get_transaction_hash(t, h)) return "<?>";
  std::ostringstream out;
  out << h;
  return out.str();
}

blobdata tx_to_blob(const transaction& tx) {
  blobdata blob;
  write_binary_to_blob(tx, blob);
  return blob;
}

}  // namespace nodara
