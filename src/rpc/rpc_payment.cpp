#include "rpc/rpc_payment.h"

#include <limits>
#include <utility>

#include "clock_seam.h"
#include "common/log_escape.h"
#include "log/misc_log_ex.h"
#include "rpc/rpc_payment_arithmetic.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "daemon.rpc.payment"

namespace nodara {

namespace {

std::uint64_t now_seconds() { return static_cast<std::uint64_t>(lattis::wall_time_t()); }

// The last moment a record counts as active: a job request or a charge
// attempt that passed the ordering test.
std::uint64_t last_activity(const rpc_payment::client_info& client) {
  return std::max(client.last_charge_timestamp / 1000000, client.last_job_time);
}

}  // namespace

rpc_payment::client_info::client_info() : last_job_time(now_seconds()) {}

rpc_payment::rpc_payment(const account_public_address& address, std::uint64_t diff,
                         std::uint64_t credits_per_hash_found)
    : m_address(address), m_diff(diff), m_credits_per_hash_found(credits_per_hash_found) {}

rpc_payment::client_info& rpc_payment::client_record(const crypto::public_key& client) {
  return m_records.clients.try_emplace(client).first->second;
}

std::uint64_t rpc_payment::balance(const crypto::public_key& client, std::int64_t delta) {
  lattis::scoped_lock guard(m_lock);
  client_info& record = client_record(client);
  const std::uint64_t old = record.credits;
  record.credits = adjust_credits(old, delta);
  if (delta != 0) MINFO("Client " << client << ": balance change from " << old << " to " << record.credits);
  return record.credits;
}

bool rpc_payment::pay(const crypto::public_key& client, std::uint64_t ts, std::uint64_t price,
                      const std::string& call, bool same_ts, std::uint64_t& balance) {
  lattis::scoped_lock guard(m_lock);
  client_info& record = client_record(client);
  if (ts < record.last_charge_timestamp || (ts == record.last_charge_timestamp && !same_ts)) {
    MDEBUG("Invalid ts: " << ts << " <= " << record.last_charge_timestamp);
    return false;
  }
  record.last_charge_timestamp = ts;
  if (record.credits < price) {
    MDEBUG("Not enough credits: " << record.credits << " < " << price);
    balance = record.credits;
    return false;
  }
  record.credits -= price;
  record.credits_used = saturating_add(record.credits_used, price);
  m_records.credits_used = saturating_add(m_records.credits_used, price);
  MDEBUG("client " << client << " paying " << price << " for " << tools::escape_for_log(call) << ", "
                   << record.credits << " left");
  balance = record.credits;
  return true;
}

bool rpc_payment::for_each_client(const client_visitor& visit) const {
  lattis::scoped_lock guard(m_lock);
  for (const auto& [key, client] : m_records.clients)
    if (!visit(key, client)) return false;
  return true;
}

std::uint32_t rpc_payment::flush_by_age(std::time_t age) {
  lattis::scoped_lock guard(m_lock);
  const std::int64_t now = lattis::wall_time_t();
  const std::int64_t age_with_credits = age == 0 ? IDLE_SECONDS_WITH_CREDITS : age;
  const std::int64_t age_without_credits = age == 0 ? IDLE_SECONDS_WITHOUT_CREDITS : age;
  const auto threshold = [now](std::int64_t a) { return static_cast<std::uint64_t>(std::max<std::int64_t>(now - a, 0)); };
  const std::uint64_t with_credits = threshold(age_with_credits);
  const std::uint64_t without_credits = threshold(age_without_credits);
  std::uint32_t erased = 0;
  for (auto it = m_records.clients.begin(); it != m_records.clients.end();) {
    const std::uint64_t t = last_activity(it->second);
    if (t < (it->second.credits > 0 ? with_credits : without_credits)) {
      MINFO("Erasing " << it->first << " with " << it->second.credits << " credits, inactive for "
                       << (static_cast<std::uint64_t>(now) - t) / 86400 << " days");
      it = m_records.clients.erase(it);
      ++erased;
    } else {
      ++it;
    }
  }
  return erased;
}

std::uint64_t rpc_payment::sum_recent_hashes(std::uint32_t window) const {
  lattis::scoped_lock guard(m_lock);
  const std::uint64_t now = now_seconds();
  std::uint64_t sum = 0;
  for (auto it = m_records.hash_history.rbegin(); it != m_records.hash_history.rend(); ++it) {
    if (it->first + window < now) break;
    sum += it->second;  // a rate report: plain wrapping sum
  }
  return sum;
}

void rpc_payment::prune_hash_history(std::uint32_t window) {
  lattis::scoped_lock guard(m_lock);
  const std::uint64_t now = now_seconds();
  auto& history = m_records.hash_history;
  while (!history.empty() && history.begin()->first + window < now) history.erase(history.begin());
}

bool rpc_payment::housekeeping() {
  flush_by_age();
  prune_hash_history(HASH_HISTORY_SECONDS);
  return true;
}

rpc_payment::records rpc_payment::snapshot() const {
  lattis::scoped_lock guard(m_lock);
  return m_records;
}

}  // namespace nodara
