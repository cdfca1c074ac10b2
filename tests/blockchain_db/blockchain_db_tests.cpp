#include <gtest/gtest.h>

#include <string>

#include "blockchain_db/blockchain_db.h"

namespace {

// The message is copied: the exception outlives the text it was built from,
// and is caught through either base.
TEST(DbException, KeepsItsOwnCopyOfTheMessage) {
  auto thrower = [] {
    std::string text = "Error attempting to retrieve a hard fork version at height 7";
    nodara::DB_ERROR error(text.c_str());
    text.assign(text.size(), 'x');
    throw error;
  };
  try {
    thrower();
    FAIL() << "nothing thrown";
  } catch (const nodara::DB_EXCEPTION& e) {
    EXPECT_STREQ(e.what(), "Error attempting to retrieve a hard fork version at height 7");
  }
  EXPECT_THROW(thrower(), std::exception);
}

}  // namespace
