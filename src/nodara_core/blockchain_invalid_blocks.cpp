// The blocks that failed the main-chain checks, remembered in memory so that
// a block seen again is refused at once; and where a block id is known: main
// chain, alternative blocks or invalid blocks, for one id or for a run of ids
// in one view of the chain.
#include "blockchain_db/db_txn_scope.h"
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

namespace {
// Where have_block found a block, as its callers read it.
constexpr int FOUND_IN_MAIN_CHAIN = 0;
constexpr int FOUND_IN_ALT_CHAIN = 1;
constexpr int FOUND_AS_INVALID = 2;
}  // namespace

bool Blockchain::add_block_as_invalid(const block& bl, const crypto::hash& id) {
  MTRACE("Blockchain::add_block_as_invalid");
  block_extended_info bei;
  bei.bl = bl;
  return add_block_as_invalid(bei, id);
}

bool Blockchain::add_block_as_invalid(const block_extended_info& bei, const crypto::hash& id) {
  MTRACE("Blockchain::add_block_as_invalid");
  lattis::scoped_lock lock(m_chain_lock);
  const auto inserted = m_invalid_blocks.emplace(id, bei);
  if (inserted.second) {
    MINFO("BLOCK ADDED AS INVALID: " << id << "\n, prev_id=" << bei.bl.prev_id
                                     << ", m_invalid_blocks count=" << m_invalid_blocks.size());
    return true;
  }
  MERROR("at insertion invalid by tx returned status existed");
  return false;
}

void Blockchain::flush_invalid_blocks() {
  MTRACE("Blockchain::flush_invalid_blocks");
  lattis::scoped_lock lock(m_chain_lock);
  m_invalid_blocks.clear();
}

bool Blockchain::have_block_unlocked(const crypto::hash& id, int* where) const {
  MTRACE("Blockchain::have_block_unlocked");
  int place;
  if (m_db->block_exists(id)) {
    MDEBUG(id << " found in main chain");
    place = FOUND_IN_MAIN_CHAIN;
  } else if (m_db->get_alt_block(id, nullptr, nullptr)) {
    MDEBUG(id << " found in alternative chains");
    place = FOUND_IN_ALT_CHAIN;
  } else if (m_invalid_blocks.count(id)) {
    MDEBUG(id << " found in m_invalid_blocks");
    place = FOUND_AS_INVALID;
  } else {
    return false;
  }
  if (where) *where = place;
  return true;
}

bool Blockchain::have_block(const crypto::hash& id, int* where) const {
  lattis::scoped_lock lock(m_chain_lock);
  return have_block_unlocked(id, where);
}

std::vector<Blockchain::run_block_place> Blockchain::locate_block_run(std::uint64_t start_height,
                                                                      lattis::span<const crypto::hash> ids) const {
  MTRACE("Blockchain::locate_block_run");
  lattis::scoped_lock lock(m_chain_lock);
  db_rtxn_scope rtxn(*m_db);
  std::vector<run_block_place> places;
  places.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    int where = -1;
    if (!have_block_unlocked(ids[i], &where))
      places.push_back(run_block_place::unknown);
    else if (where == FOUND_IN_ALT_CHAIN)
      places.push_back(run_block_place::alternative_chain);
    else if (where == FOUND_AS_INVALID)
      places.push_back(run_block_place::invalid);
    else if (get_block_id_by_height(start_height + i) == ids[i])
      places.push_back(run_block_place::main_chain_at_height);
    else
      places.push_back(run_block_place::main_chain_elsewhere);
  }
  return places;
}

}  // namespace nodara
