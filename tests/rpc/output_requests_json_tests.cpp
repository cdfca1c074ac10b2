// The direct reader of the JSON request of "/get_outs" against the general
// document reader: for every body, the same refusal or the same request. The
// bodies come from the general writer and from the compact text other wallets
// send (both of which the direct reader must read itself), and from text laid
// out by hand for what the general reader does that the direct one leaves to
// it: other kinds, unknown and repeated names, escapes, numbers at the edges,
// its looser grammar, damaged and cut-off bodies.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "serialization/keyvalue_struct_io.h"
#include "rpc/direct/output_requests_json.h"
#include "support/output_requests_agreement.h"

namespace {

using namespace std::string_literals;
using json_outs = test_support::get_outs_json_request;
using test_support::get_outs_json_agrees;
using test_support::same_request;

json_outs json_outs_request(std::size_t count, std::string client, bool get_txid) {
  return test_support::outs_request<json_outs>(count, std::move(client), get_txid);
}

std::string written_json(const json_outs& req) {
  std::string text;
  EXPECT_TRUE(lattis::serialization::store_struct_to_json(req, text));
  return text;
}

const std::string COMPACT =
    R"({"get_txid":false,"outputs":[{"index":0,"amount":0},{"index":104729,"amount":1000000007}]})";
const std::string SPACED = "\t{\n\"get_txid\"\v:\ffalse ,\r\"outputs\" : [ {\"amount\" :0 ,"
                           "\"index\": 0}\n,{ \"amount\":1000000007,\"index\":104729 } ] }";

// Requests as the general writer writes them, as compact text with the
// members in other orders and with every whitespace the general reader skips.
struct direct_case {
  const char* what;
  std::string text;
  json_outs expected;
};

std::vector<direct_case> direct_cases() {
  json_outs ring = json_outs_request(16, "", true);
  json_outs two = json_outs_request(2, "", false);
  std::vector<direct_case> cases{
      {"written, empty", written_json(json_outs_request(0, "", false)), json_outs_request(0, "", false)},
      {"written, one output", written_json(json_outs_request(1, "", true)), json_outs_request(1, "", true)},
      {"written, a ring", written_json(ring), ring},
      {"written, 300 outputs and a client", written_json(json_outs_request(300, "wallet-0.1", true)),
       json_outs_request(300, "wallet-0.1", true)},
      {"written, high bytes in the client", written_json(json_outs_request(2, std::string(300, '\xff'), false)),
       json_outs_request(2, std::string(300, '\xff'), false)},
      {"compact", R"({"outputs":[{"amount":0,"index":0},{"amount":1000000007,"index":104729}],"get_txid":false})", two},
      {"compact, index first", COMPACT, two},
      {"tabs, line feeds, vertical tabs and form feeds", SPACED, two},
      {"leading zeros", R"({"outputs":[{"amount":000,"index":00},{"amount":01000000007,"index":0104729}]})",
       json_outs_request(2, "", false)},
      {"outputs without members", R"({"outputs":[{},{"index":5}],"client":"c"})", [] {
         json_outs req = json_outs_request(2, "c", false);
         req.outputs[1] = {};
         req.outputs[1].index = 5;
         return req;
       }()},
      {"text after the object", R"({"get_txid":true} and more)", json_outs_request(0, "", true)},
  };
  return cases;
}

// Bodies the general reader accepts or refuses in ways the direct reader
// leaves to it; their names say what each holds.
const char* const OTHER_BODIES[] = {
    // Unknown, repeated and escaped names.
    R"({"outputs":[{"amount":1,"index":2}],"get_txid":true,"height":5})",
    R"({"outputs":[{"amount":1,"index":2,"height":3}]})",
    R"({"outputs":[{"amount":1,"index":2,"amount":3}]})",
    R"({"get_txid":true,"get_txid":false})",
    R"({"outputs":[{"index":1}],"outputs":[{"index":2}]})",
    R"({"outputs":[],"outputs":[{"index":2}]})",
    R"({"outputs":[{"index":2}],"outputs":[]})",
    R"({"client":"a","client":"b"})",
    R"({"outputs":[{"\u0061mount":1,"index":2}]})",
    R"({"get\u005ftxid":true})",
    R"({"":1,"get_txid":true})",
    // Escapes and raw bytes in the client.
    R"({"client":"a\"b"})",
    R"({"client":"a\\b\/c\n\t\u00e9\ud83d"})",
    R"({"client":"\x"})",
    R"({"client":"\u12"})",
    // Other kinds where a number, a flag, a text or a list is read.
    R"({"outputs":[{"amount":"1","index":2}]})",
    R"({"outputs":[{"amount":true,"index":2}]})",
    R"({"outputs":[{"amount":null,"index":2}]})",
    R"({"outputs":[{"amount":[1],"index":2}]})",
    R"({"outputs":[{"amount":{},"index":2}]})",
    R"({"get_txid":1})",
    R"({"get_txid":"true"})",
    R"({"get_txid":null})",
    R"({"get_txid":True})",
    R"({"get_txid":TRUE})",
    R"({"get_txid":tru})",
    R"({"get_txid":truely})",
    R"({"client":5})",
    R"({"client":null})",
    R"({"client":["a"]})",
    R"({"outputs":{"amount":1,"index":2}})",
    R"({"outputs":[1,2]})",
    R"({"outputs":["a"]})",
    R"({"outputs":[true]})",
    R"({"outputs":[[]]})",
    R"({"outputs":[null]})",
    R"({"outputs":[{"index":1},2]})",
    R"({"outputs":null})",
    R"({"outputs":"x"})",
    // Numbers at the edges.
    R"({"outputs":[{"index":18446744073709551615}]})",
    R"({"outputs":[{"index":18446744073709551616}]})",
    R"({"outputs":[{"index":99999999999999999999}]})",
    R"({"outputs":[{"index":000000000000000000000018446744073709551615}]})",
    R"({"outputs":[{"index":-1}]})",
    R"({"outputs":[{"index":-0}]})",
    R"({"outputs":[{"index":-9223372036854775808}]})",
    R"({"outputs":[{"index":1.0}]})",
    R"({"outputs":[{"index":1.5}]})",
    R"({"outputs":[{"index":1e3}]})",
    R"({"outputs":[{"index":1E400}]})",
    R"({"outputs":[{"index":12+3}]})",
    R"({"outputs":[{"index":1-}]})",
    R"({"outputs":[{"index":+1}]})",
    R"({"outputs":[{"index":.5}]})",
    R"({"outputs":[{"index":1x}]})",
    R"({"outputs":[{"index":1 2}]})",
    // The looser grammar and what it refuses.
    R"({"get_txid":true,})",
    R"({"outputs":[{"index":1,}]})",
    R"({"outputs":[{"index":1},]})",
    R"({"outputs":[,]})",
    R"({,})",
    R"({"get_txid" true})",
    R"({"get_txid"::true})",
    R"({"get_txid":true "client":"c"})",
    R"({'get_txid':true})",
    R"([{"get_txid":true}])",
    R"("get_txid")",
    R"({"get_txid":true)",
    R"({"get_txid":true,"client":)",
    R"({"outputs":[{"index":1})",
    R"({"outputs":[{"index":1}]}})",
    "",
    "   ",
    "{}",
    "{ }",
    "\x01{}",
};

}  // namespace

TEST(OutputRequestsJson, ReadsTheBodiesWalletsSendItself) {
  for (const direct_case& c : direct_cases()) {
    SCOPED_TRACE(c.what);
    json_outs read{};
    ASSERT_EQ(nodara::read_get_outs_json_direct(c.text, read), nodara::direct_read::read);
    EXPECT_TRUE(same_request(read, c.expected));
    EXPECT_TRUE(get_outs_json_agrees(c.text));
  }
}

TEST(OutputRequestsJson, OtherBodiesLoadAsTheGeneralReaderLoadsThem) {
  for (const char* const text : OTHER_BODIES) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(get_outs_json_agrees(text));
  }
  // Bodies with a NUL byte in them.
  for (const std::string& text : {"{\"client\":\"tab\tand nul\0 raw\"}"s, "{\"get_txid\":true}\0{\"client\":\"c\"}"s}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(get_outs_json_agrees(text));
  }
}

TEST(OutputRequestsJson, EveryCutOffBodyLoadsAsTheGeneralReaderLoadsIt) {
  for (const std::string& text : {written_json(json_outs_request(3, "cut", true)), COMPACT, SPACED}) {
    for (std::size_t size = 0; size < text.size(); ++size) {
      SCOPED_TRACE("cut to " + std::to_string(size) + " of " + text);
      EXPECT_TRUE(get_outs_json_agrees(text.substr(0, size)));
    }
  }
}
