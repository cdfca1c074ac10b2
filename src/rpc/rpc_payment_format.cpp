// The encoding of the payment ledger's records, the state file's bytes (the
// layout is described in rpc_payment.h).
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "nodara_basic/nodara_binary_format.h"
#include "rpc/rpc_payment.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"

namespace nodara {

namespace detail {

// A time as its 8 bytes, least significant first.
template <class Archive>
bool fixed_time(Archive& ar, serialization::value_of<Archive, std::uint64_t>& t) {
  ar.serialize_fixed_int(t);
  return ar.good();
}

// The format version: written as 0, read and ignored.
template <class Archive>
bool format_version(Archive& ar) {
  std::uint32_t version = 0;
  ar.serialize_varint(version);
  return ar.good();
}

template <class Archive, typename Container, typename Entry>
bool associative(Archive& ar, serialization::value_of<Archive, Container>& container) {
  return serialization::detail::serialize_associative<Archive::is_saving, Container, Entry>(ar, container);
}

}  // namespace detail

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rpc_payment::mining_templates>& t) {
  using serialization::field;
  return field(ar, t.template_block) && field(ar, t.previous_template_block) && field(ar, t.hashing_blob) &&
         field(ar, t.previous_hashing_blob) && field(ar, t.seed_height) && field(ar, t.previous_seed_height) &&
         field(ar, t.seed_hash) && field(ar, t.previous_seed_hash) && field(ar, t.cookie);
}

namespace detail {

// The writer copies the templates' bytes; the reader reads the templates,
// which encode themselves again.
template <class Archive>
bool templates(Archive& ar, serialization::value_of<Archive, rpc_payment::encoded_templates>& t) {
  if constexpr (Archive::is_saving) {
    if (t.bytes().empty()) {
      ar.set_fail();
      return false;
    }
    ar.serialize_blob(t.bytes().data(), t.bytes().size());
    return ar.good();
  } else {
    bool read = false;
    t.change([&](rpc_payment::mining_templates& m) { read = serialize_object(ar, m) && ar.good(); });
    return read;
  }
}

}  // namespace detail

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rpc_payment::client_info>& c) {
  using serialization::field;
  using nonce_set = std::unordered_set<std::uint64_t>;
  return detail::format_version(ar) && detail::templates(ar, c.templates) && field(ar, c.top_hash) &&
         field(ar, c.previous_top_hash) && field(ar, c.credits) &&
         detail::associative<Archive, nonce_set, std::uint64_t>(ar, c.nonces_seen) &&
         detail::associative<Archive, nonce_set, std::uint64_t>(ar, c.previous_nonces_seen) &&
         detail::fixed_time(ar, c.last_job_time) && detail::fixed_time(ar, c.last_charge_timestamp) &&
         detail::fixed_time(ar, c.template_time) && field(ar, c.credits_total) && field(ar, c.credits_used) &&
         field(ar, c.nonces_good) && field(ar, c.nonces_stale) && field(ar, c.nonces_bad) &&
         field(ar, c.nonces_dupe);
}

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rpc_payment::records>& state) {
  using serialization::field;
  using client_map = std::unordered_map<crypto::public_key, rpc_payment::client_info>;
  using hash_map = std::map<std::uint64_t, std::uint64_t>;
  return detail::format_version(ar) &&
         detail::associative<Archive, client_map, std::pair<crypto::public_key, rpc_payment::client_info>>(
             ar, state.clients) &&
         detail::associative<Archive, hash_map, std::pair<std::uint64_t, std::uint64_t>>(ar, state.hash_history) &&
         field(ar, state.credits_total) && field(ar, state.credits_used) && field(ar, state.nonces_good) &&
         field(ar, state.nonces_stale) && field(ar, state.nonces_bad) && field(ar, state.nonces_dupe);
}

namespace {

// Room reserved for the file: a client record with two templates of a few
// transactions takes about this much; the string grows when records are larger.
constexpr std::size_t RESERVE_PER_CLIENT = 512;
constexpr std::size_t RESERVE_FOR_TOTALS = 256;
// Room for a record's templates: two blocks with a miner transaction each,
// two hashing blobs and the seeds.
constexpr std::size_t TEMPLATES_RESERVE = 384;

// The templates' share of a record; empty when they cannot be written.
std::string encode_templates(const rpc_payment::mining_templates& templates) {
  std::string bytes;
  bytes.reserve(TEMPLATES_RESERVE);
  binary_archive<true> ar(bytes);
  if (!serialize_object(ar, templates) || !ar.good()) return {};
  return bytes;
}

const std::string& empty_templates_bytes() {
  static const std::string bytes = encode_templates({});
  return bytes;
}

}  // namespace

rpc_payment::encoded_templates::encoded_templates() : m_bytes(empty_templates_bytes()) {}

rpc_payment::encoded_templates::encoded_templates(const encoded_templates& other)
    : m_bytes(other.m_bytes),
      m_templates(other.m_templates ? std::make_unique<mining_templates>(*other.m_templates) : nullptr) {}

rpc_payment::encoded_templates& rpc_payment::encoded_templates::operator=(const encoded_templates& other) {
  if (this != &other) *this = encoded_templates(other);
  return *this;
}

rpc_payment::encoded_templates::~encoded_templates() = default;

const rpc_payment::mining_templates& rpc_payment::encoded_templates::empty() noexcept {
  static const mining_templates templates;
  return templates;
}

void rpc_payment::encoded_templates::encode() {
  m_bytes.clear();  // a throwing encoding leaves no stale bytes behind
  m_bytes = encode_templates(*m_templates);
}

bool read_rpc_payment_state(rpc_payment::records& out, lattis::span<const std::uint8_t> bytes) {
  // The file ends with a varint, whose last byte has its high bit clear. The
  // reader takes a varint cut short at the end of its input as the bits read
  // so far, so a file truncated inside its last counter would otherwise load
  // with that counter damaged.
  if (bytes.empty() || (bytes[bytes.size() - 1] & 0x80) != 0) return false;
  binary_archive<false> ar(bytes);
  rpc_payment::records fresh;
  if (!serialize_object(ar, fresh) || !ar.good() || ar.bytes_left() != 0) return false;
  out = std::move(fresh);
  return true;
}

std::string write_rpc_payment_state(const rpc_payment::records& state) {
  std::string bytes;
  bytes.reserve(RESERVE_FOR_TOTALS + state.clients.size() * RESERVE_PER_CLIENT +
                state.hash_history.size() * 2 * lattis::varint::max_bytes);
  binary_archive<true> ar(bytes);
  // Writing to memory fails only on a block with more transaction hashes
  // than any block may hold, which no template has.
  if (!serialize_object(ar, state) || !ar.good()) return {};
  return bytes;
}

}  // namespace nodara
