// The journal that keeps the pool's memory in step with its database batches:
// undo in reverse order when a scope ends uncommitted, nested scopes that
// leave their changes to the scope around them, work that waits for the
// outermost commit, and an undo step that fails without stopping the others.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "nodara_core/tx_pool_journal.h"

namespace {

TEST(TxPoolJournal, AnUncommittedScopeUndoesInReverseAndDropsWaitingWork) {
  nodara::tx_pool_journal journal;
  std::string trace;
  {
    nodara::tx_pool_journal::scope scope(journal);
    journal.on_abort([&] { trace += "a"; });
    journal.on_abort([&] { trace += "b"; });
    journal.on_commit([&] { trace += "!"; });
  }
  EXPECT_EQ(trace, "ba");
  EXPECT_FALSE(journal.active());
}

// An outer scope that registers undo "o" and waiting work "O" around an inner
// one that registers "i" and "I": what runs for each way the two end.
TEST(TxPoolJournal, NestedScopesKeepOrUndoByHowEachEnds) {
  struct case_t {
    bool inner_commits, outer_commits;
    const char* trace;
  };
  const case_t cases[] = {
      {true, true, "IO"},    // waiting work runs at the outer commit only, in order
      {false, true, "iO"},   // the inner abort undoes its own change and drops its work
      {true, false, "io"},   // the outer abort undoes the committed inner change too
      {false, false, "io"},
  };
  for (const case_t& c : cases) {
    nodara::tx_pool_journal journal;
    std::string trace;
    {
      nodara::tx_pool_journal::scope outer(journal);
      journal.on_abort([&] { trace += "o"; });
      {
        nodara::tx_pool_journal::scope inner(journal);
        journal.on_abort([&] { trace += "i"; });
        journal.on_commit([&] { trace += "I"; });
        if (c.inner_commits) inner.commit();
      }
      journal.on_commit([&] { trace += "O"; });
      if (c.outer_commits) outer.commit();
    }
    EXPECT_EQ(trace, c.trace) << "inner commits " << c.inner_commits << ", outer commits " << c.outer_commits;
    EXPECT_FALSE(journal.active());
  }
}

TEST(TxPoolJournal, AFailingUndoStepIsLoggedAndTheRestStillRuns) {
  nodara::tx_pool_journal journal;
  std::string trace;
  {
    nodara::tx_pool_journal::scope scope(journal);
    journal.on_abort([&] { trace += "a"; });
    journal.on_abort([] { throw std::runtime_error("no room"); });
    journal.on_abort([&] { trace += "c"; });
  }
  EXPECT_EQ(trace, "ca");
}

TEST(TxPoolJournal, OutsideAnyScopeChangesAreFinal) {
  nodara::tx_pool_journal journal;
  std::string trace;
  journal.on_abort([&] { trace += "u"; });
  journal.on_commit([&] { trace += "c"; });
  EXPECT_EQ(trace, "c");
  nodara::tx_pool_journal::scope scope(journal);
  scope.commit();
  EXPECT_EQ(trace, "c");
}

}  // namespace
