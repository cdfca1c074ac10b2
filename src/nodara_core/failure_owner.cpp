/*
 * Judges failures met while adding blocks and keeps the node's own from counting against a block.
 * An exception's type decides first, the store's write state second, and class_block_failure
 * records the result in the block's context.
 */
#include "nodara_core/failure_owner.h"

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

void rethrow_store_failure(const BlockchainDB& store) {
  try {
    // Rethrown only to regain it as a typed reference; a sender's failure is swallowed here and
    // the caller's handler goes on.
    throw;
  } catch (const std::exception& e) {
    if (failure_of(e, store) != failure_kind::sender) throw;
  } catch (...) {
  }
}

failure_kind class_block_failure(block_verification_context& bvc, const BlockchainDB& store,
                                 const std::exception* thrown, std::string* damage) {
  const failure_kind kind = thrown ? failure_of(*thrown, store)
                                   : (store.write_failed() ? failure_kind::store_failed : failure_of(bvc));
  if (!is_own_failure(kind)) return kind;
  // Resetting comes before setting m_failure, which it would otherwise erase along with the
  // verdicts against the block.
  bvc = block_verification_context{};
  bvc.m_failure = kind;
  if (kind == failure_kind::store_damaged && damage) *damage = thrown->what();
  return kind;
}

}  // namespace nodara
