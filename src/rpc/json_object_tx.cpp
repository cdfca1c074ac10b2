// The JSON forms of transaction inputs and outputs, whole transactions with
// their RingCT signature, and blocks.
#include <cstring>
#include <utility>

#include "rpc/json_object.h"

namespace nodara {
namespace json {

// --- inputs ---------------------------------------------------------------------

void toJsonValue(json_writer& dest, const txin_gen& input) {
  // Holds only the fields of this kind of input. Which of the four kinds it is appears one level
  // up, in the member name that input_writer puts around the object.
  dest.StartObject();
  write_member(dest, "height", input.height);
  dest.EndObject();
}

void toJsonValue(json_writer& dest, const txin_to_script& input) {
  dest.StartObject();
  write_member(dest, "prev", input.prev);
  write_member(dest, "prevout", input.prevout);
  write_member(dest, "sigset", input.sigset);
  dest.EndObject();
}

void toJsonValue(json_writer& dest, const txin_to_scripthash& input) {
  dest.StartObject();
  write_member(dest, "prev", input.prev);
  write_member(dest, "prevout", input.prevout);
  write_member(dest, "script", input.script);
  write_member(dest, "sigset", input.sigset);
  dest.EndObject();
}

void toJsonValue(json_writer& dest, const txin_to_key& input) {
  dest.StartObject();
  write_member(dest, "amount", input.amount);
  write_member(dest, "key_offsets", input.key_offsets);
  // The field k_image is called "key_image" in the JSON, and the reader maps it back.
  write_member(dest, "key_image", input.k_image);
  dest.EndObject();
}

namespace {

// Writes one member whose name tells the reader the type, so a txin_to_key comes out as {"to_key":
// {...}}. std::visit refuses to compile without an overload for each alternative, but the name
// tests in the reader have no such guard, so a new input type has to be added in both places.
struct input_writer {
  json_writer& dest;
  void operator()(const txin_gen& in) const { write_member(dest, "gen", in); }
  void operator()(const txin_to_script& in) const { write_member(dest, "to_script", in); }
  void operator()(const txin_to_scripthash& in) const { write_member(dest, "to_scripthash", in); }
  void operator()(const txin_to_key& in) const { write_member(dest, "to_key", in); }
};

// Writes into the object that the tx_out writer has already opened, so the target stands beside
// "amount" and not in an object of its own. The names "to_script" and "to_scripthash" also occur
// for inputs; the surrounding object decides which type is meant.
struct target_writer {
  json_writer& dest;
  void operator()(const txout_to_script& out) const { write_member(dest, "to_script", out); }
  void operator()(const txout_to_scripthash& out) const { write_member(dest, "to_scripthash", out); }
  void operator()(const txout_to_key& out) const { write_member(dest, "to_key", out); }
  void operator()(const txout_to_tagged_key& out) const { write_member(dest, "to_tagged_key", out); }
};

// The lengths are compared first, so memcmp stays within both strings and a longer name with the
// same start does not match: "to_key2" has 7 characters against 6 for "to_key". Case matters.
bool name_is(const rapidjson::Value& name, const char* expected) {
  const std::size_t length = std::strlen(expected);
  return name.GetStringLength() == length && std::memcmp(name.GetString(), expected, length) == 0;
}

// Reads `value` into a fresh alternative and only then makes `variant` hold it,
// so a failing alternative leaves the variant as it was.
template <typename Alternative, typename Variant>
void read_alternative(const rapidjson::Value& value, Variant& variant) {
  Alternative read{};
  fromJsonValue(value, read);
  variant = std::move(read);
}

// Variants travel as objects of a fixed member count; any other count is
// reported in the place of a member name.
constexpr const char* INVALID_VARIANT_OBJECT = "Invalid input object";

}  // namespace

void toJsonValue(json_writer& dest, const txin_variant& input) {
  dest.StartObject();
  // Exactly one member is written here, which is the count the reader insists on.
  std::visit(input_writer{dest}, input);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, txin_gen& input) {
  require_object(value);
  read_member(value, "height", input.height);
}

void fromJsonValue(const rapidjson::Value& value, txin_to_script& input) {
  require_object(value);
  read_member(value, "prev", input.prev);
  read_member(value, "prevout", input.prevout);
  read_member(value, "sigset", input.sigset);
}

void fromJsonValue(const rapidjson::Value& value, txin_to_scripthash& input) {
  require_object(value);
  read_member(value, "prev", input.prev);
  read_member(value, "prevout", input.prevout);
  read_member(value, "script", input.script);
  read_member(value, "sigset", input.sigset);
}

void fromJsonValue(const rapidjson::Value& value, txin_to_key& input) {
  require_object(value);
  read_member(value, "amount", input.amount);
  read_member(value, "key_offsets", input.key_offsets);
  read_member(value, "key_image", input.k_image);
}

void fromJsonValue(const rapidjson::Value& value, txin_variant& input) {
  require_object(value);
  // The count is tested before MemberBegin is dereferenced, since an empty object has no first
  // member. Both {} and an object with "gen" and "to_key" together throw here.
  if (value.MemberCount() != 1) throw MISSING_KEY(INVALID_VARIANT_OBJECT);
  const auto& member = *value.MemberBegin();
  // The names exclude one another, so the order of these tests has no effect on the result.
  if (name_is(member.name, "to_key"))
    read_alternative<txin_to_key>(member.value, input);
  else if (name_is(member.name, "gen"))
    read_alternative<txin_gen>(member.value, input);
  else if (name_is(member.name, "to_script"))
    read_alternative<txin_to_script>(member.value, input);
  else if (name_is(member.name, "to_scripthash"))
    read_alternative<txin_to_scripthash>(member.value, input);
  // Any other name leaves the input as it was.
}

// --- outputs --------------------------------------------------------------------

void toJsonValue(json_writer& dest, const txout_to_script& target) {
  dest.StartObject();
  write_member(dest, "keys", target.keys);
  write_member(dest, "script", target.script);
  dest.EndObject();
}

void toJsonValue(json_writer& dest, const txout_to_scripthash& target) {
  dest.StartObject();
  write_member(dest, "hash", target.hash);
  dest.EndObject();
}

void toJsonValue(json_writer& dest, const txout_to_key& target) {
  dest.StartObject();
  write_member(dest, "key", target.key);
  dest.EndObject();
}

void toJsonValue(json_writer& dest, const txout_to_tagged_key& target) {
  dest.StartObject();
  write_member(dest, "key", target.key);
  write_member(dest, "view_tag", target.view_tag);
  dest.EndObject();
}

// Amount and target are siblings: an output of 5 to a key becomes {"amount": 5, "to_key": {...}}.
// Those are the two members the reader counts.
void toJsonValue(json_writer& dest, const tx_out& output) {
  dest.StartObject();
  write_member(dest, "amount", output.amount);
  std::visit(target_writer{dest}, output.target);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, txout_to_script& target) {
  require_object(value);
  read_member(value, "keys", target.keys);
  read_member(value, "script", target.script);
}

void fromJsonValue(const rapidjson::Value& value, txout_to_scripthash& target) {
  require_object(value);
  read_member(value, "hash", target.hash);
}

void fromJsonValue(const rapidjson::Value& value, txout_to_key& target) {
  require_object(value);
  read_member(value, "key", target.key);
}

void fromJsonValue(const rapidjson::Value& value, txout_to_tagged_key& target) {
  require_object(value);
  read_member(value, "key", target.key);
  read_member(value, "view_tag", target.view_tag);
}

void fromJsonValue(const rapidjson::Value& value, tx_out& output) {
  require_object(value);
  if (value.MemberCount() != 2) throw MISSING_KEY(INVALID_VARIANT_OBJECT);
  // The two members in either order; a name that comes twice keeps the later.
  for (const auto& member : value.GetObject()) {
    if (name_is(member.name, "amount")) {
      fromJsonValue(member.value, output.amount);
    } else if (name_is(member.name, "to_key")) {
      // The target is replaced only after its value has been read in full, so an error keeps the
      // old target, although the amount may already be new.
      read_alternative<txout_to_key>(member.value, output.target);
    } else if (name_is(member.name, "to_tagged_key")) {
      read_alternative<txout_to_tagged_key>(member.value, output.target);
    } else if (name_is(member.name, "to_script")) {
      read_alternative<txout_to_script>(member.value, output.target);
    } else if (name_is(member.name, "to_scripthash")) {
      read_alternative<txout_to_scripthash>(member.value, output.target);
    }
  }
}

// --- RingCT signature -----------------------------------------------------------

namespace {

// Types 3 to 6 keep their pseudo outputs in the prunable part, every other
// type in the base part.
bool pseudo_outs_prunable(std::uint8_t type) {
  // RctClsag, for example, selects the list in sig.p, while RctNone and any type not named here
  // select the one in sig. A new type that keeps its pseudo outputs in the prunable part has to be
  // added to this test.
  return type == rct::RctBulletproof || type == rct::RctBulletproofCompact || type == rct::RctClsag ||
         type == rct::RctBulletproofPlus;
}

// The two lists are separate fields and the type alone picks one, so sig.type has to be set before
// this is called.
const rct::keyV& pseudo_outs_of(const rct::rctSig& sig) {
  return pseudo_outs_prunable(sig.type) ? sig.p.pseudoOuts : sig.pseudoOuts;
}

// The writable form, through which the reader clears or fills the list. The reference points into
// sig and belongs to the type at the time of the call, so it has to be taken again if the type
// changes.
rct::keyV& pseudo_outs_of(rct::rctSig& sig) { return pseudo_outs_prunable(sig.type) ? sig.p.pseudoOuts : sig.pseudoOuts; }

// What the pruned-flag test and the writer count as prunable content. CLSAG
// signatures are not in it: a signature that holds them holds pseudo outputs.
bool has_prunable_content(const rct::rctSig& sig) {
  // One non-empty list is enough. The type matters only through the choice of the pseudo output
  // list.
  return !sig.p.bulletproofs.empty() || !sig.p.bulletproofs_plus.empty() || !sig.p.rangeSigs.empty() ||
         !sig.p.MGs.empty() || !pseudo_outs_of(sig).empty();
}

}  // namespace

// The pruned flag is a parameter because it belongs to the transaction and not to the signature.
// It affects the prunable part alone; the type and the base members are written either way.
void toJsonValue(json_writer& dest, const rct::rctSig& sig, bool pruned) {
  dest.StartObject();
  write_member(dest, "type", sig.type);
  // An RctNone signature has no base members. The reader makes the same test before it asks for
  // them, so the two conditions have to stay alike.
  if (sig.type != rct::RctNone) {
    write_member(dest, "encrypted", sig.ecdhInfo);
    dest.Key("commitments");
    dest.StartArray();
    // Only the mask is sent, as the ctkey reader expects. The destination is lost on the way and
    // comes back as a default key.
    for (const rct::ctkey& commitment : sig.outPk) toJsonValue(dest, commitment.mask);
    dest.EndArray();
    write_member(dest, "fee", sig.txnFee);
  }
  if (!pruned && has_prunable_content(sig)) {
    dest.Key("prunable");
    dest.StartObject();
    // Once the object is open all six lists go through write_member, used or not, because the
    // reader asks for each of the six.
    write_member(dest, "range_proofs", sig.p.rangeSigs);
    write_member(dest, "bulletproofs", sig.p.bulletproofs);
    write_member(dest, "bulletproofs_plus", sig.p.bulletproofs_plus);
    write_member(dest, "mlsags", sig.p.MGs);
    write_member(dest, "clsags", sig.p.CLSAGs);
    // Whichever list the type selects is sent under this one name. The reader uses the type to put
    // it back into the right field.
    write_member(dest, "pseudo_outs", pseudo_outs_of(sig));
    dest.EndObject();
  }
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rct::rctSig& sig) {
  require_object(value);
  // The type has to be read first: it decides whether the base members are looked for and, through
  // pseudo_outs_of, which list receives the pseudo outputs.
  read_member(value, "type", sig.type);
  if (sig.type != rct::RctNone) {
    read_member_fresh(value, "encrypted", sig.ecdhInfo);
    read_member_fresh(value, "commitments", sig.outPk);
    read_member(value, "fee", sig.txnFee);
  }
  const rapidjson::Value* prunable = find_member(value, "prunable");
  if (prunable == nullptr) {
    // A missing "prunable" stands for empty lists. Clearing them keeps a reused signature from
    // holding on to old proofs, which has_prunable_content would otherwise report to the
    // transaction reader.
    sig.p.rangeSigs.clear();
    sig.p.bulletproofs.clear();
    sig.p.bulletproofs_plus.clear();
    sig.p.MGs.clear();
    sig.p.CLSAGs.clear();
    pseudo_outs_of(sig).clear();
    return;
  }
  require_object(*prunable);
  read_member_fresh(*prunable, "range_proofs", sig.p.rangeSigs);
  read_member_fresh(*prunable, "bulletproofs", sig.p.bulletproofs);
  read_member_fresh(*prunable, "bulletproofs_plus", sig.p.bulletproofs_plus);
  read_member_fresh(*prunable, "mlsags", sig.p.MGs);
  read_member_fresh(*prunable, "clsags", sig.p.CLSAGs);
  read_member_fresh(*prunable, "pseudo_outs", pseudo_outs_of(sig));
}

// --- transactions ---------------------------------------------------------------

void toJsonValue(json_writer& dest, const transaction& tx) {
  dest.StartObject();
  write_member(dest, "version", tx.version);
  write_member(dest, "unlock_time", tx.unlock_time);
  write_member(dest, "inputs", tx.vin);
  write_member(dest, "outputs", tx.vout);
  write_member(dest, "extra", tx.extra);
  // Leaving this member out is one of the signs by which the reader recognises a pruned
  // transaction; the other is a signature without prunable content.
  if (!tx.pruned) write_member(dest, "signatures", tx.signatures);
  dest.Key("ringct");
  // The signature writer needs the pruned flag as a third argument, so the key is written
  // separately here and write_member is not used.
  toJsonValue(dest, tx.rct_signatures, tx.pruned);
  dest.EndObject();
}

namespace {

// One input of type txin_gen is required, so a txin_gen among several inputs does not count. The
// size test also guards front(), which is undefined on an empty vector.
bool is_miner_transaction(const transaction& tx) {
  return tx.vin.size() == 1 && std::holds_alternative<txin_gen>(tx.vin.front());
}

}  // namespace

void fromJsonValue(const rapidjson::Value& value, transaction& tx) {
  require_object(value);
  read_member(value, "version", tx.version);
  read_member(value, "unlock_time", tx.unlock_time);
  read_member_fresh(value, "inputs", tx.vin);
  read_member_fresh(value, "outputs", tx.vout);
  read_member_fresh(value, "extra", tx.extra);
  // Inputs and signature both have to be read before the pruned test at the end, which looks at
  // the first input and at the proof lists.
  read_member_fresh(value, "ringct", tx.rct_signatures);
  // The pointer is kept because absence is itself evidence. A transaction without "signatures" but
  // with bulletproofs in its signature is not marked as pruned.
  const rapidjson::Value* signatures = find_member(value, "signatures");
  if (signatures != nullptr) fromJsonValue(*signatures, tx.signatures);
  // A transaction whose JSON carries no prunable data was pruned; a miner
  // transaction never is.
  if (signatures == nullptr && !is_miner_transaction(tx) && !has_prunable_content(tx.rct_signatures)) tx.pruned = true;
}

// --- blocks ---------------------------------------------------------------------

void toJsonValue(json_writer& dest, const block& b) {
  dest.StartObject();
  write_member(dest, "major_version", b.major_version);
  write_member(dest, "minor_version", b.minor_version);
  write_member(dest, "timestamp", b.timestamp);
  write_member(dest, "prev_id", b.prev_id);
  write_member(dest, "nonce", b.nonce);
  // The miner transaction is nested in full, while the others appear only as hashes in
  // "tx_hashes". Their contents have to travel separately.
  write_member(dest, "miner_tx", b.miner_tx);
  write_member(dest, "tx_hashes", b.tx_hashes);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, block& b) {
  require_object(value);
  read_member(value, "major_version", b.major_version);
  read_member(value, "minor_version", b.minor_version);
  read_member(value, "timestamp", b.timestamp);
  read_member(value, "prev_id", b.prev_id);
  read_member(value, "nonce", b.nonce);
  // Reading into a local leaves b.miner_tx alone if the read throws. It also gives the transaction
  // reader a fresh object, which matters because that reader can set the pruned flag but does not
  // clear it.
  transaction miner_tx;
  read_member(value, "miner_tx", miner_tx);
  b.miner_tx = miner_tx;
  read_member_fresh(value, "tx_hashes", b.tx_hashes);
}

}  // namespace json
}  // namespace nodara
