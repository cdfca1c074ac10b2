// The blocks that failed the main-chain checks, remembered in memory so that
// a block seen again is refused at once; and where a block id is known: main
// chain, alternative blocks or invalid blocks.
#include "log/misc_log_ex.h"
#include "nodara_core/blockchain.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "blockchain"

namespace nodara {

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
    place = 0;
  } else if (m_db->get_alt_block(id, nullptr, nullptr)) {
    MDEBUG(id << " found in alternative chains");
    place = 1;
  } else if (m_invalid_blocks.count(id)) {
    MDEBUG(id << " found in m_invalid_blocks");
    place = 2;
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

}  // namespace nodara
