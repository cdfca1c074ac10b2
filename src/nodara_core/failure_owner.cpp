#include "nodara_core/failure_owner.h"

#include "blockchain_db/blockchain_db.h"
#include "blockchain_db/db_exceptions.h"
#include "nodara_basic/block_verification_context.h"
#include "nodara_core/pow_hash.h"

namespace nodara {

failure_owner owner_of_failure(const std::exception& e, const BlockchainDB& store) {
  if (dynamic_cast<const pow_hash_unavailable*>(&e)) return failure_owner::node;
  const auto* in_store = dynamic_cast<const DB_EXCEPTION*>(&e);
  switch (in_store ? in_store->kind() : db_failure_kind::data) {
    case db_failure_kind::damage:
      return failure_owner::damage;
    case db_failure_kind::write:
      return failure_owner::store;
    case db_failure_kind::data:
      break;
  }
  // After a refused write every operation of its transaction fails too.
  return store.write_failed() ? failure_owner::store : failure_owner::block;
}

void rethrow_store_failure(const BlockchainDB& store) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (owner_of_failure(e, store) != failure_owner::block) throw;
  } catch (...) {
  }
}

failure_owner class_block_failure(block_verification_context& bvc, const BlockchainDB& store,
                                  const std::exception* thrown, std::string* damage) {
  const failure_owner owner =
      thrown ? owner_of_failure(*thrown, store) : (store.write_failed() ? failure_owner::store : failure_owner::block);
  if (owner == failure_owner::block) return owner;
  bvc = block_verification_context{};
  note_not_the_blocks(bvc, owner);
  if (owner == failure_owner::damage && damage) *damage = thrown->what();
  return owner;
}

blameless_reason blameless_reason_of(failure_owner owner) {
  switch (owner) {
    case failure_owner::block:
      return blameless_reason::none;
    case failure_owner::store:
      return blameless_reason::store_failed;
    case failure_owner::damage:
      return blameless_reason::store_damaged;
    case failure_owner::node:
      return blameless_reason::node_failed;
  }
  return blameless_reason::store_failed;
}

void note_not_the_blocks(block_verification_context& bvc, failure_owner owner) {
  bvc.m_blameless_reason = blameless_reason_of(owner);
}

}  // namespace nodara
