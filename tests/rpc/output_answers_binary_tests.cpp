// The direct writers of the output calls' answers against the general
// document writer: byte for byte the same for every shape of answer (no
// outputs, many, the reply keys empty, set or needing escapes in JSON).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "rpc/direct/output_answers_binary.h"
#include "rpc/answer_fillers.h"
#include "rpc/direct/output_answers_json.h"
#include "rpc/reply_key_cases.h"
#include "support/hex_text.h"

namespace {

// Gives the reference bytes the direct writers are held against. The check is an EXPECT because
// gtest's ASSERT returns without a value and so cannot be used in a function that returns one.
template <typename Response>
std::string general_bytes(const Response& res) {
  lattis::byte_slice written;
  EXPECT_TRUE(lattis::serialization::store_struct_to_binary(res, written));
  return std::string(reinterpret_cast<const char*>(written.data()), written.size());
}

// Writes n, n + 1, n + 2 and so on over the object's bytes, wrapping past 255 to 0. Neighbouring
// values of n give different contents, so keys set from i, i + 1 and i + 2 cannot be exchanged
// unnoticed. T must be a plain type whose bytes may be written directly.
template <typename T>
T filled_with(std::uint8_t n) {
  // Left uninitialised, as the loop below writes each of its bytes.
  T value;
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&value);
  for (std::size_t i = 0; i < sizeof(value); ++i) bytes[i] = static_cast<unsigned char>(n + i);
  return value;
}

using rpc_test::REPLIES;
using rpc_test::reply_keys;
using rpc_test::set_reply;

// Every reply with no, one and many outputs: `keys` sets an output's keys,
// the rest of it is set here; `check` judges the answer.
template <typename Response, typename Keys, typename Check>
void for_every_outputs_shape(Keys keys, Check check) {
  // A failed ASSERT inside `check` leaves only that callback, so the remaining shapes still run;
  // the trace names the reply's status and the number of outputs that failed.
  for (const reply_keys& reply : REPLIES) {
    for (const std::size_t count : {0u, 1u, 16u, 70u}) {
      SCOPED_TRACE(std::string(reply.status) + " with " + std::to_string(count) + " outputs");
      Response res;
      set_reply(res, reply);
      for (std::size_t i = 0; i < count; ++i) {
        // The reference is good until the next emplace_back, which may move the outputs, so each
        // output is finished within its own round.
        auto& o = res.outs.emplace_back();
        keys(o, i);
        o.unlocked = i % 2 == 0;
        // The heights run 0, 1000003, 2000006 and on to 69000207 for the last of 70 outputs, so
        // numbers of different sizes are written, zero among them.
        o.height = i * 1000003;
      }
      check(res);
    }
  }
}

// The chain's output `i` of the shapes below.
nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey chain_outkey(std::size_t i) {
  // Key, mask and txid start at i, i + 1 and i + 2, so for output 0 they begin with the bytes 0, 1
  // and 2. `unlocked` and `height` are not set here: a caller that writes the whole output sets
  // them itself.
  nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey o;
  o.key = filled_with<crypto::public_key>(static_cast<std::uint8_t>(i));
  o.mask = filled_with<rct::key>(static_cast<std::uint8_t>(i + 1));
  o.txid = filled_with<crypto::hash>(static_cast<std::uint8_t>(i + 2));
  return o;
}

}  // namespace

// Covers the keys as raw bytes, with the counts, flags and replies that for_every_outputs_shape
// runs through.
TEST(OutputAnswersBinary, GetOutsWritesTheBytesOfTheGeneralWriter) {
  for_every_outputs_shape<nodara::COMMAND_RPC_GET_OUTS_BIN::response_t>(
      [](nodara::COMMAND_RPC_GET_OUTS_BIN::outkey& o, std::size_t i) {
        o.key = filled_with<crypto::public_key>(static_cast<std::uint8_t>(i));
        o.mask = filled_with<rct::key>(static_cast<std::uint8_t>(i + 1));
        // Outputs 0, 3, 6 and so on carry the all-zero hash, so it is written both alone and
        // between outputs with a real one.
        o.txid = i % 3 == 0 ? crypto::hash{} : filled_with<crypto::hash>(static_cast<std::uint8_t>(i + 2));
      },
      [](const nodara::COMMAND_RPC_GET_OUTS_BIN::response_t& res) {
        // The writer must replace what the string held; if it appended, the old text would stand
        // in front of the answer and the comparison would fail.
        std::string body = "left over";
        ASSERT_TRUE(nodara::store_get_outs_binary(res, body));
        EXPECT_EQ(body, general_bytes(res));
      });
}

TEST(OutputAnswersBinary, OutputIndicesWriteTheBytesOfTheGeneralWriter) {
  for (const reply_keys& reply : REPLIES) {
    // The lists are none, a single zero, values up to the largest 64-bit number, and 300 fives.
    // The last one needs its parentheses: with braces it would be the two numbers 300 and 5.
    for (const std::vector<std::uint64_t>& indices :
         {std::vector<std::uint64_t>{}, {0}, {7, 1ull << 40, ~0ull}, std::vector<std::uint64_t>(300, 5)}) {
      SCOPED_TRACE(std::string(reply.status) + " with " + std::to_string(indices.size()) + " indices");
      nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t res;
      set_reply(res, reply);
      res.o_indexes = indices;
      std::string body;
      ASSERT_TRUE(nodara::store_o_indexes_binary(res, body));
      EXPECT_EQ(body, general_bytes(res));
    }
  }
}

// An answer that took no outputs from the chain (a refusal, a bootstrap
// daemon's answer) is written as the general writer writes it.
TEST(OutputAnswersJson, GetOutsWithoutTheChainsOutputsWritesTheTextOfTheGeneralWriter) {
  for_every_outputs_shape<nodara::COMMAND_RPC_GET_OUTPUTS::response_t>(
      [](nodara::COMMAND_RPC_GET_OUTPUTS::outkey& o, std::size_t i) {
        // The texts are the hex of the same bytes that the test of the chain's outputs uses, so
        // both tests run over the same answers.
        const nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey chain = chain_outkey(i);
        o.key = test_support::hex(chain.key);
        o.mask = test_support::hex(chain.mask);
        // Without txids asked for, the key is there with an empty text.
        if (i % 3 != 0) o.txid = test_support::hex(chain.txid);
      },
      [](const nodara::COMMAND_RPC_GET_OUTPUTS::response_t& res) {
        std::string body = "left over";
        // No take() comes before store() here, so the writer has nothing from the chain and must
        // write the outputs that stand in the response.
        const nodara::get_outs_json_writer writer(nodara::COMMAND_RPC_GET_OUTPUTS::request_t{});
        ASSERT_TRUE(writer.store(res, body));
        std::string general;
        ASSERT_TRUE(lattis::serialization::store_struct_to_json(res, general));
        EXPECT_EQ(body, general);
      });
}

// The answer served over HTTP, from the chain's outputs as they are: the text
// of the answer whose texts hold their hex, which the in-process filler
// builds.
TEST(OutputAnswersJson, GetOutsFromTheChainsOutputsWritesTheTextOfTheirHex) {
  using response = nodara::COMMAND_RPC_GET_OUTPUTS::response_t;
  for (const bool with_txids : {true, false}) {
    SCOPED_TRACE(with_txids ? "with txids" : "without txids");
    // `texts` is the expected answer, with hex already in its strings. The check rebuilds the same
    // answer from raw outputs along two ways, the filler and the direct writer, and holds both
    // against it.
    for_every_outputs_shape<response>(
        [&](nodara::COMMAND_RPC_GET_OUTPUTS::outkey& o, std::size_t i) {
          const nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey chain = chain_outkey(i);
          o.key = test_support::hex(chain.key);
          o.mask = test_support::hex(chain.mask);
          if (with_txids) o.txid = test_support::hex(chain.txid);
        },
        [&](const response& texts) {
          // Keeps the status and the other reply keys but drops the outputs, so what either way
          // writes as outputs must come from what take() was given.
          response carried = texts;
          carried.outs.clear();
          std::vector<nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey> outs;
          for (std::size_t i = 0; i < texts.outs.size(); ++i) {
            // The same index gives the same raw keys whose hex is in `texts`; the flag and the
            // height are then copied over, since chain_outkey leaves them alone.
            nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey& o = outs.emplace_back(chain_outkey(i));
            o.unlocked = texts.outs[i].unlocked;
            o.height = texts.outs[i].height;
          }
          response filled = carried;
          nodara::outputs_filler filler(nodara::COMMAND_RPC_GET_OUTPUTS::request_t{});
          // The filler is given a copy because the raw outputs are needed once more: the writer's
          // take() below moves them away, after which `outs` is not read again.
          filler.take(filled, std::vector<nodara::COMMAND_RPC_GET_OUTPUTS_BIN::outkey>(outs), with_txids);
          nodara::get_outs_json_writer writer(nodara::COMMAND_RPC_GET_OUTPUTS::request_t{});
          writer.take(carried, std::move(outs), with_txids);
          std::string body;
          ASSERT_TRUE(writer.store(carried, body));
          std::string general;
          ASSERT_TRUE(lattis::serialization::store_struct_to_json(texts, general));
          // The direct writer goes from raw keys to text in one step, and must match the general
          // writer's text for strings that already hold the hex, including the txids when none are
          // asked for.
          EXPECT_EQ(body, general);
          std::string filled_text;
          ASSERT_TRUE(lattis::serialization::store_struct_to_json(filled, filled_text));
          EXPECT_EQ(filled_text, general) << "the filler's texts";
        });
  }
}

// A bootstrap daemon's answers are read into the responses and written again:
// their bytes come back as they were.
TEST(OutputAnswers, ForwardedAnswersAreWrittenAsTheyWereRead) {
  // Each of the three parts builds an answer, writes it with the general writer, reads that back
  // into a new response and has the direct writer write it. The direct writer must give the first
  // bytes again, from values that came out of a parser.
  nodara::COMMAND_RPC_GET_OUTS_BIN::response_t outs;
  set_reply(outs, REPLIES[2]);
  for (std::size_t i = 0; i < 3; ++i) {
    nodara::COMMAND_RPC_GET_OUTS_BIN::outkey& o = outs.outs.emplace_back();
    o.key = chain_outkey(i).key;
    o.mask = chain_outkey(i).mask;
    o.txid = chain_outkey(i).txid;
    o.unlocked = i == 1;
    o.height = 1000 + i;
  }
  const std::string outs_bytes = general_bytes(outs);
  nodara::COMMAND_RPC_GET_OUTS_BIN::response_t outs_read;
  // The reader is given a view of the string's bytes, so the string has to stay alive and
  // unchanged while it reads.
  ASSERT_TRUE(lattis::serialization::load_struct_from_binary(
      outs_read, {reinterpret_cast<const std::uint8_t*>(outs_bytes.data()), outs_bytes.size()}));
  std::string body;
  ASSERT_TRUE(nodara::store_get_outs_binary(outs_read, body));
  EXPECT_EQ(body, outs_bytes) << "/get_outs.bin";

  nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t indexes;
  set_reply(indexes, REPLIES[1]);
  // 1 << 33 does not fit in 32 bits, so an index cut short in reading or writing would change the
  // bytes.
  indexes.o_indexes = {3, 1ull << 33};
  const std::string indexes_bytes = general_bytes(indexes);
  nodara::COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t indexes_read;
  ASSERT_TRUE(lattis::serialization::load_struct_from_binary(
      indexes_read, {reinterpret_cast<const std::uint8_t*>(indexes_bytes.data()), indexes_bytes.size()}));
  // `body` still holds the outputs' answer from above, so this also shows that the index writer
  // replaces the old contents.
  ASSERT_TRUE(nodara::store_o_indexes_binary(indexes_read, body));
  EXPECT_EQ(body, indexes_bytes) << "/get_o_indexes.bin";

  nodara::COMMAND_RPC_GET_OUTPUTS::response_t texts;
  set_reply(texts, REPLIES[3]);
  for (std::size_t i = 0; i < 2; ++i) {
    nodara::COMMAND_RPC_GET_OUTPUTS::outkey& o = texts.outs.emplace_back();
    o.key = test_support::hex(chain_outkey(i).key);
    // This mask is no key and has quotes to escape: a forwarded text must be passed on as text,
    // and not be decoded as hex and encoded again.
    o.mask = "not hex \"at all\"";
    o.height = i;
  }
  std::string text;
  ASSERT_TRUE(lattis::serialization::store_struct_to_json(texts, text));
  nodara::COMMAND_RPC_GET_OUTPUTS::response_t texts_read;
  ASSERT_TRUE(lattis::serialization::load_struct_from_json(texts_read, text));
  const nodara::get_outs_json_writer writer(nodara::COMMAND_RPC_GET_OUTPUTS::request_t{});
  // As no outputs were taken from the chain, the writer works from the strings that were read,
  // txids left unset included.
  ASSERT_TRUE(writer.store(texts_read, body));
  EXPECT_EQ(body, text) << "/get_outs";
}
