// The main() of the test programs that link the cryptographic generator:
// before each test the generator restarts from the run's seed and the test's
// name, and a failed test prints how to replay it, so a test that draws its
// keys and scalars from the generator replays like one that uses seeded_rng.
// The locks check the read-snapshot rule (checked_mutex.h) in every test.
#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "checked_mutex.h"
#include "crypto/random_test_seam.h"
#include "support/seeded_random.h"

namespace {

std::string full_name(const testing::TestInfo& info) {
  return std::string(info.test_suite_name()) + "." + info.name();
}

class seed_each_test : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& info) override {
    crypto::random_test_seam::seed_for_test(test_support::crypto_seed_of(full_name(info)));
  }
  void OnTestEnd(const testing::TestInfo& info) override {
    if (info.result() && info.result()->Failed())
      std::cout << full_name(info) << ": replay with KAVREL_TEST_SEED=" << test_support::run_seed()
                << " --gtest_filter=" << full_name(info) << std::endl;
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  lattis::check_snapshot_rule_for_tests();
  testing::UnitTest::GetInstance()->listeners().Append(new seed_each_test);
  return RUN_ALL_TESTS();
}
