// Keeps the pool's memory in step with its database batches.
//
// The pool's indexes and caches (key images, the fee-ordered index, the
// added and removed lists, the weight, the parsed-transaction and input-check
// caches) mirror what its database batches write. When a batch is thrown
// away, the memory must fall back too, or it would describe entries the
// database never kept, or forget entries it still holds.
//
// Every change made while a scope is open records how to undo it, before it
// is made; work that only makes sense once the batch holds (remembering a
// removal for the incremental query) waits for the commit. Scopes nest like
// the pool's operations do: a scope that ends uncommitted undoes what was
// changed since it opened, in reverse order; a committed inner scope leaves
// its changes to the fate of the scope around it; the outermost commit runs
// the waiting work.
//
// Undo steps re-insert what they saved and can in principle run out of
// memory; such a failure is logged and the rest of the undo goes on (the
// pool then rebuilds from the database at its next start).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace nodara {

class tx_pool_journal {
 public:
  // Registers the undo of a change about to be made. Outside any scope
  // nothing is recorded: such changes are final.
  void on_abort(std::function<void()> undo);
  // Runs `action` after the outermost commit, or at once outside any scope.
  void on_commit(std::function<void()> action);
  bool active() const noexcept { return m_depth != 0; }

  class scope {
   public:
    explicit scope(tx_pool_journal& journal) noexcept;
    ~scope();
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;
    // Keeps the changes of this scope.
    void commit();

   private:
    tx_pool_journal& m_journal;
    std::size_t m_undo_mark;
    std::size_t m_commit_mark;
    bool m_done = false;
  };

 private:
  void roll_back_to(std::size_t undo_mark, std::size_t commit_mark) noexcept;

  std::vector<std::function<void()>> m_undo;
  std::vector<std::function<void()>> m_after_commit;
  std::size_t m_depth = 0;
};

}  // namespace nodara
