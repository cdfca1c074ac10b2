// The direct writer of "/get_transactions" against the general document
// writer: byte for byte the same for every shape of answer the handler or a
// bootstrap daemon gives (mined and pool entries, whole, pruned and split
// blobs, with and without JSON, missed ids, empty lists, reply keys that
// need escapes).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "rpc/reply_key_cases.h"
#include "rpc/direct/transaction_answers_json.h"
#include "serialization/keyvalue_struct_io.h"

namespace {

using get_txs = nodara::COMMAND_RPC_GET_TRANSACTIONS;

std::string general_text(const get_txs::response_t& res) {
  std::string text;
  EXPECT_TRUE(lattis::serialization::store_struct_to_json(res, text));
  return text;
}

std::string hex_digits(std::size_t count, char first) {
  std::string digits;
  for (std::size_t i = 0; i < count; ++i) digits += "0123456789abcdef"[(first + i) % 16];
  return digits;
}

// The text of a transaction's JSON as the node writes it: quotes, line ends
// and solidi that the answer escapes.
const char* const TX_JSON = "{\n  \"version\": 2, \n  \"extra\": [ 1, 2\n  ], \"path\": \"a/b\\\\c\"\t\x01\n}";

struct entry_case {
  const char* name;
  std::function<void(get_txs::entry&)> fill;
};

const entry_case ENTRIES[] = {
    {"mined whole", [](get_txs::entry& e) {
       e.as_hex = hex_digits(3000, 1);
       e.block_height = 17;
       e.confirmations = 3;
       e.block_timestamp = 1700000000;
       e.output_indices = {0, 5, 1ull << 40};
     }},
    {"mined pruned", [](get_txs::entry& e) {
       e.pruned_as_hex = hex_digits(800, 2);
       e.block_height = 0;
       e.output_indices = {std::numeric_limits<std::uint64_t>::max()};
     }},
    {"mined split", [](get_txs::entry& e) {
       e.pruned_as_hex = hex_digits(800, 3);
       e.prunable_as_hex = hex_digits(2200, 4);
       e.block_height = 99;
       e.confirmations = 1;
       e.block_timestamp = 5;
     }},
    {"mined as JSON with a double spend seen", [](get_txs::entry& e) {
       e.as_hex = hex_digits(64, 5);
       e.as_json = TX_JSON;
       e.double_spend_seen = true;
       e.block_height = 1;
       e.output_indices = std::vector<std::uint64_t>(40, 9);
     }},
    {"in the pool, relayed", [](get_txs::entry& e) {
       e.in_pool = true;
       e.as_hex = hex_digits(3000, 6);
       e.block_height = e.block_timestamp = std::numeric_limits<std::uint64_t>::max();
       e.received_timestamp = 1700000123;
       e.relayed = true;
     }},
    {"in the pool, split, not relayed, as JSON", [](get_txs::entry& e) {
       e.in_pool = true;
       e.pruned_as_hex = hex_digits(10, 7);
       e.prunable_as_hex = hex_digits(12, 8);
       e.as_json = TX_JSON;
       e.double_spend_seen = true;
       // The pool's entries never say where in the chain they are.
       e.confirmations = 4;
       e.output_indices = {1, 2};
     }},
    {"empty", [](get_txs::entry&) {}},
};

using rpc_test::REPLIES;
using rpc_test::reply_keys;

// An answer of the entries `picked` (indices into ENTRIES), the lists the
// handler adds beside them, and `missed` ids found nowhere.
get_txs::response_t answer_of(const reply_keys& reply, const std::vector<std::size_t>& picked, std::size_t missed,
                              bool with_json_list) {
  get_txs::response_t res;
  rpc_test::set_reply(res, reply);
  for (const std::size_t i : picked) {
    get_txs::entry& e = res.txs.emplace_back();
    ENTRIES[i].fill(e);
    e.tx_hash = hex_digits(64, static_cast<char>(i));
    e.prunable_hash = hex_digits(64, static_cast<char>(i + 9));
    res.txs_as_hex.push_back(e.as_hex);
    if (with_json_list) res.txs_as_json.push_back(e.as_json);
  }
  for (std::size_t m = 0; m < missed; ++m) res.missed_tx.push_back(hex_digits(64, static_cast<char>(m + 3)));
  return res;
}

// The text of an answer none of whose entries were listed: a bootstrap
// daemon's, a refusal.
std::string direct_text(const get_txs::response_t& res) {
  std::string body = "left over";
  const nodara::get_transactions_json_writer writer(get_txs::request_t{});
  EXPECT_TRUE(writer.store(res, body));
  return body;
}

// The handler's answer over HTTP leaves the lists to be written from the
// entries, whose hex texts its own encoder wrote: the text of the answer
// with the lists' copies, as the in-process filler builds them.
std::string listed_text(const get_txs::response_t& copies) {
  get_txs::response_t res = copies;
  res.txs_as_hex.clear();
  res.txs_as_json.clear();
  nodara::get_transactions_json_writer writer(get_txs::request_t{});
  for (std::size_t i = 0; i < copies.txs_as_hex.size(); ++i) writer.listed(res, !copies.txs_as_json.empty());
  std::string body = "left over";
  EXPECT_TRUE(writer.store(res, body));
  return body;
}

}  // namespace

TEST(TransactionAnswersJson, EveryEntryShapeWritesTheTextOfTheGeneralWriter) {
  for (const reply_keys& reply : REPLIES) {
    for (std::size_t i = 0; i < std::size(ENTRIES); ++i) {
      for (const bool with_json_list : {false, true}) {
        SCOPED_TRACE(std::string(reply.status) + ": " + ENTRIES[i].name + (with_json_list ? ", JSON list" : ""));
        get_txs::response_t res = answer_of(reply, {i}, 0, with_json_list);
        const std::string general = general_text(res);
        EXPECT_EQ(direct_text(res), general);
        EXPECT_EQ(listed_text(res), general) << "hex texts of the node's own encoder";
      }
    }
  }
}

TEST(TransactionAnswersJson, AnswerListsWriteTheTextOfTheGeneralWriter) {
  struct lists_case {
    const char* name;
    std::vector<std::size_t> picked;
    std::size_t missed;
    bool with_json_list;
    bool last_unlisted;  // the call ended on the last entry before listing it
  };
  const lists_case cases[] = {
      {"nothing found, nothing missed", {}, 0, false, false},
      {"every id missed", {}, 3, false, false},
      {"mined and pool entries between missed ids", {0, 4, 1, 5, 2, 3}, 2, true, false},
      {"sixteen whole transactions", std::vector<std::size_t>(16, 0), 0, false, false},
      {"an entry that ended the call", {0, 3}, 0, true, true},
      {"the only entry ended the call", {1}, 0, false, true},
  };
  for (const reply_keys& reply : REPLIES) {
    for (const lists_case& c : cases) {
      SCOPED_TRACE(std::string(reply.status) + ": " + c.name);
      get_txs::response_t res = answer_of(reply, c.picked, c.missed, c.with_json_list);
      if (c.last_unlisted) {
        res.txs_as_hex.pop_back();
        if (c.with_json_list) res.txs_as_json.pop_back();
      }
      const std::string general = general_text(res);
      EXPECT_EQ(direct_text(res), general);
      if (res.txs_as_hex.empty()) continue;  // nothing listed: the lists are not written from the entries
      EXPECT_EQ(listed_text(res), general) << "lists written from the entries";
    }
  }
}

// A bootstrap daemon's answer is read into the response and written again:
// its text comes back as it was, its pool entries with their pool keys.
TEST(TransactionAnswersJson, AForwardedAnswerIsWrittenAsItWasRead) {
  const get_txs::response_t sent = answer_of(REPLIES[2], {0, 4, 5, 1}, 1, true);
  const std::string text = general_text(sent);
  get_txs::response_t read;
  ASSERT_TRUE(lattis::serialization::load_struct_from_json(read, text));
  EXPECT_EQ(direct_text(read), text);
}
