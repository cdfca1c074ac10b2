/*
 * Builds a transaction from the outputs to spend and the destinations to pay, and signs it as
 * version 1 ring signatures or as version 2 RingCT. The entry points funnel into
 * construct_tx_with_tx_key, which settles the payment id, adds the inputs, fixes the order of
 * inputs and outputs, makes the keys and outputs, finishes the extra and signs last, because the
 * signature covers the hash of all that came before. The inputs, the spent key pairs and the
 * sources are parallel lists and have to stay in one order throughout. Failures are logged and
 * returned as false, and the caller's transaction is assigned only after signing succeeded.
 */
#include "nodara_core/tx_construction.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <typeinfo>
#include <unordered_set>

#include <sodium/crypto_verify_32.h>

#include "common/apply_permutation.h"
#include "crypto/random.h"
#include "device/device.h"
#include "hex.h"
#include "memwipe.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/json_format.h"
#include "nodara_basic/nodara_basic_impl.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/payment_id_nonce.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_basic/tx_parse.h"
#include "ringct/rctSigs_construction.h"
#include "ringct/rctSigs_secrets.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
// The category is set after the includes because a header may have defined its own; without the
// #undef the second definition would clash. The MCINFO statements below name their own category
// instead.
#define KAVREL_DEFAULT_LOG_CATEGORY "serialization"

namespace nodara {

namespace {

// The extra may not grow past this many bytes.
constexpr std::size_t MAX_TX_EXTRA_SIZE = 1060;
// With this many destinations or fewer, a transaction without a payment id
// gets a dummy encrypted one, so that it looks like one paying with an id.
constexpr std::size_t DUMMY_PAYMENT_ID_MAX_DESTINATIONS = 2;

// Addresses as keys of a hashed set, mixing the keyed hashes of both keys.
struct address_hash {
  // Unsigned arithmetic that may wrap, which is fine for a hash. The spend key's hash is weighted
  // by 31, so swapping the two keys of an address generally changes the result.
  std::size_t operator()(const account_public_address& a) const noexcept {
    const std::hash<crypto::public_key> key_hash;
    return 17 * 31 * 31 + 31 * key_hash(a.spend_public_key) + key_hash(a.view_public_key);
  }
};

// single_destination_view_key returns a zero key to say that there is no single recipient, so its
// callers test with this before they encrypt.
bool is_zero(const crypto::public_key& key) { return key == crypto::public_key{}; }

// A uniform choice among k positions: 64-bit draws masked to the bit width of
// k, drawn again while k or more.
std::size_t uniform_below(std::size_t k) {
  // The loop finds the bit width of k: for k = 5 it passes 1, 2 and 4 and stops at width 3, which
  // gives mask 7. k must be at least 1, since no value is below 0 and the drawing loop would never
  // end.
  unsigned width = 0;
  while (width < 64 && (std::uint64_t{1} << width) <= k) ++width;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its mask separately.
  const std::uint64_t mask = width >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
  for (;;) {
    // Drawing again keeps the choice uniform: with k = 5 the values 5, 6 and 7 are discarded,
    // whereas a remainder would make 0, 1 and 2 twice as likely as 3 and 4. At least half of the
    // masks' values are below k or one short of it, so few draws are needed.
    const std::uint64_t value = crypto::rand<std::uint64_t>() & mask;
    if (value < k) return static_cast<std::size_t>(value);
  }
}

// A Fisher-Yates shuffle in place: position i receives one of the entries from i to the end,
// itself included, which makes every order equally likely.
void shuffle_destinations(std::vector<tx_destination_entry>& destinations) {
  if (destinations.size() < 2) return;
  for (std::size_t i = 0; i + 1 < destinations.size(); ++i) {
    // The loop stops before the last entry, so uniform_below gets at least 2 here. With 3 entries
    // it chooses among 3, then among 2.
    const std::size_t j = i + uniform_below(destinations.size() - i);
    if (j != i) std::swap(destinations[i], destinations[j]);
  }
}

// "<" 16 hex digits ">".
std::string formatted(const crypto::hash8& id) {
  std::ostringstream out;
  lattis::hex::write_formatted(out, id.data, sizeof id.data);
  return out.str();
}

std::string plain_hex(const crypto::public_key& key) { return lattis::hex::encode_string(key.data, sizeof key.data); }

// Adds `amount` to `sum` unless that passes 2^64 - 1.
bool add_amount(std::uint64_t& sum, std::uint64_t amount) {
  // The room left is compared instead of the sum, because the sum itself could wrap. With 5 left
  // below the maximum, an amount of 5 is added and 6 is refused; a refused amount leaves `sum` as
  // it was.
  if (amount > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += amount;
  return true;
}

// A lone subaddress can be served by the transaction key made on its own spend key, and standard
// addresses share the ordinary one. A mix cannot share: one standard address with one subaddress,
// or two subaddresses, need a key per output, while three standard addresses do not. The counts
// come from classify_addresses, so change and repeated addresses do not weigh in.
bool additional_keys_needed(std::size_t num_stdaddresses, std::size_t num_subaddresses) {
  return num_subaddresses > 0 && (num_stdaddresses > 0 || num_subaddresses > 1);
}

// The payment id in the extra, encrypted for the one address paid.
bool handle_payment_id(transaction& tx, const std::vector<tx_destination_entry>& destinations,
                       const std::optional<account_public_address>& change_addr, const crypto::secret_key& tx_key,
                       hw::device& hwdev) {
  std::vector<tx_extra_field> fields;
  // An extra that cannot be parsed is no reason to refuse here: it is left as it is, and no
  // payment id is encrypted or added.
  if (!parse_tx_extra(tx.extra, fields)) {
    MWARNING("Failed to parse tx extra");
    return true;
  }
  tx_extra_nonce extra_nonce;
  const bool has_nonce = find_tx_extra_field_by_type(fields, extra_nonce);
  crypto::hash8 payment_id8{};
  crypto::hash payment_id{};
  if (has_nonce && get_encrypted_payment_id_from_nonce(extra_nonce.nonce, payment_id8)) {
    MDEBUG("Encrypting payment id " << formatted(payment_id8));
    // The id is encrypted to one recipient's view key, so payments to two different addresses
    // cannot carry one and end the construction.
    const crypto::public_key view_key_pub = single_destination_view_key(destinations, change_addr);
    if (is_zero(view_key_pub)) {
      MERROR("Destinations have to have exactly one output to support encrypted payment ids");
      return false;
    }
    // Encrypts `payment_id8` in place; from here on the variable holds the encrypted id, which is
    // what goes into the extra.
    if (!hwdev.encrypt_payment_id(payment_id8, view_key_pub, tx_key)) {
      MERROR("Failed to encrypt payment id");
      return false;
    }
    std::string nonce;
    set_encrypted_payment_id_nonce(nonce, payment_id8);
    // The nonce with the id in the clear has to go before the encrypted one is added, otherwise
    // the transaction would publish both.
    remove_field_from_tx_extra(tx.extra, typeid(tx_extra_nonce));
    if (!add_extra_nonce_to_tx_extra(tx.extra, nonce)) {
      MERROR("Failed to add encrypted payment id to tx extra");
      return false;
    }
    MINFO("Encrypted payment ID: " << formatted(payment_id8));
    return true;
  }
  // An unencrypted 32-byte id stays in the extra as given, and such a transaction gets no dummy.
  if (has_nonce && get_payment_id_from_nonce(extra_nonce.nonce, payment_id)) return true;

  // The count is of entries, change included, so one payee with change still gets a dummy while
  // two payees with change do not.
  if (destinations.size() > DUMMY_PAYMENT_ID_MAX_DESTINATIONS) return true;
  const crypto::public_key view_key_pub = single_destination_view_key(destinations, change_addr);
  // Unlike a real payment id, a dummy that cannot be made does not stop the transaction: each
  // failure handled from here on still returns true.
  if (is_zero(view_key_pub)) {
    MERROR("Failed to get key to encrypt dummy payment id with");
    return true;
  }
  crypto::hash8 dummy{};
  hwdev.encrypt_payment_id(dummy, view_key_pub, tx_key);
  std::string nonce;
  set_encrypted_payment_id_nonce(nonce, dummy);
  if (!add_extra_nonce_to_tx_extra(tx.extra, nonce)) MERROR("Failed to add dummy encrypted payment id to tx extra");
  return true;
}

// Who builds the transaction: the sender's keys, the subaddresses it owns and
// the device that holds the keys.
struct tx_sender {
  // All three are references, so a tx_sender must not outlive the objects it was made from;
  // construct_tx_with_tx_key keeps it on its stack for one construction.
  const account_keys& keys;
  const subaddress_map& subaddresses;
  hw::device& hwdev;
};

// The transaction's secret keys, and the public keys and amount keys the
// outputs made with them yield, shared from the public key to the signature.
struct tx_key_material {
  // The two secret members refer to the caller's keys and copy nothing. The rest is filled in
  // steps: add_construction_tx_pub_key sets the public key and the flag, add_construction_outputs
  // has the device fill the two lists, and the extra and the RingCT signature read them
  // afterwards.
  const crypto::secret_key& tx_key;
  const std::vector<crypto::secret_key>& additional_tx_keys;
  crypto::public_key txkey_pub{};
  bool need_additional_txkeys = false;
  std::vector<crypto::public_key> additional_tx_public_keys{};
  std::vector<rct::key> amount_keys{};
};

// Something to spend, and destinations whose keys are points.
bool construction_request_valid(const std::vector<tx_source_entry>& sources,
                                const std::vector<tx_destination_entry>& destinations) {
  // Later steps rely on at least one source: construction_mix_ring reads `sources[0]` and the full
  // RingCT form reads `index[0]`.
  if (sources.empty()) {
    MERROR("Empty sources");
    return false;
  }
  for (const tx_destination_entry& dst : destinations) {
    if (!address_keys_valid(dst.addr)) {
      MERROR("Invalid destination address keys");
      return false;
    }
  }
  return true;
}

// The key pair and key image of the output a source spends, which must
// derive the output's own public key.
bool derive_source_ephemeral(const tx_sender& sender, const tx_source_entry& src_entr, std::size_t i,
                             keypair& in_ephemeral, crypto::key_image& img) {
  // `real_output` indexes the ring without a check here; add_construction_inputs has compared it
  // with the ring's size before calling.
  const crypto::public_key out_key = rct::rct2pk(src_entr.outputs[src_entr.real_output].second.dest);
  if (!generate_key_image_helper(sender.keys, sender.subaddresses, out_key, src_entr.real_tx_pub_key,
                                 src_entr.real_additional_tx_pub_keys, src_entr.real_output_in_tx_index,
                                 in_ephemeral, img, sender.hwdev)) {
    MERROR("Key image generation failed!");
    return false;
  }
  // crypto_verify_32 returns 0 for equal keys and compares in constant time. A mismatch means that
  // the derived secret key does not belong to the output named by the source, so a signature made
  // with it could not verify.
  if (crypto_verify_32(reinterpret_cast<const unsigned char*>(in_ephemeral.public_key.data),
                       reinterpret_cast<const unsigned char*>(out_key.data)) != 0) {
    MERROR("derived public key mismatch with output public key at index "
           << i << ", real out " << src_entr.real_output << "! \n"
           << "derived_key:" << plain_hex(in_ephemeral.public_key) << "\n"
           << "real output_public_key:" << plain_hex(out_key));
    MERROR("amount " << src_entr.amount << ", rct " << (src_entr.rct ? 1 : 0));
    MERROR("tx pubkey " << src_entr.real_tx_pub_key << ", real_output_in_tx_index "
                        << src_entr.real_output_in_tx_index);
    return false;
  }
  return true;
}

// One input per source, with the key pair of each spent output in
// `in_contexts` and the sum of the amounts spent.
bool add_construction_inputs(const tx_sender& sender, const std::vector<tx_source_entry>& sources, transaction& tx,
                             std::vector<keypair>& in_contexts, std::uint64_t& summary_inputs_money) {
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const tx_source_entry& src_entr = sources[i];
    // Also refuses an empty ring, since no index is below a size of 0.
    if (src_entr.real_output >= src_entr.outputs.size()) {
      MERROR("real_output index (" << src_entr.real_output << ")bigger than output_keys.size()="
                                   << src_entr.outputs.size());
      return false;
    }
    // This check lets sign_construction_ringct add up the same amounts later without testing for
    // overflow again.
    if (!add_amount(summary_inputs_money, src_entr.amount)) {
      MERROR("Transaction inputs money overflows at input " << i);
      return false;
    }

    // The key pair is derived directly into its place in the list. The reference stays valid
    // because nothing more is appended before the next round, which takes a new one.
    in_contexts.emplace_back();
    keypair& in_ephemeral = in_contexts.back();
    crypto::key_image img{};
    if (!derive_source_ephemeral(sender, src_entr, i, in_ephemeral, img)) return false;

    txin_to_key input_to_key;
    input_to_key.amount = src_entr.amount;
    input_to_key.k_image = img;
    // The ring members' indexes are collected in ring order and stored in the relative form that
    // the input's `key_offsets` holds.
    std::vector<std::uint64_t> offsets;
    offsets.reserve(src_entr.outputs.size());
    for (const tx_source_entry::output_entry& member : src_entr.outputs) offsets.push_back(member.first);
    input_to_key.key_offsets = absolute_offsets_to_relative(offsets);
    tx.vin.push_back(input_to_key);
  }
  return true;
}

// Inputs by key image, greatest first; key pairs and sources follow.
void sort_construction_inputs(transaction& tx, std::vector<keypair>& in_contexts,
                              std::vector<tx_source_entry>& sources) {
  // Positions are sorted first and the inputs stay where they are, because the comparison looks up
  // key images through `tx.vin` by original position.
  std::vector<std::size_t> ins_order(sources.size());
  for (std::size_t n = 0; n < ins_order.size(); ++n) ins_order[n] = n;
  std::sort(ins_order.begin(), ins_order.end(), [&](std::size_t i0, std::size_t i1) {
    const crypto::key_image& k0 = std::get<txin_to_key>(tx.vin[i0]).k_image;
    const crypto::key_image& k1 = std::get<txin_to_key>(tx.vin[i1]).k_image;
    // Compares the key images as unsigned bytes from the first one on: an image starting with 0x80
    // comes before one starting with 0x7f.
    return std::memcmp(k0.data, k1.data, sizeof k0.data) > 0;
  });
  // One permutation moves all three lists with the same swaps. If one were left out, an input
  // would be signed with another input's secret key or ring. `sources` is the caller's own vector,
  // so the caller sees the new order too.
  tools::apply_permutation(ins_order, [&](std::size_t i0, std::size_t i1) {
    std::swap(tx.vin[i0], tx.vin[i1]);
    std::swap(in_contexts[i0], in_contexts[i1]);
    std::swap(sources[i0], sources[i1]);
  });
}

// The transaction public key in the extra (on the one subaddress paid when
// that is the only destination), and whether outputs need keys of their own,
// one per destination then.
bool add_construction_tx_pub_key(transaction& tx, const std::vector<tx_destination_entry>& destinations,
                                 const std::optional<account_public_address>& change_addr, hw::device& hwdev,
                                 tx_key_material& keys) {
  std::size_t num_stdaddresses = 0;
  std::size_t num_subaddresses = 0;
  account_public_address single_dest_subaddress{};
  classify_addresses(destinations, change_addr, num_stdaddresses, num_subaddresses, single_dest_subaddress);
  {
    // With secret r, R is r times the spend key of the subaddress when that is the one address
    // paid, and r times the base point otherwise. Change is not counted, so a subaddress paid with
    // change going back still takes the first form. The block ends the life of this copy of r as
    // soon as R is made.
    rct::secret_scalar r;
    std::memcpy(r.bytes, keys.tx_key.data, sizeof r.bytes);
    rct::key R{};
    if (num_stdaddresses == 0 && num_subaddresses == 1)
      hwdev.scalarmultKey(R, rct::pk2rct(single_dest_subaddress.spend_public_key), r);
    else
      hwdev.scalarmultBase(R, r);
    keys.txkey_pub = rct::rct2pk(R);
  }
  // The caller's extra may already carry a transaction public key; it is removed so that the key
  // made here does not stand beside it.
  remove_field_from_tx_extra(tx.extra, typeid(tx_extra_pub_key));
  add_tx_pub_key_to_extra(tx, keys.txkey_pub);

  keys.need_additional_txkeys = additional_keys_needed(num_stdaddresses, num_subaddresses);
  // Once extra keys are needed, every destination entry has one, change and repeated addresses
  // included: two subaddresses and change make three entries and need three keys.
  if (keys.need_additional_txkeys && keys.additional_tx_keys.size() != destinations.size()) {
    MERROR("Wrong amount of additional tx keys");
    return false;
  }
  return true;
}

// One output per destination, and the sum of the amounts paid. Change to an
// address the sender does not own may carry no amount.
bool add_construction_outputs(transaction& tx, const tx_sender& sender,
                              const std::vector<tx_destination_entry>& destinations,
                              const std::optional<account_public_address>& change_addr, bool change_is_own,
                              bool use_view_tags, tx_key_material& keys, std::uint64_t& summary_outs_money) {
  // The index is passed to the device for the output's keys and is also the output's place in
  // `tx.vout`, so the destinations must have their final order before this loop starts.
  for (std::size_t output_index = 0; output_index < destinations.size(); ++output_index) {
    const tx_destination_entry& dst_entr = destinations[output_index];
    // Version 1 refuses an output of zero; version 2 accepts it, which allows change of zero.
    if (tx.version == 1 && dst_entr.amount == 0) {
      MERROR("Destination with wrong amount: " << dst_entr.amount);
      return false;
    }
    // Guards against sending leftover money to an address the sender cannot spend from. An entry
    // of zero to a foreign change address passes, since nothing is lost with it.
    if (change_addr && dst_entr.addr == *change_addr && !change_is_own && dst_entr.amount != 0) {
      MERROR("Non-zero amount change address is not recognized as belonging to the sender account");
      return false;
    }
    crypto::public_key out_eph_public_key{};
    crypto::view_tag view_tag{};
    // One call per output, with the key lists passed along so that they grow with the outputs;
    // finish_construction_extra checks the number of public keys afterwards.
    if (!sender.hwdev.generate_output_ephemeral_keys(tx.version, sender.keys, keys.txkey_pub, keys.tx_key, dst_entr,
                                                     change_addr, output_index, keys.need_additional_txkeys,
                                                     keys.additional_tx_keys, keys.additional_tx_public_keys,
                                                     keys.amount_keys, out_eph_public_key, use_view_tags, view_tag)) {
      MERROR("Failed to generate output ephemeral keys");
      return false;
    }
    tx_out out;
    set_tx_out(dst_entr.amount, out_eph_public_key, use_view_tags, view_tag, out);
    tx.vout.push_back(out);
    // The output is already in `tx` when the sum overflows, which does no harm: the transaction is
    // the local one of construct_tx_with_tx_key and is dropped on failure.
    if (!add_amount(summary_outs_money, dst_entr.amount)) {
      MERROR("Transaction outputs money overflows at output " << output_index);
      return false;
    }
  }
  return true;
}

// The outputs' own public keys in the extra when they have them, the extra
// sorted, and its size within the limit.
bool finish_construction_extra(transaction& tx, const tx_key_material& keys) {
  // Each additional secret key must have yielded one public key, or both lists must be empty.
  if (keys.additional_tx_public_keys.size() != keys.additional_tx_keys.size()) {
    MERROR("Internal error creating additional public keys");
    return false;
  }
  // Runs even when no additional keys are needed, so a list that came with the caller's extra does
  // not survive into the transaction.
  remove_field_from_tx_extra(tx.extra, typeid(tx_extra_additional_pub_keys));
  MDEBUG("tx pubkey: " << keys.txkey_pub);
  if (keys.need_additional_txkeys) {
    MDEBUG("additional tx pubkeys: ");
    for (const crypto::public_key& key : keys.additional_tx_public_keys) MDEBUG(key);
    add_additional_tx_pub_keys_to_extra(tx.extra, keys.additional_tx_public_keys);
  }
  // Input and output are the same vector. Sorting follows the last addition, so that every field
  // takes its place in the order.
  if (!sort_tx_extra(tx.extra, tx.extra)) return false;
  // Measured after all fields are in, since the payment id and the keys add to what the caller
  // passed. 1060 bytes pass, 1061 do not.
  if (tx.extra.size() > MAX_TX_EXTRA_SIZE) {
    MERROR("TX extra size (" << tx.extra.size() << ") is greater than max allowed (" << MAX_TX_EXTRA_SIZE << ")");
    return false;
  }
  return true;
}

// Version 1: a ring signature per input over the prefix (none with a null
// spend key), logged with the rings and signatures.
bool sign_construction_rings(transaction& tx, const std::vector<tx_source_entry>& sources,
                             const std::vector<keypair>& in_contexts, bool zero_secret_key) {
  // The prefix must be final here: every input signs this one hash, and a later change to inputs,
  // outputs or extra would invalidate all the signatures.
  const crypto::hash tx_prefix_hash = get_transaction_prefix_hash(tx);
  std::ostringstream ss_ring_s;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const tx_source_entry& src_entr = sources[i];
    std::vector<crypto::public_key> keys;
    for (const tx_source_entry::output_entry& member : src_entr.outputs) keys.push_back(rct::rct2pk(member.second.dest));
    // The pointers are taken in a second loop, after `keys` has stopped growing; appending could
    // move its elements and leave earlier pointers dangling.
    std::vector<const crypto::public_key*> keys_ptrs;
    for (const crypto::public_key& key : keys) keys_ptrs.push_back(&key);
    // The input gets one signature slot per ring member even when signing is skipped, so the shape
    // of the signatures matches the inputs either way.
    tx.signatures.emplace_back(src_entr.outputs.size());
    std::vector<crypto::signature>& sigs = tx.signatures.back();
    const crypto::key_image& image = std::get<txin_to_key>(tx.vin[i]).k_image;
    if (!zero_secret_key) {
      // The signer treats a ring member that is not a point as misuse of
      // the process; a caller's bad ring is refused here instead.
      if (!crypto::ring_signature_inputs_valid(image, keys_ptrs.data(), keys_ptrs.size(), src_entr.real_output)) {
        MERROR("Invalid ring member or key image at input " << i);
        return false;
      }
      // The secret key belongs to the input at the same index, which holds because
      // sort_construction_inputs moved the key pairs along with the inputs.
      crypto::generate_ring_signature(tx_prefix_hash, image, keys_ptrs.data(), keys_ptrs.size(),
                                      in_contexts[i].secret_key, src_entr.real_output, sigs.data());
    }
    ss_ring_s << "pub_keys:\n";
    for (const crypto::public_key* key : keys_ptrs) ss_ring_s << *key << "\n";
    ss_ring_s << "signatures:\n";
    for (const crypto::signature& s : sigs) {
      lattis::hex::write_formatted(ss_ring_s, &s, sizeof s);
      ss_ring_s << "\n";
    }
    ss_ring_s << "prefix_hash:" << tx_prefix_hash << "\nreal_output: " << src_entr.real_output << "\n";
  }
  MCINFO("construct_tx", "transaction_created: " << get_transaction_hash(tx) << "\n"
                                                 << obj_to_json_str(tx) << "\n"
                                                 << ss_ring_s.str());
  return true;
}

// The rings the RingCT signature is made over: one row per input for the
// simple types, one row per ring position across the inputs for the full one.
rct::ctkeyM construction_mix_ring(const std::vector<tx_source_entry>& sources, bool use_simple_rct) {
  // Two sources with rings of 11 give 2 rows of 11 in the simple layout. The full layout turns
  // this around: one source with a ring of 11 gives 11 rows of 1.
  rct::ctkeyM mixRing(use_simple_rct ? sources.size() : sources[0].outputs.size());
  if (use_simple_rct) {
    for (std::size_t i = 0; i < sources.size(); ++i)
      for (const tx_source_entry::output_entry& member : sources[i].outputs) mixRing[i].push_back(member.second);
  } else {
    // The rows were counted from the first ring, so the second bound keeps a longer ring from
    // writing past them.
    for (std::size_t i = 0; i < sources.size(); ++i)
      for (std::size_t n = 0; n < sources[i].outputs.size() && n < mixRing.size(); ++n)
        mixRing[n].push_back(sources[i].outputs[n].second);
  }
  return mixRing;
}

// Version 2: the amounts move into the RingCT signature, made over the
// prefix with the spent outputs' secret keys and masks.
bool sign_construction_ringct(transaction& tx, const std::vector<tx_source_entry>& sources,
                              const std::vector<keypair>& in_contexts, const std::vector<rct::key>& amount_keys,
                              const rct::RCTConfig& rct_config, hw::device& hwdev) {
  // The full form is left for one case, a single source with Borromean range proofs; several
  // sources or another kind of range proof take the simple form.
  const bool use_simple_rct = sources.size() > 1 || rct_config.range_proof_kind != rct::RangeBorromean;
  std::uint64_t amount_in = 0;
  std::uint64_t amount_out = 0;
  rct::secret_ctkeys inSk(sources.size());  // locked, wiped on every way out
  std::vector<std::uint64_t> inamounts;
  std::vector<unsigned int> index;
  // Inputs, amounts, ring indexes and secrets are gathered in the sorted order of `sources`, so
  // entry i of each list describes input i.
  for (std::size_t i = 0; i < sources.size(); ++i) {
    amount_in += sources[i].amount;  // cannot wrap: the input sum was checked before
    inamounts.push_back(sources[i].amount);
    index.push_back(static_cast<unsigned int>(sources[i].real_output));
    std::memcpy(inSk[i].dest.bytes, in_contexts[i].secret_key.data, sizeof inSk[i].dest.bytes);
    inSk[i].mask = sources[i].mask;
  }
  // The output amounts have to be read here, because they are set to 0 in the transaction further
  // down.
  rct::keyV destination_keys;
  std::vector<std::uint64_t> outamounts;
  for (const tx_out& out : tx.vout) {
    crypto::public_key output_public_key{};
    get_output_public_key(out, output_public_key);
    destination_keys.push_back(rct::pk2rct(output_public_key));
    outamounts.push_back(out.amount);
    amount_out += out.amount;
  }

  const rct::ctkeyM mixRing = construction_mix_ring(sources, use_simple_rct);
  // The full form takes the fee as one more amount after the outputs: 100 in and outputs of 90 and
  // 7 give the list 90, 7, 3. With no fee nothing is appended. The simple form gets the difference
  // as an argument instead. It cannot go below zero, as the caller has refused outputs above
  // inputs.
  if (!use_simple_rct && amount_in > amount_out) outamounts.push_back(amount_in - amount_out);

  // Hiding the amounts comes after they were copied and before the prefix is hashed, so the signed
  // hash covers the zeros that the finished transaction shows. An input whose source is not RingCT
  // keeps its amount in the open.
  for (std::size_t i = 0; i < tx.vin.size(); ++i)
    if (sources[i].rct) std::get<txin_to_key>(tx.vin[i]).amount = 0;
  for (tx_out& out : tx.vout) out.amount = 0;

  crypto::hash tx_prefix_hash{};
  hwdev.get_transaction_prefix_hash(tx, tx_prefix_hash);
  rct::ctkeyV outSk;
  // `index[0]` is enough for the full form because it is reached with one source only.
  if (use_simple_rct)
    tx.rct_signatures = rct::genRctSimple(rct::hash2rct(tx_prefix_hash), inSk.keys(), destination_keys, inamounts,
                                          outamounts, amount_in - amount_out, mixRing, amount_keys, index, outSk,
                                          rct_config, hwdev);
  else
    tx.rct_signatures = rct::genRct(rct::hash2rct(tx_prefix_hash), inSk.keys(), destination_keys, outamounts,
                                    mixRing, amount_keys, index[0], outSk, rct_config, hwdev);
  // The outputs' secrets are wiped before the size is judged, so the failing return leaves none of
  // them in memory either.
  const std::size_t out_secrets = outSk.size();
  memwipe(outSk.data(), outSk.size() * sizeof(rct::ctkey));
  if (out_secrets != tx.vout.size()) {
    MERROR("outSk size does not match vout");
    return false;
  }
  MCINFO("construct_tx", "transaction_created: " << get_transaction_hash(tx) << "\n"
                                                 << obj_to_json_str(tx) << "\n");
  return true;
}

}  // namespace

// Uses memwipe because a plain memset on an object about to die may be removed by the optimizer.
// It runs for every copy, so copying a source leaves no extra trace behind.
tx_source_entry::signer_keys::~signer_keys() { memwipe(&k, sizeof k); }

// Counts distinct addresses other than the change address: A, A, a subaddress S and change give
// one standard address and one subaddress. `single_dest_subaddress` receives the last new
// subaddress met, so it is meaningful only when the count is 1, and it stays untouched when there
// is none. The counts do not depend on the order of the destinations, so the decision on
// additional keys is the same before and after the shuffle.
void classify_addresses(const std::vector<tx_destination_entry>& destinations,
                        const std::optional<account_public_address>& change_addr, std::size_t& num_stdaddresses,
                        std::size_t& num_subaddresses, account_public_address& single_dest_subaddress) {
  num_stdaddresses = 0;
  num_subaddresses = 0;
  std::unordered_set<account_public_address, address_hash> unique_dst_addresses;
  for (const tx_destination_entry& dst_entr : destinations) {
    if (change_addr && dst_entr.addr == *change_addr) continue;
    if (!unique_dst_addresses.insert(dst_entr.addr).second) continue;
    if (dst_entr.is_subaddress) {
      ++num_subaddresses;
      single_dest_subaddress = dst_entr.addr;
    } else {
      ++num_stdaddresses;
    }
  }
  MDEBUG("destinations include " << num_stdaddresses << " standard addresses and " << num_subaddresses
                                 << " subaddresses");
}

// Finds the view key of the one address that receives money, passing over zero amounts, change and
// repeats. Two entries for A plus change give A's view key; entries for A and B give the zero key.
// When nobody but the change address is left, its own view key is returned, and without a change
// address the result is the zero key.
crypto::public_key single_destination_view_key(const std::vector<tx_destination_entry>& destinations,
                                               const std::optional<account_public_address>& change_addr) {
  account_public_address addr{};
  bool found = false;
  for (const tx_destination_entry& dst : destinations) {
    if (dst.amount == 0) continue;
    if (change_addr && dst.addr == *change_addr) continue;
    if (dst.addr == addr) continue;
    if (found) return crypto::public_key{};
    addr = dst.addr;
    found = true;
  }
  if (!found && change_addr) return change_addr->view_public_key;
  return addr.view_public_key;
}

// Returns the index under which the sender owns the address, or no value. construct_tx_with_tx_key
// uses it to decide whether change may carry money.
std::optional<subaddress_index> owned_subaddress_index(const account_public_address& address,
                                                       const subaddress_map& subaddresses,
                                                       const account_keys& sender_account_keys) {
  // The index starts at zero, the one construct_tx_v1 gives to the account's own address, so an
  // address whose spend key is not in the table is still tested against that index.
  subaddress_index index{};
  const auto found = subaddresses.find(address.spend_public_key);
  if (found != subaddresses.end()) index = found->second;
  // Finding the spend key in the table is not enough: the whole address is derived again and
  // compared, so an address with a known spend key and a foreign view key is refused.
  if (sender_account_keys.get_device().get_subaddress(sender_account_keys, index) == address) return index;
  return std::nullopt;
}

// Works on the caller's `sources` and `destinations` directly: the sources come back sorted by key
// image and the destinations shuffled if asked for, even when a later step fails. `caller_tx`
// changes only on success.
bool construct_tx_with_tx_key(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                              std::vector<tx_source_entry>& sources, std::vector<tx_destination_entry>& destinations,
                              const std::optional<account_public_address>& change_addr,
                              const std::vector<std::uint8_t>& extra, transaction& caller_tx,
                              const crypto::secret_key& tx_key,
                              const std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                              const rct::RCTConfig& rct_config, bool shuffle_outs, bool use_view_tags) {
  hw::device& hwdev = sender_account_keys.get_device();
  const tx_sender sender{sender_account_keys, subaddresses, hwdev};
  if (!construction_request_valid(sources, destinations)) return false;
  const bool change_is_own =
      change_addr && owned_subaddress_index(*change_addr, subaddresses, sender_account_keys).has_value();

  // The transaction is built apart and handed to the caller only when whole.
  transaction tx;
  // The version decides the rest of the path: 1 is signed with ring signatures over visible
  // amounts, 2 with RingCT.
  tx.version = rct ? 2 : 1;
  tx.unlock_time = 0;
  tx.extra = extra;
  if (!handle_payment_id(tx, destinations, change_addr, tx_key, hwdev)) return false;

  std::vector<keypair> in_contexts;
  std::uint64_t summary_inputs_money = 0;
  if (!add_construction_inputs(sender, sources, tx, in_contexts, summary_inputs_money)) return false;
  // The shuffle has to come before the outputs are made, since each output's keys are made for its
  // position. The inputs are sorted only now because their order depends on key images that
  // add_construction_inputs has just computed.
  if (shuffle_outs) shuffle_destinations(destinations);
  sort_construction_inputs(tx, in_contexts, sources);

  tx_key_material keys{tx_key, additional_tx_keys};
  if (!add_construction_tx_pub_key(tx, destinations, change_addr, hwdev, keys)) return false;
  std::uint64_t summary_outs_money = 0;
  if (!add_construction_outputs(tx, sender, destinations, change_addr, change_is_own, use_view_tags, keys,
                                summary_outs_money))
    return false;
  if (!finish_construction_extra(tx, keys)) return false;
  // Equal sums pass and mean a fee of 0. The RingCT step subtracts the outputs from the inputs in
  // unsigned arithmetic and depends on this check.
  if (summary_outs_money > summary_inputs_money) {
    MERROR("Transaction inputs money (" << summary_inputs_money << ") less than outputs money ("
                                        << summary_outs_money << ")");
    return false;
  }
  const bool zero_secret_key = sender_account_keys.spend_secret_key == crypto::zero_secret_key;
  if (zero_secret_key) MDEBUG("Null secret key, skipping signatures");

  if (tx.version == 1) {
    if (!sign_construction_rings(tx, sources, in_contexts, zero_secret_key)) return false;
  } else {
    if (!sign_construction_ringct(tx, sources, in_contexts, keys.amount_keys, rct_config, hwdev)) return false;
  }

  // Anything cached while the transaction was still being put together must not travel with the
  // copy handed to the caller.
  tx.invalidate_caches();
  caller_tx = tx;
  return true;
}

// Wraps construct_tx_with_tx_key in a device session and makes the additional keys when the
// destinations call for them. `tx_key` and `additional_tx_keys` are the caller's, who therefore
// still has the secrets after the call.
bool construct_tx_generating_keys(const account_keys& sender_account_keys, const subaddress_map& subaddresses,
                                  std::vector<tx_source_entry>& sources,
                                  std::vector<tx_destination_entry>& destinations,
                                  const std::optional<account_public_address>& change_addr,
                                  const std::vector<std::uint8_t>& extra, transaction& tx, crypto::secret_key& tx_key,
                                  std::vector<crypto::secret_key>& additional_tx_keys, bool rct,
                                  const rct::RCTConfig& rct_config, bool use_view_tags) {
  hw::device& hwdev = sender_account_keys.get_device();
  hwdev.begin_tx(tx_key);
  // Closes the device's transaction on every way out, early returns and exceptions included. It is
  // declared after begin_tx, so a begin_tx that throws is not followed by end_tx.
  struct end_tx_on_exit {
    hw::device& hwdev;
    ~end_tx_on_exit() { hwdev.end_tx(); }
  } end_tx{hwdev};

  std::size_t num_stdaddresses = 0;
  std::size_t num_subaddresses = 0;
  account_public_address single_dest_subaddress{};
  classify_addresses(destinations, change_addr, num_stdaddresses, num_subaddresses, single_dest_subaddress);
  if (additional_keys_needed(num_stdaddresses, num_subaddresses)) {
    additional_tx_keys.clear();  // each key wipes itself
    // One key per entry, not per distinct address, which is the number that
    // add_construction_tx_pub_key insists on. The keys are random and tied to no particular entry,
    // so the shuffle that follows does not disturb them.
    for (std::size_t i = 0; i < destinations.size(); ++i) {
      keypair fresh;
      hwdev.generate_keys(fresh.public_key, fresh.secret_key);
      additional_tx_keys.push_back(fresh.secret_key);
    }
  }
  return construct_tx_with_tx_key(sender_account_keys, subaddresses, sources, destinations, change_addr, extra, tx,
                                  tx_key, additional_tx_keys, rct, rct_config, true, use_view_tags);
}

// The plain version 1 case, without RingCT and view tags. The range proof setting passed below is
// not read on that path. The transaction's secret keys are locals and are not given back to the
// caller.
bool construct_tx_v1(const account_keys& sender_account_keys, std::vector<tx_source_entry>& sources,
                     const std::vector<tx_destination_entry>& destinations,
                     const std::optional<account_public_address>& change_addr,
                     const std::vector<std::uint8_t>& extra, transaction& tx) {
  subaddress_map subaddresses;
  // The table holds the account's main address alone, so outputs received on other subaddresses
  // are not found through it.
  subaddresses[sender_account_keys.account_address.spend_public_key] = {0, 0};
  crypto::secret_key tx_key;
  std::vector<crypto::secret_key> additional_tx_keys;
  // The construction shuffles the destinations it is given; the copy keeps the caller's const list
  // in order. `sources` is passed on directly and does come back sorted.
  std::vector<tx_destination_entry> destinations_copy = destinations;
  return construct_tx_generating_keys(sender_account_keys, subaddresses, sources, destinations_copy, change_addr,
                                      extra, tx, tx_key, additional_tx_keys, false, {rct::RangeBorromean, 0}, false);
}

}  // namespace nodara
