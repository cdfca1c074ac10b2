// A core on a real store holding a chain the fixture builds: the start of the
// benchmarks that time calls answered from a chain.
#pragma once

#include <memory>

#include "nodara_core/core_test_support.h"
#include "shared_core_clock.h"
#include "support/chain_fixture.h"

namespace bench_support {

struct fixture_chain_core {
  // `build` adds the blocks after genesis; the core then takes them all.
  template <typename Build>
  explicit fixture_chain_core(Build build) {
    build(fixture);
    started = h.start({}, &fixture.options());
    if (started) core_test::sync_core(*h.core, fixture, 1, fixture.height());
  }
  test_support::cheap_pow_hash_scope pow;
  test_support::chain_fixture fixture;
  std::shared_ptr<lattis::scoped_test_clock> clock = shared_core_clock();
  core_test::core_harness h{*clock};
  bool started = false;
};

}  // namespace bench_support
