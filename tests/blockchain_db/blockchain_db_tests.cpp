#include <gtest/gtest.h>

#include <boost/program_options/options_description.hpp>
#include <boost/program_options/parsers.hpp>
#include <boost/program_options/variables_map.hpp>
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

TEST(DbException, NullMessageIsEmpty) {
  const nodara::BLOCK_DNE e(static_cast<const char*>(nullptr));
  EXPECT_STREQ(e.what(), "");
}

// The classes are siblings: a handler for DB_ERROR must not swallow a missing
// block or output, which callers treat differently.
TEST(DbException, ClassesAreSiblingsUnderTheRoot) {
  auto caught_as_db_error = [](auto thrower) {
    try {
      thrower();
    } catch (const nodara::DB_ERROR&) {
      return true;
    } catch (const nodara::DB_EXCEPTION&) {
      return false;
    }
    return false;
  };
  EXPECT_TRUE(caught_as_db_error([] { throw nodara::DB_ERROR("x"); }));
  EXPECT_FALSE(caught_as_db_error([] { throw nodara::BLOCK_DNE("x"); }));
  EXPECT_FALSE(caught_as_db_error([] { throw nodara::OUTPUT_DNE("x"); }));
  EXPECT_FALSE(caught_as_db_error([] { throw nodara::DB_ERROR_TXN_START("x"); }));
  EXPECT_FALSE(caught_as_db_error([] { throw nodara::KEY_IMAGE_EXISTS("x"); }));
}

TEST(DbOptions, RegistersSyncModeAndSalvageWithTheirDefaults) {
  boost::program_options::options_description desc;
  nodara::BlockchainDB::init_options(desc);
  ASSERT_EQ(desc.options().size(), 2u);
  EXPECT_EQ(desc.options()[0]->long_name(), "db-sync-mode");
  EXPECT_EQ(desc.options()[1]->long_name(), "db-salvage");

  const char* argv[] = {"kavreld", "--db-salvage"};
  boost::program_options::variables_map vm;
  boost::program_options::store(boost::program_options::parse_command_line(2, argv, desc), vm);
  EXPECT_EQ(command_line::get_arg(vm, nodara::arg_db_sync_mode), "fast:async:250000000bytes");
  EXPECT_TRUE(command_line::get_arg(vm, nodara::arg_db_salvage));
}

}  // namespace
