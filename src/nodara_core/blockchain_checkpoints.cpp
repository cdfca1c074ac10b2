// Checkpoints at run time: the checkpoints file and DNS checkpoints merged
// into the chain's set, and the stored chain compared with the result. A block
// that contradicts a binding checkpoint makes the chain roll back below it; a
// contradiction with DNS checkpoints that are not binding only warns.
//
// Loading (a file read, DNS queries) happens on a copy of the set without the
// chain lock, so block acceptance, which reads the set under the chain lock,
// never waits for the network; the grown copy then replaces the set under the
// chain lock. Points only ever get added, so nothing a reader relied on goes.
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

bool Blockchain::update_checkpoints(const std::string& file_path, bool check_dns) {
  MTRACE("Blockchain::update_checkpoints");
  checkpoints points = get_checkpoints();
  const bool file_loaded = points.load_checkpoints_from_json(file_path);
  bool dns_loaded = true;
  checkpoints dns_points;
  bool dns_fetched = false;
  if (file_loaded && check_dns && !m_offline) {
    if (m_enforce_dns) {
      dns_loaded = points.fetch_checkpoints_from_dns(MAINNET);
    } else {
      dns_points.fetch_checkpoints_from_dns(MAINNET);
      dns_fetched = true;
    }
  }
  // The points read before any failure stay.
  set_checkpoints(checkpoints(points));
  if (!file_loaded || !dns_loaded) return false;

  if (dns_fetched) {
    if (points.check_for_conflicts(dns_points))
      check_against_checkpoints(dns_points, /*enforce=*/false);
    else
      MERROR("One or more checkpoints fetched from DNS conflicted with existing checkpoints!");
  }
  check_against_checkpoints(points, /*enforce=*/true);
  return true;
}

void Blockchain::check_against_checkpoints(const checkpoints& points, bool enforce) {
  const std::map<std::uint64_t, crypto::hash>& hash_points = points.get_hash_points();
  pool_lock_guard pool_lock(m_pool);
  lattis::scoped_lock lock(m_chain_lock);

  const bool stop_batch = m_db->batch_start();
  try {
    for (const auto& point : hash_points) {
      if (point.first >= m_db->height()) continue;
      if (points.check_block(point.first, m_db->get_block_hash_from_height(point.first))) continue;
      if (enforce) {
        MERROR("Local blockchain failed to pass a checkpoint, rolling back!");
        std::list<block> empty;
        rollback_blockchain_switching(empty, point.first - 2);
      } else {
        MERROR("WARNING: local blockchain failed to pass a Lumetra checkpoint, and you could be on a fork. You should "
               "either sync up from scratch, OR download a fresh blockchain bootstrap, OR enable checkpoint enforcing "
               "with the --enforce-dns-checkpointing command-line option");
      }
    }
  } catch (...) {
    if (stop_batch) m_db->batch_abort();
    throw;
  }
  if (stop_batch) m_db->batch_stop();
}

}  // namespace nodara
