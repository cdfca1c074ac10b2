// The map size the chain's LMDB store opens with while an object of this
// class lives (0: the store's own choice), for tests of a map that fills.
#pragma once

#include <cstdint>

#include "blockchain_db/lmdb/db_lmdb.h"

namespace test_support {

class open_map_size_scope {
 public:
  explicit open_map_size_scope(std::uint64_t size) { nodara::BlockchainLMDB::m_test_open_map_size = size; }
  ~open_map_size_scope() { nodara::BlockchainLMDB::m_test_open_map_size = 0; }
  open_map_size_scope(const open_map_size_scope&) = delete;
  open_map_size_scope& operator=(const open_map_size_scope&) = delete;
};

}  // namespace test_support
