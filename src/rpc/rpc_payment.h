// The RPC payment ledger: one record per paying client (the block templates
// it mines on, its balance and counters) and the ledger's totals. The records
// survive restarts in the file rpcpayments.bin, their binary encoding and
// nothing else (no header, no checksum):
//
//   top level: version (varint, written 0, ignored when read), clients
//     (count, then per client a pair: key, record), hash_history (count,
//     then pairs of varints, ascending), then six varint totals;
//   record: version, the two blocks, the two hashing blobs, two seed heights,
//     two seed hashes, cookie, two top hashes, balance, two nonce sets, three
//     times as 8 bytes least significant first, six varint totals.
//
// The reader refuses any count above the bytes left and keeps the first of
// repeated keys.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "checked_mutex.h"
#include "crypto/crypto.h"
#include "crypto/hash.h"
#include "nodara_basic/account.h"
#include "nodara_basic/nodara_basic.h"
#include "span.h"

namespace nodara {

// The payment ledger of one RPC server. Clients are known only by a public
// key; they earn credits by hashing per-client block templates that pay the
// node's payment address, and spend them on charged calls. One mutex guards
// every record and counter: each operation holds it for its whole run,
// template callback and proof-of-work hash included, so the lock order is
// this lock first, then core and chain locks. A holder making a template
// waits for the chain lock and reads the store, so the lock is never taken
// first inside a read snapshot (checked_mutex.h).
//
// Credit arithmetic saturates (additions stop at 2^64 - 1, subtractions at 0)
// so neither a long-lived account nor a hostile sequence of calls can wrap a
// balance into free access.
class rpc_payment {
 public:
  // The templates a client mines on: the current one and the one it
  // replaced, with their hashing blobs and RandomX seeds, and the cookie
  // naming the current one.
  struct mining_templates {
    nodara::block template_block;
    nodara::block previous_template_block;
    std::string hashing_blob;
    std::string previous_hashing_blob;
    std::uint64_t previous_seed_height = 0;
    std::uint64_t seed_height = 0;
    crypto::hash previous_seed_hash{};
    crypto::hash seed_hash{};
    std::uint32_t cookie = 0;  // templates made, modulo 2^32
  };

  // A client's templates beside their bytes in the state file, which they
  // fill for the most part. They change only when a new job is made, so they
  // are encoded then, once, and a store of the ledger copies the bytes
  // instead of walking two blocks per client. The bytes always encode the
  // templates as they are now: the templates change only through change(),
  // which encodes them again, even when the change throws.
  //
  // The templates live apart from the record, so that the records a store
  // walks stay small; while they are empty (a client that never asked for a
  // job) they do not exist at all and every such record shares one encoding.
  class encoded_templates {
   public:
    // The empty templates of a new client.
    encoded_templates() = default;
    encoded_templates(const encoded_templates& other);
    encoded_templates& operator=(const encoded_templates& other);
    encoded_templates(encoded_templates&&) noexcept = default;
    encoded_templates& operator=(encoded_templates&&) noexcept = default;
    ~encoded_templates();

    const mining_templates& get() const noexcept { return m_templates ? *m_templates : empty(); }
    // Empty when the templates cannot be written (an older node's file may
    // hold such a block); the store then fails.
    const std::string& bytes() const { return m_templates ? m_bytes : empty_bytes(); }

    template <typename Change>
    void change(Change&& change) {
      if (!m_templates) m_templates = std::make_unique<mining_templates>();
      try {
        change(*m_templates);
      } catch (...) {
        encode();
        throw;
      }
      encode();
    }

   private:
    static const mining_templates& empty() noexcept;
    static const std::string& empty_bytes();
    void encode();

    std::string m_bytes;                            // of `m_templates`
    std::unique_ptr<mining_templates> m_templates;  // null while the templates are empty
  };

  // The fields a store reads come first and the templates, which it does not
  // walk, last, so that a record's stored fields share few cache lines.
  struct client_info {
    crypto::hash top_hash{};               // chain top of the latest job request
    crypto::hash previous_top_hash{};      // `top_hash` when the current template was made
    std::uint64_t credits = 0;             // balance
    std::unordered_set<std::uint64_t> nonces_seen;           // submitted for the current template
    std::unordered_set<std::uint64_t> previous_nonces_seen;  // submitted for the previous template
    std::uint64_t last_job_time = 0;          // seconds; the last job request
    std::uint64_t last_charge_timestamp = 0;  // microseconds; signed client time, must increase
    std::uint64_t template_time = 0;          // seconds; when the current template was made
    std::uint64_t credits_total = 0;
    std::uint64_t credits_used = 0;
    std::uint64_t nonces_good = 0;
    std::uint64_t nonces_stale = 0;
    std::uint64_t nonces_bad = 0;
    std::uint64_t nonces_dupe = 0;
    encoded_templates templates;

    // An empty record whose last job time is now.
    client_info();
  };

  // Everything the state file keeps.
  struct records {
    std::unordered_map<crypto::public_key, client_info> clients;
    std::map<std::uint64_t, std::uint64_t> hash_history;  // second -> difficulty credited in it
    std::uint64_t credits_total = 0;
    std::uint64_t credits_used = 0;
    std::uint64_t nonces_good = 0;
    std::uint64_t nonces_stale = 0;
    std::uint64_t nonces_bad = 0;
    std::uint64_t nonces_dupe = 0;
  };

  // Makes a fresh template paying the payment address with `extra_nonce` in
  // its miner transaction, and the template's RandomX seed.
  using template_maker = std::function<bool(const std::string& extra_nonce, nodara::block& b,
                                            std::uint64_t& seed_height, crypto::hash& seed_hash)>;
  using client_visitor = std::function<bool(const crypto::public_key& key, const client_info& client)>;

  // A record without credits is dropped after two minutes without activity,
  // one with credits after 180 days.
  static constexpr std::time_t IDLE_SECONDS_WITHOUT_CREDITS = 120;
  static constexpr std::time_t IDLE_SECONDS_WITH_CREDITS = 180 * 86400;
  // The hash-rate history keeps the last hour.
  static constexpr std::uint32_t HASH_HISTORY_SECONDS = 3600;
  // A template is reused this long at one chain top, and a nonce for the
  // previous template is taken this long after the latest job request.
  static constexpr std::uint64_t TEMPLATE_LIFETIME_SECONDS = 15;
  static constexpr std::uint64_t STALE_WINDOW_SECONDS = 15;
  // A duplicate nonce or a weak hash costs this many accepted hashes' worth.
  static constexpr std::uint64_t PENALTY_FACTOR = 20;
  // The client's nonce sits at these bytes of the hashing blob, little-endian.
  static constexpr std::size_t NONCE_OFFSET = 39;
  static constexpr std::size_t MIN_HASHING_BLOB_SIZE = NONCE_OFFSET + 4;

  rpc_payment(const account_public_address& address, std::uint64_t diff, std::uint64_t credits_per_hash_found);
  rpc_payment(const rpc_payment&) = delete;
  rpc_payment& operator=(const rpc_payment&) = delete;

  const account_public_address& payment_address() const noexcept { return m_address; }
  std::uint64_t diff() const noexcept { return m_diff; }
  std::uint64_t credits_per_hash_found() const noexcept { return m_credits_per_hash_found; }

  // Adjusts a client's balance by `delta`, clamped to [0, 2^64 - 1], and
  // returns the new balance.
  std::uint64_t balance(const crypto::public_key& client, std::int64_t delta = 0);
  // Charges `price` for the call `call` under the signed timestamp `ts`
  // (microseconds). A timestamp must exceed the previous one (or equal it
  // with `same_ts`), so a client string is charged once. `balance` gets the
  // balance after the charge, or the unchanged balance when the credits do
  // not suffice; it is left alone when the timestamp is refused.
  bool pay(const crypto::public_key& client, std::uint64_t ts, std::uint64_t price, const std::string& call,
           bool same_ts, std::uint64_t& balance);
  // Visits every record under the lock; false when `visit` stopped the walk.
  bool for_each_client(const client_visitor& visit) const;
  // Erases the records idle for longer than `age` seconds (0: the defaults
  // above) and returns how many.
  std::uint32_t flush_by_age(std::time_t age = 0);
  // The difficulty credited in the last `window` seconds, the second exactly
  // `window` ago included.
  std::uint64_t sum_recent_hashes(std::uint32_t window) const;
  void prune_hash_history(std::uint32_t window);
  // Run every minute: drops idle records and old history. Always true.
  bool housekeeping();

  // The client's hashing job at chain top `top`: its current template when
  // one was made at that top less than 15 s ago, else a new one from `make`.
  bool get_hashing_job(const crypto::public_key& client, const template_maker& make, std::string& hashing_blob,
                       std::uint64_t& seed_height, crypto::hash& seed_hash, const crypto::hash& top,
                       std::uint64_t& diff, std::uint64_t& credits_per_hash_found, std::uint64_t& credits,
                       std::uint32_t& cookie);
  // Judges a nonce for the template named by `cookie` (the current one or
  // the one before it). On refusal `error_code`/`error_message` say why.
  bool submit_nonce(const crypto::public_key& client, std::uint32_t nonce, const crypto::hash& top,
                    std::int64_t& error_code, std::string& error_message, std::uint64_t& credits, crypto::hash& hash,
                    nodara::block& block, std::uint32_t cookie, bool& stale);

  // The ledger's file, in the folder given to load and store.
  static constexpr const char STATE_FILE_NAME[] = "rpcpayments.bin";

  // Reads "rpcpayments.bin" from `directory` and remembers the directory. A
  // missing or damaged file leaves an empty ledger (logged) and start-up goes
  // on; false only when something unexpected was thrown.
  bool load(std::string directory);
  // Writes "rpcpayments.bin" into `directory` (empty: the remembered one) so
  // that the file is always a whole old or new state; the state it replaces
  // stays beside it as "rpcpayments.bin.old".
  bool store(const std::string& directory = {}) const;

  // A copy of every record and counter, taken under the lock.
  records snapshot() const;

 private:
  client_info& client_record(const crypto::public_key& client) LATTIS_REQUIRES(m_lock);
  // The steps of submit_nonce, under the lock: each check is true when the
  // nonce passes it, and otherwise counts the refusal, penalises where the
  // client cheated, and writes the error.
  bool accept_nonce_cookie(client_info& record, const mining_templates& templates, std::uint32_t cookie,
                           std::int64_t& error_code, std::string& error_message) LATTIS_REQUIRES(m_lock);
  bool accept_unseen_nonce(client_info& record, bool current, std::uint32_t nonce, std::uint64_t penalty,
                           std::int64_t& error_code, std::string& error_message) LATTIS_REQUIRES(m_lock);
  // A nonce of the previous template counts only shortly after the last job.
  bool accept_nonce_in_time(client_info& record, bool current, std::uint64_t now, const crypto::hash& top,
                            std::int64_t& error_code, std::string& error_message) LATTIS_REQUIRES(m_lock);
  bool accept_nonce_difficulty(client_info& record, const crypto::hash& hash, std::uint64_t penalty,
                               std::int64_t& error_code, std::string& error_message) LATTIS_REQUIRES(m_lock);
  void credit_found_hash(const crypto::public_key& client, client_info& record, bool current, std::uint64_t now)
      LATTIS_REQUIRES(m_lock);

  const account_public_address m_address;
  const std::uint64_t m_diff;
  const std::uint64_t m_credits_per_hash_found;

  mutable lattis::snapshot_outside_mutex m_lock;  // guards everything below
  records m_records LATTIS_GUARDED_BY(m_lock);
  mutable std::string m_directory LATTIS_GUARDED_BY(m_lock);
};

// Reads one whole state from bytes in the current format into `out` (fresh
// containers); false when the bytes are not exactly one state.
bool read_rpc_payment_state(rpc_payment::records& out, lattis::span<const std::uint8_t> bytes);
// The state's bytes; empty when a record's templates cannot be written.
std::string write_rpc_payment_state(const rpc_payment::records& state);
// Receives a state's bytes piece by piece, in order; false stops the writing.
using rpc_payment_piece_sink = std::function<bool(const char* bytes, std::size_t size)>;
// The state's bytes handed to `sink` in pieces of a few hundred KiB; false
// when a record's templates cannot be written or the sink refused a piece.
bool write_rpc_payment_state(const rpc_payment::records& state, const rpc_payment_piece_sink& sink);
// Reads one whole state from a file of the older serialization-library
// format into `out` (fresh containers); false when it does not parse.
bool read_old_rpc_payment_state(rpc_payment::records& out, const std::string& bytes);
// Older nodes wrote templates without the checks the current writer makes,
// so an older record may hold a block that cannot be stored and read back. Such
// templates are dropped (the client just gets a new job) so that the ledger,
// balances included, can still be stored.
void drop_unwritable_templates(rpc_payment::records& state);

// The state file in `directory`, read into a fresh record set that replaces
// `out` only when a format takes the file whole. A missing file gives an
// empty set; so does a damaged one, logged.
void load_rpc_payment_file(const std::string& directory, rpc_payment::records& out);
// Writes the state file beside a ".old" link to the file it replaces.
bool store_rpc_payment_file(const std::string& directory, const rpc_payment::records& state);

}  // namespace nodara
