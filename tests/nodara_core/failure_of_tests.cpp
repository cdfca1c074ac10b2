// Whose a failure met while adding blocks is: every kind of exception the
// store, the proof-of-work hash or anything else throws, each on a store that
// has or has not refused a write in the open transaction, and what a block's
// context then says.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "blockchain_db/db_exceptions.h"
#include "nodara_core/failure_of.h"
#include "nodara_core/pow_hash.h"
#include "support/blockchain_db_stub.h"

namespace {

using nodara::failure_kind;

// A store that says whether a write of its open transaction was refused.
class write_state_store : public test_support::blockchain_db_stub {
 public:
  explicit write_state_store(bool write_failed) : m_write_failed(write_failed) {}
  bool write_failed() const override { return m_write_failed; }

 private:
  const bool m_write_failed;
};

// The owner of what `raise` throws, on a store in the given write state.
failure_kind owner_of(const std::function<void()>& raise, bool write_failed) {
  const write_state_store store(write_failed);
  try {
    raise();
  } catch (const std::exception& e) {
    return nodara::failure_of(e, store);
  }
  ADD_FAILURE() << "nothing was thrown";
  return failure_kind::none;
}

TEST(FailureOf, EachKindOfFailureHasItsOwner) {
  const struct {
    const char* name;
    std::function<void()> raise;
    failure_kind owner;               // on a store whose writes all went through
    failure_kind after_refused_write;  // on one that refused a write of the transaction
  } rows[] = {
      {"a write the machine refused", [] { throw nodara::DB_WRITE_FAILURE("no space left"); }, failure_kind::store_failed,
       failure_kind::store_failed},
      {"damage", [] { throw nodara::DB_DAMAGED("The database is damaged"); }, failure_kind::store_damaged,
       failure_kind::store_damaged},
      {"a proof-of-work hash this machine cannot compute", [] { throw nodara::pow_hash_unavailable(); },
       failure_kind::machine, failure_kind::machine},
      {"a key image already spent (MDB_KEYEXIST)", [] { throw nodara::KEY_IMAGE_EXISTS("spent"); },
       failure_kind::sender, failure_kind::store_failed},
      {"a transaction already stored", [] { throw nodara::TX_EXISTS("stored"); }, failure_kind::sender,
       failure_kind::store_failed},
      {"a block already stored", [] { throw nodara::BLOCK_EXISTS("stored"); }, failure_kind::sender,
       failure_kind::store_failed},
      {"a missing output", [] { throw nodara::OUTPUT_DNE("missing"); }, failure_kind::sender, failure_kind::store_failed},
      {"a store error without a closer class (MDB_BAD_TXN)", [] { throw nodara::DB_ERROR("MDB_BAD_TXN"); },
       failure_kind::sender, failure_kind::store_failed},
      {"an exception from outside the store", [] { throw std::runtime_error("bad block"); }, failure_kind::sender,
       failure_kind::store_failed},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(owner_of(r.raise, false), r.owner);
    EXPECT_EQ(owner_of(r.raise, true), r.after_refused_write);
  }
}

TEST(FailureOf, ABlocksContextSaysWhoseTheFailureWas) {
  const struct {
    failure_kind owner;
    failure_kind said;  // what the context's own field then says
  } rows[] = {
      {failure_kind::sender, failure_kind::none},
      {failure_kind::store_failed, failure_kind::store_failed},
      {failure_kind::store_damaged, failure_kind::store_damaged},
      {failure_kind::machine, failure_kind::machine},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(static_cast<int>(r.owner));
    const write_state_store store(false);
    nodara::block_verification_context bvc{};
    bvc.m_verification_failed = true;  // what the block's own checks said
    bvc.m_bad_pow = true;
    const auto raise_for = [](failure_kind owner) {
      switch (owner) {
        case failure_kind::store_failed:
          throw nodara::DB_WRITE_FAILURE("no space left");
        case failure_kind::store_damaged:
          throw nodara::DB_DAMAGED("The database is damaged here");
        case failure_kind::machine:
          throw nodara::pow_hash_unavailable();
        case failure_kind::none:
        case failure_kind::sender:
        case failure_kind::clock:
          break;
      }
      throw nodara::KEY_IMAGE_EXISTS("spent");
    };
    try {
      raise_for(r.owner);
    } catch (const std::exception& e) {
      EXPECT_EQ(nodara::class_block_failure(bvc, store, &e), r.owner);
    }
    // A failure not the block's clears what its checks said against it.
    const bool blocks = r.owner == failure_kind::sender;
    EXPECT_EQ(bvc.m_failure, r.said);
    EXPECT_EQ(nodara::failure_of(bvc), r.owner);
    EXPECT_EQ(bvc.m_verification_failed, blocks);
    EXPECT_EQ(bvc.m_bad_pow, blocks);
  }
}

}  // namespace
