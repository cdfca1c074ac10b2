// A chain database whose every operation throws std::logic_error naming
// itself: a test's fake store derives from it and overrides only what the
// component under test is meant to call, so an unexpected call fails loudly.
#pragma once

#include <stdexcept>
#include <string>

#include "blockchain_db/blockchain_db.h"

namespace test_support {

// Gives each database operation here the same one-line body: a call to unexpected(), which throws
// and does not return, so the value-returning ones need no return statement. No state is kept, so
// a fake built on it holds its own data and answers from that. The override keyword ties each
// signature to nodara::BlockchainDB: when a virtual there changes, the line here stops compiling
// and has to follow. A call through a base reference reaches the fake's override where there is
// one and throws otherwise.
class blockchain_db_stub : public nodara::BlockchainDB {
 public:
  using nodara::BlockchainDB::add_block;  // the whole-block form stays public
  void open(const std::string&, const int) override { unexpected("open"); }
  // Destructors are noexcept by default, so a fake or component that reaches this from one ends
  // the whole program through std::terminate instead of failing one test. Override it where
  // closing is part of normal teardown.
  void close() override { unexpected("close"); }
  void sync() override { unexpected("sync"); }
  void safesyncmode(const bool) override { unexpected("safesyncmode"); }
  void reset() override { unexpected("reset"); }
  std::vector<std::string> get_filenames() const override { unexpected("get_filenames"); }
  bool remove_data_file(const std::string&) const override { unexpected("remove_data_file"); }
  std::string get_db_name() const override { unexpected("get_db_name"); }
  // The throw comes before a lock is taken, so a caller that catches it owes no matching unlock().
  bool lock() override { unexpected("lock"); }
  void unlock() override { unexpected("unlock"); }
  bool is_read_only() const override { unexpected("is_read_only"); }
  std::uint64_t get_database_size() const override { unexpected("get_database_size"); }
  // Throws where a false could have meant a refusal: a caller may carry on after false, but not
  // past an exception it does not catch. A fake for code that batches needs this together with
  // both endings, batch_stop and batch_abort.
  bool batch_start(std::uint64_t, std::uint64_t) override { unexpected("batch_start"); }
  void batch_stop() override { unexpected("batch_stop"); }
  void batch_abort() override { unexpected("batch_abort"); }
  void set_batch_transactions(bool) override { unexpected("set_batch_transactions"); }
  void block_wtxn_start() override { unexpected("block_wtxn_start"); }
  void block_wtxn_stop() override { unexpected("block_wtxn_stop"); }
  // Thrown from cleanup code while another exception is unwinding the stack, this one would end
  // the program. A fake that answers block_wtxn_start should therefore answer the abort too, even
  // if the test expects no abort.
  void block_wtxn_abort() override { unexpected("block_wtxn_abort"); }
  // The three read-transaction calls are const, so a fake that counts open read transactions needs
  // a mutable counter.
  bool block_rtxn_start() const override { unexpected("block_rtxn_start"); }
  void block_rtxn_stop() const override { unexpected("block_rtxn_stop"); }
  void block_rtxn_abort() const override { unexpected("block_rtxn_abort"); }
  // The out parameter is not written, because the throw comes first; the same holds for the other
  // lookups here that answer through a pointer or reference.
  bool block_exists(const crypto::hash&, std::uint64_t*) const override { unexpected("block_exists"); }
  nodara::blobdata get_block_blob(const crypto::hash&) const override { unexpected("get_block_blob"); }
  std::uint64_t get_block_height(const crypto::hash&) const override { unexpected("get_block_height"); }
  nodara::block_header get_block_header(const crypto::hash&) const override { unexpected("get_block_header"); }
  // The message tells the two blob lookups apart: this one reports get_block_blob_from_height, the
  // one by hash get_block_blob.
  nodara::blobdata get_block_blob_from_height(const std::uint64_t&) const override {
    unexpected("get_block_blob_from_height");
  }
  std::uint64_t get_block_timestamp(const std::uint64_t&) const override { unexpected("get_block_timestamp"); }
  std::vector<std::uint64_t> get_block_cumulative_rct_outputs(const std::vector<std::uint64_t>&) const override {
    unexpected("get_block_cumulative_rct_outputs");
  }
  std::uint64_t get_top_block_timestamp() const override { unexpected("get_top_block_timestamp"); }
  std::size_t get_block_weight(const std::uint64_t&) const override { unexpected("get_block_weight"); }
  // An empty vector would read as a range without blocks, and a test could pass on it by accident;
  // the throw leaves no such answer.
  std::vector<std::uint64_t> get_block_weights(std::uint64_t, std::size_t) const override {
    unexpected("get_block_weights");
  }
  nodara::difficulty_type get_block_cumulative_difficulty(const std::uint64_t&) const override {
    unexpected("get_block_cumulative_difficulty");
  }
  nodara::difficulty_type get_block_difficulty(const std::uint64_t&) const override {
    unexpected("get_block_difficulty");
  }
  // A void operation could also compile with an empty body, but then a write the test did not plan
  // for would vanish unseen. Throwing makes it visible, here and in the other void operations.
  void correct_block_cumulative_difficulties(const std::uint64_t&,
                                             const std::vector<nodara::difficulty_type>&) override {
    unexpected("correct_block_cumulative_difficulties");
  }
  std::uint64_t get_block_already_generated_coins(const std::uint64_t&) const override {
    unexpected("get_block_already_generated_coins");
  }
  std::uint64_t get_block_long_term_weight(const std::uint64_t&) const override {
    unexpected("get_block_long_term_weight");
  }
  std::vector<std::uint64_t> get_long_term_block_weights(std::uint64_t, std::size_t) const override {
    unexpected("get_long_term_block_weights");
  }
  crypto::hash get_block_hash_from_height(const std::uint64_t&) const override {
    unexpected("get_block_hash_from_height");
  }
  std::vector<nodara::block> get_blocks_range(const std::uint64_t&, const std::uint64_t&) const override {
    unexpected("get_blocks_range");
  }
  std::vector<crypto::hash> get_hashes_range(const std::uint64_t&, const std::uint64_t&) const override {
    unexpected("get_hashes_range");
  }
  crypto::hash top_block_hash(std::uint64_t*) const override { unexpected("top_block_hash"); }
  nodara::block get_top_block() const override { unexpected("get_top_block"); }
  // Throws instead of answering 0, which would pass for an empty chain.
  std::uint64_t height() const override { unexpected("height"); }
  bool tx_exists(const crypto::hash&) const override { unexpected("tx_exists"); }
  // Both tx_exists forms report the same name, so the message alone does not say which was called.
  // A fake that overrides one of them hides the other for calls on its own type; calls through the
  // base class still find both.
  bool tx_exists(const crypto::hash&, std::uint64_t&) const override { unexpected("tx_exists"); }
  std::uint64_t get_tx_unlock_time(const crypto::hash&) const override { unexpected("get_tx_unlock_time"); }
  bool get_tx_blob(const crypto::hash&, nodara::blobdata&) const override { unexpected("get_tx_blob"); }
  bool get_pruned_tx_blob(const crypto::hash&, nodara::blobdata&) const override {
    unexpected("get_pruned_tx_blob");
  }
  bool get_pruned_tx_blobs_from(const crypto::hash&, std::size_t, std::vector<nodara::blobdata>&) const override {
    unexpected("get_pruned_tx_blobs_from");
  }
  // The visitor is not called before the throw, so it is left without partial results.
  void walk_served_blocks(const nodara::served_blocks_query&, nodara::served_blocks_visitor&) const override {
    unexpected("walk_served_blocks");
  }
  // The four size_t parameters and the three flags are unnamed and of like type, so the compiler
  // cannot notice two of them swapped in an override. Take their order from the declaration in
  // nodara::BlockchainDB.
  bool get_blocks_from(std::uint64_t, std::size_t, std::size_t, std::size_t, std::size_t,
                       std::vector<nodara::block_blob_entry>&, bool, bool, bool) const override {
    unexpected("get_blocks_from");
  }
  bool get_prunable_tx_blob(const crypto::hash&, nodara::blobdata&) const override {
    unexpected("get_prunable_tx_blob");
  }
  bool get_prunable_tx_hash(const crypto::hash&, crypto::hash&) const override {
    unexpected("get_prunable_tx_hash");
  }
  std::uint64_t get_tx_count() const override { unexpected("get_tx_count"); }
  std::vector<nodara::transaction> get_tx_list(const std::vector<crypto::hash>&) const override {
    unexpected("get_tx_list");
  }
  std::uint64_t get_tx_block_height(const crypto::hash&) const override { unexpected("get_tx_block_height"); }
  std::uint64_t get_num_outputs(const std::uint64_t&) const override { unexpected("get_num_outputs"); }
  nodara::output_data_t get_output_key(const std::uint64_t&, const std::uint64_t&, bool) const override {
    unexpected("get_output_key");
  }
  nodara::tx_out_index get_output_tx_and_index_from_global(const std::uint64_t&) const override {
    unexpected("get_output_tx_and_index_from_global");
  }
  nodara::tx_out_index get_output_tx_and_index(const std::uint64_t&, const std::uint64_t&) const override {
    unexpected("get_output_tx_and_index");
  }
  // The vector to fill is left untouched. This form reports the same name as the single-index form
  // above, so the message fits either of them.
  void get_output_tx_and_index(const std::uint64_t&, const std::vector<std::uint64_t>&,
                               std::vector<nodara::tx_out_index>&) const override {
    unexpected("get_output_tx_and_index");
  }
  // Does not fall back on the single-output get_output_key, nor that one on this: a fake that
  // overrides one still throws when the component asks through the other.
  void get_output_key(const lattis::span<const std::uint64_t>&, const std::vector<std::uint64_t>&,
                      std::vector<nodara::output_data_t>&, bool) const override {
    unexpected("get_output_key");
  }
  // Even this question about what the store can do throws, so a component that asks it before
  // choosing how to query stops here until its fake picks an answer.
  bool supports_threaded_bulk_queries() const override { unexpected("supports_threaded_bulk_queries"); }
  std::vector<std::vector<std::uint64_t>> get_tx_amount_output_indices(const std::uint64_t,
                                                                        std::size_t) const override {
    unexpected("get_tx_amount_output_indices");
  }
  bool has_key_image(const crypto::key_image&) const override { unexpected("has_key_image"); }
  void add_txpool_tx(const crypto::hash&, const nodara::blobdata_ref&, const nodara::txpool_tx_meta_t&) override {
    unexpected("add_txpool_tx");
  }
  void update_txpool_tx(const crypto::hash&, const nodara::txpool_tx_meta_t&) override {
    unexpected("update_txpool_tx");
  }
  std::uint64_t get_txpool_tx_count(nodara::relay_category) const override { unexpected("get_txpool_tx_count"); }
  bool txpool_has_tx(const crypto::hash&, nodara::relay_category) const override { unexpected("txpool_has_tx"); }
  void remove_txpool_tx(const crypto::hash&) override { unexpected("remove_txpool_tx"); }
  bool get_txpool_tx_meta(const crypto::hash&, nodara::txpool_tx_meta_t&) const override {
    unexpected("get_txpool_tx_meta");
  }
  bool get_txpool_tx_blob(const crypto::hash&, nodara::blobdata&, nodara::relay_category) const override {
    unexpected("get_txpool_tx_blob");
  }
  // Returns the blob itself and so has no bool for an unknown id, unlike the form above.
  // Overriding one does not supply the other.
  nodara::blobdata get_txpool_tx_blob(const crypto::hash&, nodara::relay_category) const override {
    unexpected("get_txpool_tx_blob");
  }
  std::uint32_t get_blockchain_pruning_seed() const override { unexpected("get_blockchain_pruning_seed"); }
  bool prune_blockchain(std::uint32_t) override { unexpected("prune_blockchain"); }
  bool update_pruning() override { unexpected("update_pruning"); }
  bool check_pruning() override { unexpected("check_pruning"); }
  std::uint64_t get_max_block_size() override { unexpected("get_max_block_size"); }
  void add_max_block_size(std::uint64_t) override { unexpected("add_max_block_size"); }
  void add_alt_block(const crypto::hash&, const nodara::alt_block_data_t&, const nodara::blobdata_ref&) override {
    unexpected("add_alt_block");
  }
  bool get_alt_block(const crypto::hash&, nodara::alt_block_data_t*, nodara::blobdata*) override {
    unexpected("get_alt_block");
  }
  void remove_alt_block(const crypto::hash&) override { unexpected("remove_alt_block"); }
  std::uint64_t get_alt_block_count() override { unexpected("get_alt_block_count"); }
  void drop_alt_blocks() override { unexpected("drop_alt_blocks"); }
  // Nothing is visited before the throw. The function comes by value, so an override may move it
  // or call it without touching the caller's copy.
  bool for_all_txpool_txes(
      std::function<bool(const crypto::hash&, const nodara::txpool_tx_meta_t&, const nodara::blobdata_ref*)>, bool,
      nodara::relay_category) const override {
    unexpected("for_all_txpool_txes");
  }
  bool for_all_key_images(std::function<bool(const crypto::key_image&)>) const override {
    unexpected("for_all_key_images");
  }
  bool for_blocks_range(const std::uint64_t&, const std::uint64_t&,
                        std::function<bool(std::uint64_t, const crypto::hash&, const nodara::block&)>) const override {
    unexpected("for_blocks_range");
  }
  bool for_all_transactions(std::function<bool(const crypto::hash&, const nodara::transaction&)>,
                            bool) const override {
    unexpected("for_all_transactions");
  }
  bool for_all_outputs(
      std::function<bool(std::uint64_t, const crypto::hash&, std::uint64_t, std::size_t)>) const override {
    unexpected("for_all_outputs");
  }
  // Told apart from the form above by its arguments alone; both report for_all_outputs.
  bool for_all_outputs(std::uint64_t, const std::function<bool(std::uint64_t)>&) const override {
    unexpected("for_all_outputs");
  }
  bool for_all_alt_blocks(
      std::function<bool(const crypto::hash&, const nodara::alt_block_data_t&, const nodara::blobdata_ref*)>,
      bool) const override {
    unexpected("for_all_alt_blocks");
  }
  void set_hard_fork_version(std::uint64_t, std::uint8_t) override { unexpected("set_hard_fork_version"); }
  std::uint8_t get_hard_fork_version(std::uint64_t) const override { unexpected("get_hard_fork_version"); }
  void check_hard_fork_info() override { unexpected("check_hard_fork_info"); }
  void drop_hard_fork_info() override { unexpected("drop_hard_fork_info"); }
  std::map<std::uint64_t, std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> get_output_histogram(
      const std::vector<std::uint64_t>&, bool, std::uint64_t, std::uint64_t) const override {
    unexpected("get_output_histogram");
  }
  bool get_output_distribution(std::uint64_t, std::uint64_t, std::uint64_t, std::vector<std::uint64_t>&,
                               std::uint64_t&) const override {
    unexpected("get_output_distribution");
  }

 protected:
  // Declaring this override hides the other add_block forms inherited from nodara::BlockchainDB,
  // and the using declaration at the top of the class brings them back. Name lookup runs before
  // access checks, so without that line a call from outside would find just this protected form
  // and not compile.
  void add_block(const nodara::block&, std::size_t, std::uint64_t, const nodara::difficulty_type&,
                 const std::uint64_t&, std::uint64_t, const crypto::hash&) override {
    unexpected("add_block");
  }
  // Protected, so a test cannot call it through the stub's own type. A fake that wants it called
  // directly can override it in its public part.
  void remove_block() override { unexpected("remove_block"); }
  std::uint64_t add_transaction_data(const crypto::hash&, const nodara::transaction_with_blob&, const crypto::hash&,
                                     const crypto::hash&) override {
    unexpected("add_transaction_data");
  }
  void remove_transaction_data(const crypto::hash&, const nodara::transaction&) override {
    unexpected("remove_transaction_data");
  }
  std::uint64_t add_output(const crypto::hash&, const nodara::tx_out&, const std::uint64_t&, const std::uint64_t,
                           const rct::key*) override {
    unexpected("add_output");
  }
  void add_tx_amount_output_indices(const std::uint64_t, const std::vector<std::uint64_t>&) override {
    unexpected("add_tx_amount_output_indices");
  }
  void add_spent_key(const crypto::key_image&) override { unexpected("add_spent_key"); }
  void remove_spent_key(const crypto::key_image&) override { unexpected("remove_spent_key"); }
  void prune_outputs(std::uint64_t) override { unexpected("prune_outputs"); }

  // Within reach of derived fakes, which can call it for a case of their own, such as an argument
  // the test rules out. Static, since the message needs nothing from the object. The attribute is
  // a promise to the compiler: if this ever returned, the value-returning callers would run off
  // their end, which is undefined behaviour.
  [[noreturn]] static void unexpected(const char* operation) {
    // For height() the text reads "operation not expected by this test: height". The exception
    // keeps its own copy, so the temporary string may go. Code that catches std::exception catches
    // this too, and the test then sees just what that code made of it.
    throw std::logic_error(std::string("operation not expected by this test: ") + operation);
  }
};

}  // namespace test_support
