// The tests' own ways of feeding a chain its blocks (a chain node's one-block
// batches, a core's synchronising batch) read a batch's end as the node's
// roads do: a block whose batch the store did not keep is not added, and
// says that the store is why, where the test handed it in rather than far
// from there.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "nodara_core/core_test_support.h"
#include "support/chain_fixture.h"
#include "support/chain_node.h"
#include "support/failing_store.h"

namespace {

using test_support::chain_fixture;

TEST(TestChainFeeding, ABlockTheStoreDidNotKeepIsNotAdded) {
  test_support::cheap_pow_hash_scope cheap_pow;
  chain_fixture fixture;
  fixture.add_blocks(3);

  {
    SCOPED_TRACE("a chain node's one-block batch");
    auto owned = std::make_unique<test_support::failing_store>();
    test_support::failing_store& store = *owned;
    test_support::chain_node node(fixture, chain_fixture::FIXED_DIFFICULTY, std::move(owned));
    node.add_blocks_of(fixture, 1, fixture.height() - 1);
    store.fail_next_commit();
    const nodara::block_verification_context bvc = node.add_block(fixture.block_at(fixture.height() - 1));
    EXPECT_EQ(test_support::describe(bvc), "store-failed");
    EXPECT_EQ(node.height(), fixture.height() - 1);
  }
  {
    SCOPED_TRACE("a core's synchronising batch");
    core_test::core_harness h;
    test_support::failing_store* store = nullptr;
    core_test::use_failing_store(h, store);
    ASSERT_TRUE(h.start({}, &fixture.options()));
    store->fail_next_commit();
    try {
      core_test::sync_core(*h.core, fixture, 1, fixture.height());
      ADD_FAILURE() << "a batch the store did not keep was fed as added";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "blocks 1 - 3: the store did not keep them");
    }
    EXPECT_EQ(h.core->get_current_blockchain_height(), 1u);
  }
}

}  // namespace
