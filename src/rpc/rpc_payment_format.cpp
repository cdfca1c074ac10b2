// The encoding of the payment ledger's records, the state file's bytes (the
// layout is described in rpc_payment.h).
//
// A record's templates are encoded by the block codec whenever they change
// (encoded_templates), and the reader reads them with it. The rest of the
// file is written here field by field through a cursor: a store of a large
// ledger runs through every record, and the archive's checked append per
// field cost more than the whole walk otherwise does.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "little_endian.h"
#include "nodara_basic/nodara_binary_format.h"
#include "rpc/rpc_payment.h"
#include "serialization/binary_archive.h"
#include "serialization/containers.h"
#include "varint.h"

namespace nodara {

using nonce_set = std::unordered_set<std::uint64_t>;
using client_map = std::unordered_map<crypto::public_key, rpc_payment::client_info>;
using hash_map = std::map<std::uint64_t, std::uint64_t>;

template <class Archive>
bool serialize_object(Archive& ar, serialization::value_of<Archive, rpc_payment::mining_templates>& t) {
  using serialization::field;
  return field(ar, t.template_block) && field(ar, t.previous_template_block) && field(ar, t.hashing_blob) &&
         field(ar, t.previous_hashing_blob) && field(ar, t.seed_height) && field(ar, t.previous_seed_height) &&
         field(ar, t.seed_hash) && field(ar, t.previous_seed_hash) && field(ar, t.cookie);
}

// Reader ----------------------------------------------------------------------

namespace {

// The format version: written as 0, read and ignored.
bool read_version(binary_archive<false>& ar) {
  std::uint32_t version = 0;
  ar.serialize_varint(version);
  return ar.good();
}

// A time as its 8 bytes, least significant first.
bool read_time(binary_archive<false>& ar, std::uint64_t& t) {
  ar.serialize_fixed_int(t);
  return ar.good();
}

template <typename Container, typename Entry>
bool read_associative(binary_archive<false>& ar, Container& container) {
  return serialization::detail::serialize_associative<false, Container, Entry>(ar, container);
}

bool read_templates(binary_archive<false>& ar, rpc_payment::encoded_templates& templates) {
  bool read = false;
  templates.change([&](rpc_payment::mining_templates& t) { read = serialize_object(ar, t) && ar.good(); });
  return read;
}

}  // namespace

// Found by the map reader for each record.
bool serialize_object(binary_archive<false>& ar, rpc_payment::client_info& c) {
  using serialization::field;
  return read_version(ar) && read_templates(ar, c.templates) && field(ar, c.top_hash) &&
         field(ar, c.previous_top_hash) && field(ar, c.credits) &&
         read_associative<nonce_set, std::uint64_t>(ar, c.nonces_seen) &&
         read_associative<nonce_set, std::uint64_t>(ar, c.previous_nonces_seen) && read_time(ar, c.last_job_time) &&
         read_time(ar, c.last_charge_timestamp) && read_time(ar, c.template_time) && field(ar, c.credits_total) &&
         field(ar, c.credits_used) && field(ar, c.nonces_good) && field(ar, c.nonces_stale) &&
         field(ar, c.nonces_bad) && field(ar, c.nonces_dupe);
}

namespace {

bool read_state(binary_archive<false>& ar, rpc_payment::records& state) {
  using serialization::field;
  return read_version(ar) &&
         read_associative<client_map, std::pair<crypto::public_key, rpc_payment::client_info>>(ar, state.clients) &&
         read_associative<hash_map, std::pair<std::uint64_t, std::uint64_t>>(ar, state.hash_history) &&
         field(ar, state.credits_total) && field(ar, state.credits_used) && field(ar, state.nonces_good) &&
         field(ar, state.nonces_stale) && field(ar, state.nonces_bad) && field(ar, state.nonces_dupe);
}

// Writer ----------------------------------------------------------------------

// Room reserved for the file: a client record with two templates of a few
// transactions takes about this much; the string grows when records are larger.
constexpr std::size_t RESERVE_PER_CLIENT = 512;
constexpr std::size_t RESERVE_FOR_TOTALS = 256;
// Room for a record's templates: two blocks with a miner transaction each,
// two hashing blobs and the seeds.
constexpr std::size_t TEMPLATES_RESERVE = 384;
// A state written through a sink goes in pieces of about this size: small
// enough that the first ones are on the disk while the rest is made, large
// enough that each costs the disk one request of a useful size. Measured on
// a store of 3 MB beside a plain write and sync of it: one piece took 1.7 to
// 1.9 times as long, pieces of 256 KiB 1.5 to 1.7, of 512 KiB to 1 MiB 1.3
// to 1.6.
constexpr std::size_t PIECE_BYTES = 512 * 1024;

constexpr std::size_t VARINT_MOST = lattis::varint::max_bytes;
constexpr std::size_t TIME_BYTES = 8;
constexpr std::size_t TOTALS_MOST = 6 * VARINT_MOST;
// A record at the most, but for its templates and nonces: the pair's count,
// the key, the version, two hashes, the balance, two nonce counts, three
// times and the totals.
constexpr std::size_t RECORD_MOST = 1 + sizeof(crypto::public_key) + 1 + 2 * sizeof(crypto::hash) +
                                    3 * VARINT_MOST + 3 * TIME_BYTES + TOTALS_MOST;
// A pair of varints in the hash history.
constexpr std::size_t HISTORY_ENTRY_MOST = 1 + 2 * VARINT_MOST;

char* put_varint(char* out, std::uint64_t value) { return lattis::varint::write(out, value); }

template <typename Blob>
char* put_blob(char* out, const Blob& blob) {
  static_assert(serialization::is_blob_type<Blob>::value, "plain byte values");
  std::memcpy(out, &blob, sizeof(blob));
  return out + sizeof(blob);
}

char* put_bytes(char* out, const std::string& bytes) {
  std::memcpy(out, bytes.data(), bytes.size());
  return out + bytes.size();
}

char* put_time(char* out, std::uint64_t time) {
  lattis::le::store(reinterpret_cast<std::uint8_t*>(out), time);
  return out + TIME_BYTES;
}

char* put_nonces(char* out, const nonce_set& nonces) {
  out = put_varint(out, nonces.size());
  for (const std::uint64_t nonce : nonces) out = put_varint(out, nonce);
  return out;
}

// The six totals a record and the ledger both end with.
template <typename Totals>
char* put_totals(char* out, const Totals& t) {
  for (const std::uint64_t total :
       {t.credits_total, t.credits_used, t.nonces_good, t.nonces_stale, t.nonces_bad, t.nonces_dupe})
    out = put_varint(out, total);
  return out;
}

std::size_t record_most(const rpc_payment::client_info& c) {
  return RECORD_MOST + c.templates.bytes().size() + (c.nonces_seen.size() + c.previous_nonces_seen.size()) * VARINT_MOST;
}

char* put_record(char* out, const crypto::public_key& key, const rpc_payment::client_info& c) {
  out = put_varint(out, 2);  // a pair: key, record
  out = put_blob(out, key);
  out = put_varint(out, 0);  // the record's version
  out = put_bytes(out, c.templates.bytes());
  out = put_blob(out, c.top_hash);
  out = put_blob(out, c.previous_top_hash);
  out = put_varint(out, c.credits);
  out = put_nonces(out, c.nonces_seen);
  out = put_nonces(out, c.previous_nonces_seen);
  out = put_time(out, c.last_job_time);
  out = put_time(out, c.last_charge_timestamp);
  out = put_time(out, c.template_time);
  return put_totals(out, c);
}

// The records lie wherever they were allocated, in the map's order, and
// each record's template bytes wherever they were encoded, so a store that
// walked the map's list would wait for each record in turn. The buckets
// name their first records independently of each other, so a first pass
// through them has the memory fetch the records side by side; the list then
// gives their order, and the writer asks a few records ahead for the rest
// of each record and, a little later, for its template bytes.
constexpr std::size_t CACHE_LINE = 64;  // bytes, on x86-64
constexpr std::size_t RECORDS_AHEAD = 8;
constexpr std::size_t TEMPLATES_AHEAD = 4;

using record_entry = client_map::value_type;

void prefetch(const void* start, std::size_t size) {
  const char* const bytes = static_cast<const char*>(start);
  for (std::size_t at = 0; at < size; at += CACHE_LINE) __builtin_prefetch(bytes + at);
}

std::vector<const record_entry*> records_in_map_order(const client_map& clients) {
  for (std::size_t bucket = 0, buckets = clients.bucket_count(); bucket < buckets; ++bucket)
    if (const auto first = clients.begin(bucket); first != clients.end(bucket)) __builtin_prefetch(&*first);
  std::vector<const record_entry*> in_order;
  in_order.reserve(clients.size());
  for (const record_entry& entry : clients) in_order.push_back(&entry);
  return in_order;
}

void prefetch_ahead(const std::vector<const record_entry*>& records, std::size_t at) {
  if (at + RECORDS_AHEAD < records.size()) prefetch(records[at + RECORDS_AHEAD], sizeof(record_entry));
  if (at + TEMPLATES_AHEAD < records.size()) {
    const std::string& bytes = records[at + TEMPLATES_AHEAD]->second.templates.bytes();
    prefetch(bytes.data(), bytes.size());
  }
}

// The bytes of the file as they are made, in a buffer sized ahead of them:
// each record reserves the most bytes it can take, is written through a
// cursor and moves the end of the written bytes, so that a record costs no
// size change of a string and no zero-filling of its room. With a sink, the
// bytes are handed to it each time they reach PIECE_BYTES and the buffer
// starts again; the last piece is handed over by finish().
class piece_output {
 public:
  piece_output(std::size_t expected, const rpc_payment_piece_sink* sink) : m_sink(sink) { m_buffer.resize(expected); }

  template <typename Write>
  void append_at_most(std::size_t most, Write&& write) {
    if (m_buffer.size() - m_used < most) m_buffer.resize(std::max(2 * m_buffer.size(), m_used + most));
    char* const start = &m_buffer[m_used];
    m_used += static_cast<std::size_t>(write(start) - start);
  }

  // False when the sink refused a piece.
  bool hand_over_when_full() {
    if (m_sink == nullptr || m_used < PIECE_BYTES) return true;
    return hand_over();
  }

  // The bytes made so far (all of them when there is no sink); false when
  // the sink refused the last piece.
  bool finish() {
    if (m_sink == nullptr) {
      m_buffer.resize(m_used);
      return true;
    }
    return hand_over();
  }

  std::string& bytes() noexcept { return m_buffer; }

 private:
  bool hand_over() {
    const std::size_t used = std::exchange(m_used, 0);
    return (*m_sink)(m_buffer.data(), used);
  }

  std::string m_buffer;
  std::size_t m_used = 0;  // bytes of the buffer written
  const rpc_payment_piece_sink* const m_sink;
};

// False when a record's templates cannot be written or the sink refused.
bool put_records(piece_output& out, const client_map& clients) {
  out.append_at_most(VARINT_MOST, [&](char* at) { return put_varint(at, clients.size()); });
  const std::vector<const record_entry*> records = records_in_map_order(clients);
  for (std::size_t at = 0; at < records.size(); ++at) {
    prefetch_ahead(records, at);
    const crypto::public_key& key = records[at]->first;
    const rpc_payment::client_info& client = records[at]->second;
    // Only an older node's file can hold templates that cannot be written.
    if (client.templates.bytes().empty()) return false;
    out.append_at_most(record_most(client), [&](char* to) { return put_record(to, key, client); });
    if (!out.hand_over_when_full()) return false;
  }
  return true;
}

void put_history_and_totals(piece_output& out, const rpc_payment::records& state) {
  const hash_map& history = state.hash_history;
  out.append_at_most(VARINT_MOST + history.size() * HISTORY_ENTRY_MOST + TOTALS_MOST, [&](char* at) {
    at = put_varint(at, history.size());
    for (const auto& [second, difficulty] : history) {
      at = put_varint(at, 2);  // a pair
      at = put_varint(at, second);
      at = put_varint(at, difficulty);
    }
    return put_totals(at, state);
  });
}

bool put_state(piece_output& out, const rpc_payment::records& state) {
  out.append_at_most(VARINT_MOST, [](char* at) { return put_varint(at, 0); });  // the format's version
  if (!put_records(out, state.clients)) return false;
  put_history_and_totals(out, state);
  return out.finish();
}

// The templates' share of a record; empty when they cannot be written.
std::string encode_templates(const rpc_payment::mining_templates& templates) {
  std::string bytes;
  bytes.reserve(TEMPLATES_RESERVE);
  binary_archive<true> ar(bytes);
  if (!serialize_object(ar, templates) || !ar.good()) return {};
  return bytes;
}

}  // namespace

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

const std::string& rpc_payment::encoded_templates::empty_bytes() {
  static const std::string bytes = encode_templates(empty());
  return bytes;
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
  if (!read_state(ar, fresh) || !ar.good() || ar.bytes_left() != 0) return false;
  out = std::move(fresh);
  return true;
}

std::string write_rpc_payment_state(const rpc_payment::records& state) {
  piece_output out(RESERVE_FOR_TOTALS + state.clients.size() * RESERVE_PER_CLIENT +
                       state.hash_history.size() * HISTORY_ENTRY_MOST,
                   nullptr);
  if (!put_state(out, state)) return {};
  return std::move(out.bytes());
}

bool write_rpc_payment_state(const rpc_payment::records& state, const rpc_payment_piece_sink& sink) {
  piece_output out(PIECE_BYTES + RESERVE_PER_CLIENT, &sink);
  return put_state(out, state);
}

}  // namespace nodara
