#include "nodara_core/failure_owner.h"

#include "blockchain_db/db_exceptions.h"

namespace nodara {

failure_owner owner_of_failure(const std::exception& e) {
  if (dynamic_cast<const DB_WRITE_FAILURE*>(&e)) return failure_owner::store;
  return failure_owner::block;
}

}  // namespace nodara
