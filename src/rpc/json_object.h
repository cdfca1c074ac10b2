// The JSON forms of the node's values for the ZeroMQ interface.
//
// Writers (toJsonValue) stream one JSON value straight into a byte_stream
// through RapidJSON's Writer, compact, with no document in between. Readers
// (fromJsonValue) fill a caller-owned value from an already parsed document and
// throw one of the JSON_ERROR family when the value does not fit; they never
// roll back, so a caller that needs all or nothing reads into a fresh object.
//
// Every record reader finds its members by one rule (find_member): the first
// member of the exact name wins, a missing member is MISSING_KEY, and a member
// present with the value null is not missing but fails its reader's type test.
// Integers are read only from integral numbers inside the field's range;
// fixed-size binary values and byte strings travel as hexadecimal text, written
// lowercase and read in either case; blobs travel as the raw bytes of a string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/writer.h>

#include "byte_stream.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/blobdatatype.h"
#include "nodara_basic/nodara_basic.h"
#include "nodara_protocol/defs/nodara_protocol_defs.h"
#include "ringct/rctTypes.h"
#include "rpc/message_data_structs.h"

namespace nodara {
// A pool transaction as a candidate for a block template (the pool's own).
struct tx_block_template_backlog_entry;

namespace json {

// RapidJSON's output-stream interface over a byte_stream: the text goes
// straight into the stream that becomes the outgoing message.
class json_stream {
 public:
  using Ch = char;
  explicit json_stream(lattis::byte_stream& out) noexcept : m_out(out) {}
  void Put(char c) { m_out.put(static_cast<std::uint8_t>(c)); }
  void Flush() noexcept {}

 private:
  lattis::byte_stream& m_out;
};

using json_writer = rapidjson::Writer<json_stream>;

// --- errors -------------------------------------------------------------------

class JSON_ERROR : public std::exception {
 public:
  explicit JSON_ERROR(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }

 private:
  std::string m_message;
};

// The value has the wrong kind, or (the two numeric words) lies outside the
// range of an 8-bit or 16-bit field.
class WRONG_TYPE : public JSON_ERROR {
 public:
  explicit WRONG_TYPE(const char* type_word);
};

class MISSING_KEY : public JSON_ERROR {
 public:
  explicit MISSING_KEY(const char* key);
};

// Hexadecimal text that does not decode to the value's size.
class BAD_INPUT : public JSON_ERROR {
 public:
  BAD_INPUT();
};

// A request text that is not JSON (raised by the message layer only).
class PARSE_FAIL : public JSON_ERROR {
 public:
  PARSE_FAIL();
};

// --- the member rule ------------------------------------------------------------

// Throws WRONG_TYPE "json object" unless `value` is an object.
void require_object(const rapidjson::Value& value);
// The first member named exactly `key`, or nullptr. `object` must be an object.
const rapidjson::Value* find_member(const rapidjson::Value& object, const char* key);
// As find_member, but a missing member throws MISSING_KEY with `key`.
const rapidjson::Value& get_member(const rapidjson::Value& object, const char* key);

// The most elements an array reader reserves before it has read them: an
// announced length costs memory only as its elements actually arrive, so a
// short request of many empty elements cannot make the node reserve large
// records for each of them.
constexpr std::size_t MAX_RESERVE_BYTES = 64 * 1024;
template <typename T>
std::size_t bounded_reserve_count(std::size_t announced) {
  const std::size_t most = MAX_RESERVE_BYTES / sizeof(T) + 1;
  return announced < most ? announced : most;
}

// --- primitives ---------------------------------------------------------------

void toJsonValue(json_writer& dest, bool value);
void toJsonValue(json_writer& dest, int value);
void toJsonValue(json_writer& dest, unsigned value);
void toJsonValue(json_writer& dest, long value);
void toJsonValue(json_writer& dest, unsigned long value);
void toJsonValue(json_writer& dest, long long value);
void toJsonValue(json_writer& dest, unsigned long long value);
void toJsonValue(json_writer& dest, const std::string& value);
void toJsonValue(json_writer& dest, const char* text, std::size_t length);
void toJsonValue(json_writer& dest, const std::vector<std::uint8_t>& bytes);
// Re-writes an already parsed value unchanged in content.
void toJsonValue(json_writer& dest, const rapidjson::Value& value);

void fromJsonValue(const rapidjson::Value& value, bool& dest);
void fromJsonValue(const rapidjson::Value& value, std::uint8_t& dest);
void fromJsonValue(const rapidjson::Value& value, std::int8_t& dest);
void fromJsonValue(const rapidjson::Value& value, char& dest);
void fromJsonValue(const rapidjson::Value& value, std::uint16_t& dest);
void fromJsonValue(const rapidjson::Value& value, std::int16_t& dest);
void fromJsonValue(const rapidjson::Value& value, unsigned& dest);
void fromJsonValue(const rapidjson::Value& value, int& dest);
void fromJsonValue(const rapidjson::Value& value, unsigned long& dest);
void fromJsonValue(const rapidjson::Value& value, unsigned long long& dest);
void fromJsonValue(const rapidjson::Value& value, long& dest);
void fromJsonValue(const rapidjson::Value& value, long long& dest);
void fromJsonValue(const rapidjson::Value& value, std::string& dest);
void fromJsonValue(const rapidjson::Value& value, std::vector<std::uint8_t>& dest);

// Fixed-size binary values: 2n lowercase hex digits out, exactly 2n digits of
// either case in (a failed read may leave the leading bytes overwritten).
void write_hex(json_writer& dest, const void* bytes, std::size_t size);
void read_hex(const rapidjson::Value& value, void* bytes, std::size_t size);

void toJsonValue(json_writer& dest, const crypto::hash& value);
void toJsonValue(json_writer& dest, const crypto::public_key& value);
void toJsonValue(json_writer& dest, const crypto::key_image& value);
void toJsonValue(json_writer& dest, const crypto::signature& value);
void toJsonValue(json_writer& dest, const crypto::view_tag& value);
void toJsonValue(json_writer& dest, const rct::key& value);
void fromJsonValue(const rapidjson::Value& value, crypto::hash& dest);
void fromJsonValue(const rapidjson::Value& value, crypto::public_key& dest);
void fromJsonValue(const rapidjson::Value& value, crypto::key_image& dest);
void fromJsonValue(const rapidjson::Value& value, crypto::signature& dest);
void fromJsonValue(const rapidjson::Value& value, crypto::view_tag& dest);
void fromJsonValue(const rapidjson::Value& value, rct::key& dest);

// --- transaction inputs and outputs -----------------------------------------------

void toJsonValue(json_writer& dest, const txin_gen& input);
void toJsonValue(json_writer& dest, const txin_to_script& input);
void toJsonValue(json_writer& dest, const txin_to_scripthash& input);
void toJsonValue(json_writer& dest, const txin_to_key& input);
void toJsonValue(json_writer& dest, const txin_variant& input);
void toJsonValue(json_writer& dest, const txout_to_script& target);
void toJsonValue(json_writer& dest, const txout_to_scripthash& target);
void toJsonValue(json_writer& dest, const txout_to_key& target);
void toJsonValue(json_writer& dest, const txout_to_tagged_key& target);
void toJsonValue(json_writer& dest, const tx_out& output);
void fromJsonValue(const rapidjson::Value& value, txin_gen& input);
void fromJsonValue(const rapidjson::Value& value, txin_to_script& input);
void fromJsonValue(const rapidjson::Value& value, txin_to_scripthash& input);
void fromJsonValue(const rapidjson::Value& value, txin_to_key& input);
void fromJsonValue(const rapidjson::Value& value, txin_variant& input);
void fromJsonValue(const rapidjson::Value& value, txout_to_script& target);
void fromJsonValue(const rapidjson::Value& value, txout_to_scripthash& target);
void fromJsonValue(const rapidjson::Value& value, txout_to_key& target);
void fromJsonValue(const rapidjson::Value& value, txout_to_tagged_key& target);
void fromJsonValue(const rapidjson::Value& value, tx_out& output);

// --- RingCT pieces --------------------------------------------------------------

void toJsonValue(json_writer& dest, const rct::key64& keys);
void fromJsonValue(const rapidjson::Value& value, rct::key64& keys);
void toJsonValue(json_writer& dest, const rct::ecdhTuple& tuple);
void fromJsonValue(const rapidjson::Value& value, rct::ecdhTuple& tuple);
// An output commitment travels as its mask alone; read back, its destination
// key is all zero.
void fromJsonValue(const rapidjson::Value& value, rct::ctkey& commitment);
void fromJsonValue(const rapidjson::Value& value, rct::ctkeyV& commitments);
void toJsonValue(json_writer& dest, const rct::boroSig& sig);
void fromJsonValue(const rapidjson::Value& value, rct::boroSig& sig);
void toJsonValue(json_writer& dest, const rct::rangeSig& proof);
void fromJsonValue(const rapidjson::Value& value, rct::rangeSig& proof);
void toJsonValue(json_writer& dest, const rct::Bulletproof& proof);
void fromJsonValue(const rapidjson::Value& value, rct::Bulletproof& proof);
void toJsonValue(json_writer& dest, const rct::BulletproofPlus& proof);
void fromJsonValue(const rapidjson::Value& value, rct::BulletproofPlus& proof);
void toJsonValue(json_writer& dest, const rct::mgSig& sig);
void fromJsonValue(const rapidjson::Value& value, rct::mgSig& sig);
void toJsonValue(json_writer& dest, const rct::clsag& sig);
void fromJsonValue(const rapidjson::Value& value, rct::clsag& sig);

// --- transactions and blocks ----------------------------------------------------

// The prunable part is written only when `pruned` is clear.
void toJsonValue(json_writer& dest, const rct::rctSig& sig, bool pruned);
void fromJsonValue(const rapidjson::Value& value, rct::rctSig& sig);
void toJsonValue(json_writer& dest, const transaction& tx);
void fromJsonValue(const rapidjson::Value& value, transaction& tx);
void toJsonValue(json_writer& dest, const block& b);
void fromJsonValue(const rapidjson::Value& value, block& b);

// --- chain, pool and reply records --------------------------------------------

// Each record reader reads every member into a fresh value and assigns it
// only then, so a failing member leaves its field as it was.
void toJsonValue(json_writer& dest, const tx_blob_entry& entry);
void fromJsonValue(const rapidjson::Value& value, tx_blob_entry& entry);
void toJsonValue(json_writer& dest, const block_complete_entry& entry);
void fromJsonValue(const rapidjson::Value& value, block_complete_entry& entry);
void toJsonValue(json_writer& dest, const rpc::block_with_transactions& entry);
void fromJsonValue(const rapidjson::Value& value, rpc::block_with_transactions& entry);
void toJsonValue(json_writer& dest, const rpc::transaction_info& info);
void fromJsonValue(const rapidjson::Value& value, rpc::transaction_info& info);
void toJsonValue(json_writer& dest, const rpc::output_key_and_amount_index& output);
void fromJsonValue(const rapidjson::Value& value, rpc::output_key_and_amount_index& output);
void toJsonValue(json_writer& dest, const rpc::amount_with_outputs& outputs);
void fromJsonValue(const rapidjson::Value& value, rpc::amount_with_outputs& outputs);
void toJsonValue(json_writer& dest, const rpc::tx_in_pool& tx);
void fromJsonValue(const rapidjson::Value& value, rpc::tx_in_pool& tx);
void toJsonValue(json_writer& dest, const rpc::block_header_record& header);
void fromJsonValue(const rapidjson::Value& value, rpc::block_header_record& header);
void toJsonValue(json_writer& dest, const rpc::daemon_info_record& info);
void fromJsonValue(const rapidjson::Value& value, rpc::daemon_info_record& info);
void toJsonValue(json_writer& dest, const rpc::output_distribution_record& record);
void fromJsonValue(const rapidjson::Value& value, rpc::output_distribution_record& record);
void toJsonValue(json_writer& dest, const tx_block_template_backlog_entry& entry);
void fromJsonValue(const rapidjson::Value& value, tx_block_template_backlog_entry& entry);
void toJsonValue(json_writer& dest, const rpc::peer& peer);
void fromJsonValue(const rapidjson::Value& value, rpc::peer& peer);
void toJsonValue(json_writer& dest, const rpc::hard_fork_info& info);
void fromJsonValue(const rapidjson::Value& value, rpc::hard_fork_info& info);
void toJsonValue(json_writer& dest, const rpc::output_histogram_entry& entry);
void fromJsonValue(const rapidjson::Value& value, rpc::output_histogram_entry& entry);
void toJsonValue(json_writer& dest, const rpc::output_amount_and_index& output);
void fromJsonValue(const rapidjson::Value& value, rpc::output_amount_and_index& output);
void toJsonValue(json_writer& dest, const rpc::output_key_mask_unlocked& output);
void fromJsonValue(const rapidjson::Value& value, rpc::output_key_mask_unlocked& output);

// A blob travels as the raw bytes of a JSON string. It is read with its
// stored length: unlike a text, a blob holds NUL bytes.
void write_blob(json_writer& dest, const blobdata& blob);
void read_blob(const rapidjson::Value& value, blobdata& blob);

// --- vectors ------------------------------------------------------------------

template <typename T>
void toJsonValue(json_writer& dest, const std::vector<T>& values) {
  dest.StartArray();
  for (const T& value : values) toJsonValue(dest, value);
  dest.EndArray();
}

// Replaces the vector's content by the array's elements, each appended
// value-initialised and then read; an element's error passes out unchanged and
// leaves the elements read so far, the failing one included.
template <typename T>
void fromJsonValue(const rapidjson::Value& value, std::vector<T>& values) {
  if (!value.IsArray()) throw WRONG_TYPE("json array");
  values.clear();
  values.reserve(bounded_reserve_count<T>(value.Size()));
  for (const rapidjson::Value& element : value.GetArray()) {
    values.emplace_back();
    fromJsonValue(element, values.back());
  }
}

// Writes `value` under the member `key`.
template <typename T>
void write_member(json_writer& dest, const char* key, const T& value) {
  dest.Key(key);
  toJsonValue(dest, value);
}

// Reads the required member `key` of `object` into `dest`.
template <typename T>
void read_member(const rapidjson::Value& object, const char* key, T& dest) {
  fromJsonValue(get_member(object, key), dest);
}

// Reads the required member `key` into a fresh value and only then assigns
// it, so a member that fails leaves its field as it was.
template <typename T>
void read_member_fresh(const rapidjson::Value& object, const char* key, T& dest) {
  T read{};
  read_member(object, key, read);
  dest = std::move(read);
}

}  // namespace json
}  // namespace nodara
