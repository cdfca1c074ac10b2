// The JSON forms of the pieces of a RingCT signature. They are carried as
// data only: no length relation between members, curve point or proof is
// checked here; that is verification's business.
#include <algorithm>

#include "rpc/json_object.h"

namespace nodara {
namespace json {

// The keys are written in index order and no length is stated. It is fixed by the type, and the
// reader accepts only an array of exactly that length.
void toJsonValue(json_writer& dest, const rct::key64& keys) {
  dest.StartArray();
  for (const rct::key& k : keys) toJsonValue(dest, k);
  dest.EndArray();
}

void fromJsonValue(const rapidjson::Value& value, rct::key64& keys) {
  // Every element is checked before the count, so a bad element reports its
  // own error even in an array of the wrong length.
  rct::keyV read;
  fromJsonValue(value, read);
  // The target has a fixed size: a longer array would make the copy run past its end, and a
  // shorter one would leave old keys in the tail. One element too many or too few therefore throws
  // while keys is still unchanged.
  if (read.size() != keys.size()) throw WRONG_TYPE(rct::key64_type_name);
  std::copy(read.begin(), read.end(), keys.begin());
}

void toJsonValue(json_writer& dest, const rct::ecdhTuple& tuple) {
  dest.StartObject();
  write_member(dest, "mask", tuple.mask);
  write_member(dest, "amount", tuple.amount);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rct::ecdhTuple& tuple) {
  require_object(value);
  read_member(value, "mask", tuple.mask);
  read_member(value, "amount", tuple.amount);
}

// A ctkey travels as its mask alone, the form in which the signature writer sends "commitments".
// The destination is reset so that no earlier value survives, and whoever needs it has to fill it
// in from elsewhere.
void fromJsonValue(const rapidjson::Value& value, rct::ctkey& commitment) {
  commitment.dest = rct::key{};
  fromJsonValue(value, commitment.mask);
}

void fromJsonValue(const rapidjson::Value& value, rct::ctkeyV& commitments) {
  // A value of the wrong type throws before the clear, so the old list survives that error but not
  // a bad element later on.
  if (!value.IsArray()) throw WRONG_TYPE("json array");
  commitments.clear();
  // The reservation only affects allocation. The loop reads every element whatever number comes
  // back, and the vector grows if it has to.
  commitments.reserve(bounded_reserve_count<rct::ctkey>(value.Size()));
  for (const rapidjson::Value& element : value.GetArray()) {
    // The new entry is appended first and filled in place, so if its read throws, the list ends
    // with that unfinished entry.
    commitments.emplace_back();
    fromJsonValue(element, commitments.back());
  }
}

void toJsonValue(json_writer& dest, const rct::boroSig& sig) {
  dest.StartObject();
  write_member(dest, "s0", sig.s0);
  write_member(dest, "s1", sig.s1);
  write_member(dest, "ee", sig.ee);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rct::boroSig& sig) {
  require_object(value);
  read_member(value, "s0", sig.s0);
  read_member(value, "s1", sig.s1);
  read_member(value, "ee", sig.ee);
}

void toJsonValue(json_writer& dest, const rct::rangeSig& proof) {
  dest.StartObject();
  write_member(dest, "asig", proof.asig);
  write_member(dest, "Ci", proof.Ci);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rct::rangeSig& proof) {
  require_object(value);
  // Both members are looked up, "Ci" first, before either is read.
  const rapidjson::Value& ci = get_member(value, "Ci");
  const rapidjson::Value& asig = get_member(value, "asig");
  // Parsing into a local keeps proof.asig unchanged when "asig" is bad. An error in "Ci" comes
  // later and leaves the new asig already stored.
  rct::boroSig sig{};
  fromJsonValue(asig, sig);
  proof.asig = sig;
  fromJsonValue(ci, proof.Ci);
}

void toJsonValue(json_writer& dest, const rct::Bulletproof& proof) {
  dest.StartObject();
  write_member(dest, "V", proof.V);
  write_member(dest, "A", proof.A);
  write_member(dest, "S", proof.S);
  write_member(dest, "T1", proof.T1);
  write_member(dest, "T2", proof.T2);
  write_member(dest, "taux", proof.taux);
  write_member(dest, "mu", proof.mu);
  write_member(dest, "L", proof.L);
  write_member(dest, "R", proof.R);
  write_member(dest, "a", proof.a);
  write_member(dest, "b", proof.b);
  write_member(dest, "t", proof.t);
  dest.EndObject();
}

// Reads member by member straight into proof, so after a throw it can mix new members with old
// ones.
void fromJsonValue(const rapidjson::Value& value, rct::Bulletproof& proof) {
  require_object(value);
  read_member(value, "V", proof.V);
  read_member(value, "A", proof.A);
  read_member(value, "S", proof.S);
  read_member(value, "T1", proof.T1);
  read_member(value, "T2", proof.T2);
  read_member(value, "taux", proof.taux);
  read_member(value, "mu", proof.mu);
  read_member(value, "L", proof.L);
  read_member(value, "R", proof.R);
  read_member(value, "a", proof.a);
  read_member(value, "b", proof.b);
  read_member(value, "t", proof.t);
}

// Shares the names V, A, L and R with the Bulletproof form, while the remaining members differ, so
// neither reader fits the other's object.
void toJsonValue(json_writer& dest, const rct::BulletproofPlus& proof) {
  dest.StartObject();
  write_member(dest, "V", proof.V);
  write_member(dest, "A", proof.A);
  write_member(dest, "A1", proof.A1);
  write_member(dest, "B", proof.B);
  write_member(dest, "r1", proof.r1);
  write_member(dest, "s1", proof.s1);
  write_member(dest, "d1", proof.d1);
  write_member(dest, "L", proof.L);
  write_member(dest, "R", proof.R);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rct::BulletproofPlus& proof) {
  require_object(value);
  read_member(value, "V", proof.V);
  read_member(value, "A", proof.A);
  read_member(value, "A1", proof.A1);
  read_member(value, "B", proof.B);
  read_member(value, "r1", proof.r1);
  read_member(value, "s1", proof.s1);
  read_member(value, "d1", proof.d1);
  read_member(value, "L", proof.L);
  read_member(value, "R", proof.R);
}

// The key images of MLSAG and CLSAG signatures are not carried: the verifier
// takes them from the inputs.
void toJsonValue(json_writer& dest, const rct::mgSig& sig) {
  dest.StartObject();
  write_member(dest, "ss", sig.ss);
  write_member(dest, "cc", sig.cc);
  dest.EndObject();
}

// Sets ss and cc and nothing else. Whatever key images sig already holds stay in place, so they
// have to be supplied separately before verification.
void fromJsonValue(const rapidjson::Value& value, rct::mgSig& sig) {
  require_object(value);
  read_member(value, "ss", sig.ss);
  read_member(value, "cc", sig.cc);
}

void toJsonValue(json_writer& dest, const rct::clsag& sig) {
  dest.StartObject();
  write_member(dest, "s", sig.s);
  write_member(dest, "c1", sig.c1);
  write_member(dest, "D", sig.D);
  dest.EndObject();
}

void fromJsonValue(const rapidjson::Value& value, rct::clsag& sig) {
  require_object(value);
  read_member(value, "s", sig.s);
  read_member(value, "c1", sig.c1);
  read_member(value, "D", sig.D);
}

}  // namespace json
}  // namespace nodara
