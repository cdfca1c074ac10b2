/*
 * Decides whether a failure while adding a block is the sender's or this node's own. failure_of
 * judges an exception by its type and then by the store's write state; the handlers' helpers and
 * class_block_failure build on it.
 */
#include "nodara_core/failure_of.h"

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/db_exceptions.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_core/pow_hash.h"

namespace nodara {

failure_kind failure_of(const std::exception& e, const BlockchainDB& store) {
  if (dynamic_cast<const pow_hash_unavailable*>(&e)) return failure_kind::machine;
  const auto* in_store = dynamic_cast<const DB_EXCEPTION*>(&e);
  const failure_kind said = in_store ? in_store->kind() : failure_kind::sender;
  if (said != failure_kind::sender) return said;
  // After a refused write every operation of its transaction fails too.
  return store.write_failed() ? failure_kind::store_failed : failure_kind::sender;
}

failure_kind failure_of_handled_exception(const BlockchainDB& store) {
  try {
    // Needs an exception being handled: a bare throw without one ends the program.
    throw;
  } catch (const std::exception& e) {
    return failure_of(e, store);
  } catch (...) {
  }
  return failure_kind::sender;
}

void rethrow_store_failure(const BlockchainDB& store) {
  // The helper's inner handler has ended by now, so this rethrows the caller's original exception.
  if (failure_of_handled_exception(store) != failure_kind::sender) throw;
}

failure_kind class_block_failure(block_verification_context& bvc, const BlockchainDB& store,
                                 const std::exception* thrown) {
  const failure_kind kind = thrown ? failure_of(*thrown, store)
                                   : (store.write_failed() ? failure_kind::store_failed : failure_of(bvc));
  // A sender's failure returns with the context untouched, keeping what the checks recorded.
  if (!is_own_failure(kind)) return kind;
  bvc = block_verification_context{};
  bvc.m_failure = kind;
  return kind;
}

}  // namespace nodara
