// The two scoped guards over the store's transactions: the pool's batch guard
// and the chain's block transaction scope, against a store that records what
// it is asked to do and can be told to fail.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "blockchain_db/db_txn_scope.h"
#include "blockchain_db/locked_txn.h"
#include "support/blockchain_db_stub.h"
#include "support/log_capture.h"

namespace {

class recording_db : public test_support::blockchain_db_stub {
 public:
  mutable std::vector<std::string> calls;
  bool batch_open_already = false;
  bool fail_commit = false;

  bool batch_start(std::uint64_t, std::uint64_t) override {
    calls.push_back("batch_start");
    return !batch_open_already;
  }
  void batch_stop() override {
    calls.push_back("batch_stop");
    if (fail_commit) throw nodara::DB_ERROR("Failed to commit a transaction to the db: disk full");
  }
  void batch_abort() override {
    calls.push_back("batch_abort");
    if (fail_commit) throw nodara::DB_ERROR("batch transaction not in progress");
  }
  void block_wtxn_start() override { calls.push_back("wtxn_start"); }
  void block_wtxn_stop() override {
    calls.push_back("wtxn_stop");
    if (fail_commit) throw nodara::DB_ERROR("Failed to commit a transaction to the db: disk full");
  }
  void block_wtxn_abort() override { calls.push_back("wtxn_abort"); }
  bool block_rtxn_start() const override {
    calls.push_back("rtxn_start");
    return true;
  }
  void block_rtxn_stop() const override { calls.push_back("rtxn_stop"); }
};

using calls_t = std::vector<std::string>;

TEST(LockedTxn, CommitsOrAbortsOnlyTheBatchItOpened) {
  {
    recording_db db;
    nodara::LockedTXN txn(db);
    txn.commit();
    EXPECT_EQ(db.calls, (calls_t{"batch_start", "batch_stop"}));
  }
  {
    recording_db db;
    { nodara::LockedTXN txn(db); }
    EXPECT_EQ(db.calls, (calls_t{"batch_start", "batch_abort"}));
  }
  {
    recording_db db;
    db.batch_open_already = true;
    {
      nodara::LockedTXN txn(db);
      txn.commit();
    }
    EXPECT_EQ(db.calls, (calls_t{"batch_start"}));
  }
}

// A failed commit loses the pool's writes: the caller must learn it rather
// than report success. The guard's destruction then only logs.
TEST(LockedTxn, FailedCommitReachesTheCaller) {
  test_support::log_capture log(test_support::DEFAULT_LOG_RULES);
  recording_db db;
  db.fail_commit = true;
  {
    nodara::LockedTXN txn(db);
    EXPECT_THROW(txn.commit(), nodara::DB_ERROR);
  }
  EXPECT_EQ(db.calls, (calls_t{"batch_start", "batch_stop", "batch_abort"}));
  EXPECT_TRUE(log.contains("LockedTXN::commit filtering exception: Failed to commit a transaction to the db: disk full"));
  EXPECT_TRUE(log.contains("LockedTXN::abort filtering exception: batch transaction not in progress"));
}

TEST(DbTxnScope, ReadScopeStopsWhatItStarted) {
  recording_db db;
  { nodara::db_rtxn_scope scope(db); }
  EXPECT_EQ(db.calls, (calls_t{"rtxn_start", "rtxn_stop"}));
}

TEST(DbTxnScope, WriteScopeCommitsWhenLeftNormally) {
  recording_db db;
  { nodara::db_wtxn_scope scope(db); }
  EXPECT_EQ(db.calls, (calls_t{"wtxn_start", "wtxn_stop"}));
}

// What was written before an exception left the scope is half a change: it
// must be thrown away, not committed.
TEST(DbTxnScope, WriteScopeLeftByAnExceptionAborts) {
  recording_db db;
  try {
    nodara::db_wtxn_scope scope(db);
    throw std::runtime_error("check failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(db.calls, (calls_t{"wtxn_start", "wtxn_abort"}));
}

// A scope that is itself destroyed during another exception's unwinding, but
// was opened inside that handling, still commits its own work.
TEST(DbTxnScope, ScopeOpenedWhileUnwindingCommitsNormally) {
  recording_db db;
  struct opens_scope_in_destructor {
    recording_db& db;
    ~opens_scope_in_destructor() { nodara::db_wtxn_scope scope(db); }
  };
  try {
    opens_scope_in_destructor guard{db};
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(db.calls, (calls_t{"wtxn_start", "wtxn_stop"}));
}

TEST(DbTxnScope, FailedCommitReachesTheCallerAndClearsTheTransaction) {
  recording_db db;
  db.fail_commit = true;
  EXPECT_THROW({ nodara::db_wtxn_scope scope(db); }, nodara::DB_ERROR);
  EXPECT_EQ(db.calls, (calls_t{"wtxn_start", "wtxn_stop", "wtxn_abort"}));
}

}  // namespace
