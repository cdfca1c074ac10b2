// Hashing jobs and nonces of the payment ledger. Each client mines on its own
// block template, told apart from other clients' by a 4-byte extra nonce drawn
// from its key; the ledger keeps the current and the previous template so a
// nonce found just before a template change still counts. Every nonce is
// remembered per template, so one found hash is credited once.
#include <cstring>

#include "clock_seam.h"
#include "crypto/rx_slow_hash.h"
#include "crypto/slow_hash.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/difficulty.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_checks.h"
#include "nodara_basic/tx_extra.h"
#include "nodara_basic/tx_extra_utils.h"
#include "nodara_core/pow_hash.h"
#include "rpc/rpc_payment.h"
#include "rpc/rpc_payment_arithmetic.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

// The template maker writes this placeholder; the client's own extra nonce
// replaces it.
const std::string PLACEHOLDER_EXTRA_NONCE = "BBBB";
// Appended to the client key before hashing, to draw its extra nonce.
constexpr std::uint8_t EXTRA_NONCE_DOMAIN = 0x58;
// The placeholder is also four bytes long, so putting the client's own nonce in its place leaves
// the miner transaction's extra at the same size.
constexpr std::size_t CLIENT_EXTRA_NONCE_SIZE = 4;

// Takes the first four bytes of the hash of the key followed by the domain byte. The result
// depends on the key alone, so a client keeps the same extra nonce across templates and restarts
// and nothing has to be stored for it.
std::string client_extra_nonce(const crypto::public_key& client) {
  std::uint8_t message[sizeof(client) + 1];
  std::memcpy(message, &client, sizeof(client));
  message[sizeof(client)] = EXTRA_NONCE_DOMAIN;
  const crypto::hash h = crypto::fast_hash(message, sizeof(message));
  return std::string(reinterpret_cast<const char*>(h.data), CLIENT_EXTRA_NONCE_SIZE);
}

// The proof-of-work hash of a template's blob; false when the blob cannot be
// hashed with the slow hash its version names, or this machine cannot hash.
bool pow_hash(const block& b, const std::string& blob, const crypto::hash& seed, crypto::hash& out) {
  // From this version on the hash depends on the seed and ignores the height; below it the seed
  // goes unused and the block's height is passed instead.
  if (b.major_version >= RANDOMX_MAJOR_VERSION)
    return rx_slow_hash(reinterpret_cast<const char*>(seed.data), blob.data(), blob.size(),
                        reinterpret_cast<char*>(out.data));
  // The hashing blob starts with the block's major version. Read as unsigned, a byte above 127
  // cannot turn negative. A first byte of 6 gives variant 0, 7 gives 1 and 10 gives 4. The blob
  // must not be empty here, which hash_submitted_nonce checks beforehand.
  const auto first = static_cast<std::uint8_t>(blob[0]);
  const int variant = first >= 7 ? first - 6 : 0;
  if (!slow_hash_input_valid(blob.size(), variant, 0)) return false;
  slow_hash(blob.data(), blob.size(), reinterpret_cast<char*>(out.data), variant, 0, get_block_height(b));
  return true;
}

// Writes the nonce over the header's nonce field, least significant byte first on any machine:
// 0x12345678 becomes 78 56 34 12. The blob must already reach past those four bytes, as nothing is
// appended.
void put_nonce(std::string& blob, std::uint32_t nonce) {
  for (std::size_t i = 0; i < 4; ++i)
    blob[rpc_payment::NONCE_OFFSET + i] = static_cast<char>((nonce >> (8 * i)) & 0xff);
}

// The submitted nonce's hash on the template it was found on, which is also
// handed back; false when that template was never made or cannot be hashed.
bool hash_submitted_nonce(const rpc_payment::mining_templates& templates, bool current, std::uint32_t nonce,
                          crypto::hash& hash, block& block_out, std::int64_t& error_code,
                          std::string& error_message) {
  // A copy, because the nonce is written into it while the stored blob must stay as it was for the
  // next submission.
  std::string blob = current ? templates.hashing_blob : templates.previous_hashing_blob;
  // After a client's first job the previous blob is still empty, so a nonce sent with the cookie
  // before the current one passes the cookie check and is turned away here.
  if (blob.size() < rpc_payment::MIN_HASHING_BLOB_SIZE) {
    error_code = -6;
    error_message = "not initialized";
    return false;
  }
  const block& chosen = current ? templates.template_block : templates.previous_template_block;
  block_out = chosen;
  put_nonce(blob, nonce);
  if (!pow_hash(chosen, blob, current ? templates.seed_hash : templates.previous_seed_hash, hash)) {
    // Only a damaged state file can hold such a template, or this machine
    // cannot hash (the node stops): nothing to credit.
    error_code = -6;
    error_message = "not initialized";
    return false;
  }
  return true;
}

}  // namespace

// Hands out the current template, making a new one when the chain's top has changed or the
// template has reached its lifetime. Each new template pushes the current one, with its seed and
// nonces, into the previous place and drops what was there.
bool rpc_payment::get_hashing_job(const crypto::public_key& client, const template_maker& make,
                                  std::string& hashing_blob, std::uint64_t& seed_height, crypto::hash& seed_hash,
                                  const crypto::hash& top, std::uint64_t& diff,
                                  std::uint64_t& credits_per_hash_found, std::uint64_t& credits,
                                  std::uint32_t& cookie) {
  lattis::scoped_lock guard(m_lock);
  client_info& record = client_record(client);
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  const bool reuse = top == record.top_hash && now < record.template_time + TEMPLATE_LIFETIME_SECONDS;
  if (!reuse) {
    block fresh;
    std::uint64_t fresh_seed_height = 0;
    crypto::hash fresh_seed_hash{};
    // Everything that can refuse works on local values first, so a false return leaves the
    // record's templates, nonces and times untouched.
    if (!make(PLACEHOLDER_EXTRA_NONCE, fresh, fresh_seed_height, fresh_seed_hash)) return false;
    // The placeholder has to go before the client's nonce is added, or the extra would carry two
    // nonce fields.
    if (!remove_field_from_tx_extra(fresh.miner_tx.extra, typeid(tx_extra_nonce))) return false;
    if (!add_extra_nonce_to_tx_extra(fresh.miner_tx.extra, client_extra_nonce(client))) return false;
    // Taken only once the extra is final: the blob commits to the miner transaction through the
    // transaction tree's root, so a later change to the extra would make found hashes worthless
    // for this block.
    std::string blob = get_block_hashing_blob(fresh);

    record.templates.change([&](mining_templates& t) {
      t.previous_template_block = std::move(t.template_block);
      t.template_block = std::move(fresh);
      t.previous_hashing_blob = std::move(t.hashing_blob);
      t.hashing_blob = std::move(blob);
      t.previous_seed_height = t.seed_height;
      t.seed_height = fresh_seed_height;
      t.previous_seed_hash = t.seed_hash;
      t.seed_hash = fresh_seed_hash;
      // Names the new template to the client. If it goes from 7 to 8, nonces sent with 7 are now
      // checked against the previous template.
      ++t.cookie;
    });
    record.previous_top_hash = record.top_hash;
    // The nonce sets must move together with the templates. The swap makes the current set the
    // previous one, and the clear then empties the set of the template just dropped; without this,
    // a nonce could be judged against the wrong template's history.
    std::swap(record.nonces_seen, record.previous_nonces_seen);
    record.nonces_seen.clear();
    record.template_time = now;
  }
  record.top_hash = top;
  // Set on reuse too, so the grace period for the previous template runs from the client's latest
  // job request, not from when the template was made.
  record.last_job_time = now;

  const mining_templates& current = record.templates.get();
  hashing_blob = current.hashing_blob;
  diff = m_diff;
  credits_per_hash_found = m_credits_per_hash_found;
  credits = record.credits;
  seed_height = current.seed_height;
  seed_hash = current.seed_hash;
  cookie = current.cookie;
  return true;
}

// Runs the checks from cheap to costly, with the slow hash near the end, and credits only when all
// pass. Each check fills in the error itself. The nonce is remembered before the time, hash and
// difficulty checks, so sending a rejected one again with the same cookie counts as a duplicate
// and costs the penalty.
bool rpc_payment::submit_nonce(const crypto::public_key& client, std::uint32_t nonce, const crypto::hash& top,
                               std::int64_t& error_code, std::string& error_message, std::uint64_t& credits,
                               crypto::hash& hash, block& block_out, std::uint32_t cookie, bool& stale) {
  lattis::scoped_lock guard(m_lock);
  client_info& record = client_record(client);
  const mining_templates& templates = record.templates.get();
  // A penalty of many hashes' worth; it must not wrap into a small one.
  const std::uint64_t penalty = saturating_mul(PENALTY_FACTOR, m_credits_per_hash_found);

  if (!accept_nonce_cookie(record, templates, cookie, error_code, error_message)) return false;
  const bool current = cookie == templates.cookie;
  MINFO("client " << client << " sends nonce: " << nonce << ", " << (current ? "current" : "stale"));
  if (!accept_unseen_nonce(record, current, nonce, penalty, error_code, error_message)) return false;
  const std::uint64_t now = static_cast<std::uint64_t>(lattis::wall_time_t());
  if (!accept_nonce_in_time(record, current, now, top, error_code, error_message)) return false;
  if (!hash_submitted_nonce(templates, current, nonce, hash, block_out, error_code, error_message)) return false;
  if (!accept_nonce_difficulty(record, hash, penalty, error_code, error_message)) return false;
  credit_found_hash(client, record, current, now);

  credits = record.credits;
  block_out = templates.template_block;
  block_out.nonce = nonce;
  stale = !current;
  return true;
}

bool rpc_payment::accept_nonce_cookie(client_info& record, const mining_templates& templates, std::uint32_t cookie,
                                      std::int64_t& error_code, std::string& error_message) {
  // With cookie 5, only 5 and 4 pass. The cast keeps the subtraction in 32 bits, so at cookie 0
  // the previous one is 4294967295. A refusal here is counted but costs no credits.
  if (cookie == templates.cookie || cookie == static_cast<std::uint32_t>(templates.cookie - 1)) return true;
  MWARNING("Very stale nonce");
  ++m_records.nonces_stale;
  ++record.nonces_stale;
  error_code = -18;
  error_message = "Very stale payment";
  return false;
}

bool rpc_payment::accept_unseen_nonce(client_info& record, bool current, std::uint32_t nonce, std::uint64_t penalty,
                                      std::int64_t& error_code, std::string& error_message) {
  auto& seen = current ? record.nonces_seen : record.previous_nonces_seen;
  // The insert both tests and records the nonce. Sets are kept per template, so the same number
  // may count once on each of the two.
  if (seen.insert(nonce).second) return true;
  MWARNING("Duplicate nonce " << nonce << " from " << (current ? "current" : "previous"));
  ++m_records.nonces_dupe;
  ++record.nonces_dupe;
  // A balance smaller than the penalty ends at zero: 300 credits less a penalty of 1000 leaves 0.
  record.credits = saturating_sub(record.credits, penalty);
  error_code = -17;
  error_message = "Duplicate payment";
  return false;
}

bool rpc_payment::accept_nonce_in_time(client_info& record, bool current, std::uint64_t now, const crypto::hash& top,
                                       std::int64_t& error_code, std::string& error_message) {
  // Age matters only for the previous template, and the last second of the window still counts.
  // The submitted top plays no part in the decision; it is only logged.
  if (current || now <= saturating_add(record.last_job_time, STALE_WINDOW_SECONDS)) return true;
  MWARNING("Nonce is stale (top " << top << ", should be " << record.top_hash << " or within "
                                  << STALE_WINDOW_SECONDS << " seconds");
  ++m_records.nonces_stale;
  ++record.nonces_stale;
  error_code = -18;
  error_message = "stale payment";
  return false;
}

bool rpc_payment::accept_nonce_difficulty(client_info& record, const crypto::hash& hash, std::uint64_t penalty,
                                          std::int64_t& error_code, std::string& error_message) {
  // The bar is the ledger's own payment difficulty, so passing it does not mean that the hash
  // meets the network's difficulty for a block.
  if (check_hash(hash, difficulty_type(m_diff))) return true;
  MWARNING("Payment too low");
  ++m_records.nonces_bad;
  ++record.nonces_bad;
  record.credits = saturating_sub(record.credits, penalty);
  error_code = -16;
  error_message =
      "Hash does not meet difficulty (could be wrong PoW hash, or mining at lower difficulty than required, or "
      "attempt to defraud)";
  return false;
}

void rpc_payment::credit_found_hash(const crypto::public_key& client, client_info& record, bool current,
                                    std::uint64_t now) {
  record.credits = saturating_add(record.credits, m_credits_per_hash_found);
  MINFO("client " << client << " credited for " << m_credits_per_hash_found << ", now " << record.credits
                  << (current ? "" : " (close)"));
  // Finds in the same second share one entry, whichever client made them: two at difficulty 1000
  // leave 2000 under that second.
  m_records.hash_history[now] += m_diff;
  // The totals count what was earned, for the ledger and for the client. Penalties lower only the
  // balance, so the two can drift apart.
  m_records.credits_total = saturating_add(m_records.credits_total, m_credits_per_hash_found);
  record.credits_total = saturating_add(record.credits_total, m_credits_per_hash_found);
  ++m_records.nonces_good;
  ++record.nonces_good;
}

}  // namespace nodara
