/*
 * Keeps the undo steps of all nested scopes in one list and their waiting actions in another; a
 * scope is little more than the two list sizes noted when it opened. Ending uncommitted cuts both
 * lists back to those sizes, while an inner commit leaves them alone. Scopes must therefore end in
 * the reverse order of their opening.
 */
#include "nodara_core/tx_pool_journal.h"

#include <exception>
#include <utility>

#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "txpool"

namespace nodara {

void tx_pool_journal::on_abort(std::function<void()> undo) {
  if (m_depth != 0) m_undo.push_back(std::move(undo));
}

void tx_pool_journal::on_commit(std::function<void()> action) {
  if (m_depth != 0)
    m_after_commit.push_back(std::move(action));
  else
    action();
}

// If an outer scope recorded two steps and an inner one a third, the inner mark is 2: aborting the
// inner scope runs only the third step. A step must not call on_abort, since the depth is still
// nonzero and the new entry would land on the list being drained.
void tx_pool_journal::roll_back_to(std::size_t undo_mark, std::size_t commit_mark) noexcept {
  while (m_undo.size() > undo_mark) {
    try {
      m_undo.back()();
    } catch (const std::exception& e) {
      MERROR("Failed to undo a pool change of an aborted batch: " << e.what());
    }
    m_undo.pop_back();
  }
  m_after_commit.resize(commit_mark);
}

tx_pool_journal::scope::scope(tx_pool_journal& journal) noexcept
    : m_journal(journal), m_undo_mark(journal.m_undo.size()), m_commit_mark(journal.m_after_commit.size()) {
  ++m_journal.m_depth;
}

tx_pool_journal::scope::~scope() {
  if (m_done) return;
  m_journal.roll_back_to(m_undo_mark, m_commit_mark);
  --m_journal.m_depth;
}

void tx_pool_journal::scope::commit() {
  if (m_done) return;
  m_done = true;
  // An inner commit keeps its undo steps listed, so that the outer scope can still reverse them.
  if (--m_journal.m_depth != 0) return;
  m_journal.m_undo.clear();
  std::vector<std::function<void()>> actions;
  // Swapped out first, so that an action which opens a scope of its own starts with an empty list.
  actions.swap(m_journal.m_after_commit);
  for (auto& action : actions) {
    try {
      action();
    } catch (const std::exception& e) {
      MERROR("Failed to record a committed pool change: " << e.what());
    }
  }
}

}  // namespace nodara
