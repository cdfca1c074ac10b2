// Block blobs through parsing and the chain's acceptance checks, on a small
// chain of fake-network blocks. Whatever the bytes, the chain answers without
// crashing and stays as it was: a block that joins it is popped again, and
// the alternative and invalid blocks an input leaves are dropped, so that
// every input meets the same chain.
//
// The chain's keys are made afresh in each run, so no stored input can name
// its top: an input with the low bit of its first byte set gets the top's id
// as its parent, which sends it through every check of a main-chain block.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "blockchain_db/blockchain_db.h"
#include "check.h"
#include "log/misc_log_ex.h"
#include "nodara_basic/nodara_format_utils.h"
#include "nodara_basic/tx_parse.h"
#include "nodara_core/blockchain.h"
#include "nodara_core/incoming_batch.h"
#include "support/chain_fixture.h"
#include "support/standin_tx_pool.h"

namespace {

using fuzz_support::check;

struct fuzzed_chain {
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  test_support::standin_tx_pool pool;
  nodara::Blockchain chain{pool};
  std::string dir;
  std::uint64_t height = 0;
  crypto::hash top{};

  fuzzed_chain() {
    mlog_set_log("*:FATAL");
    fixture.add_blocks(12);
    std::string pattern = (boost::filesystem::temp_directory_path() / "kavrel-fuzz-XXXXXX").string();
    check(mkdtemp(&pattern[0]) != nullptr);
    dir = pattern;
    std::unique_ptr<nodara::BlockchainDB> db(nodara::new_db());
    db->open(dir + "/lmdb", nodara::DBF_FASTEST);
    check(chain.init(db.get(), nodara::FAKECHAIN, true, &fixture.options(), 1, nullptr));
    db.release();
    for (std::uint64_t h = 1; h < fixture.height(); ++h) check(add(fixture.block_at(h)).m_added_to_main_chain);
    height = chain.get_current_blockchain_height();
    top = chain.get_tail_id();
  }
  // As the core adds a block that arrives alone: in a store batch of its own.
  nodara::block_verification_context add(const nodara::block& b) {
    nodara::incoming_batch batch(chain, nodara::incoming_batch::one_block{0});
    nodara::block_verification_context bvc{};
    batch.add(b, bvc);
    batch.end();
    return bvc;
  }
  ~fuzzed_chain() {
    chain.deinit();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir, ec);
  }
};

fuzzed_chain& the_chain() {
  static fuzzed_chain c;
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzed_chain& c = the_chain();
  // Parsed with its id, as the chain's callers parse a peer's block.
  nodara::block b;
  crypto::hash id;
  if (!nodara::parse_and_validate_block_from_blob(nodara::blobdata_ref(data, size), b, id)) return 0;
  if (size > 0 && (data[0] & 1)) {
    b.prev_id = c.top;
    b.set_hash_valid(false);
    // The parse proved the block's id computable as given; with the new
    // parent it is computed again, and a block it fails for never reaches the
    // chain (its parse would have failed).
    try {
      nodara::get_block_hash(b);
    } catch (const std::exception&) {
      return 0;
    }
  }
  const nodara::block_verification_context bvc = c.add(b);
  if (bvc.m_added_to_main_chain) {
    check(c.chain.get_current_blockchain_height() == c.height + 1);
    c.chain.pop_blocks(1);
  }
  check(c.chain.get_current_blockchain_height() == c.height);
  check(c.chain.get_tail_id() == c.top);
  c.chain.get_db().drop_alt_blocks();
  c.chain.flush_invalid_blocks();
  return 0;
}
