/*
 * Checks the node's payment signature strings against a separate Python model, which has to reach
 * the same verdict on each string. A string has 208 characters: 64 hex digits of key, 16 of
 * timestamp in microseconds, then 128 of signature. The node reads the time from the fixture's
 * test clock while the model gets it as an argument, so both must be given the same moment before
 * their answers are compared. The verifier returns just a bool, so the reason for a refusal is
 * taken from the captured log.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "clock_seam.h"
#include "hex.h"
#include "rpc/rpc_payment_signature.h"
#include "support/hex_text.h"
#include "support/log_capture.h"
#include "support/python_oracle.h"

namespace {

using test_support::upper_case;

// Microseconds since the epoch. In hex it has 13 digits, so hex16 pads it to 00060a2418202240.
constexpr std::uint64_t NOW_US = 1700000000123456;
// node_check tries these in list order, not in the order they were logged, so the earliest entry
// found in the log becomes the verdict.
const char* const REASONS[] = {"Bad message size: ", "Bad client id",         "Bad signature",
                               "signature does not verify", "bad timestamp", "Timestamp is in the future",
                               "Timestamp is too old"};

struct signature_fixture : ::testing::Test {
  lattis::scoped_test_clock clock{std::chrono::system_clock::time_point(std::chrono::microseconds(NOW_US))};

  void set_now(std::uint64_t us) { clock.set_wall(std::chrono::system_clock::time_point(std::chrono::microseconds(us))); }

  // The node's verdict in the model's words: "ok KEY TS" or "refused REASON".
  std::string node_check(const std::string& message) {
    // Must be in place before the verify call, or the refusal's log line would be missed.
    test_support::log_capture log;
    crypto::public_key key;
    std::uint64_t ts = 0;
    if (nodara::verify_rpc_payment_signature(message, key, ts))
      return "ok " + lattis::string_tools::pod_to_hex(key) + " " + std::to_string(ts);
    for (const char* reason : REASONS) {
      const std::size_t at = log.text().find(reason);
      if (at == std::string::npos) continue;
      // Without a newline `end` is npos; the count is then huge and substr stops at the end of the
      // text.
      const std::size_t end = log.text().find('\n', at);
      return "refused " + log.text().substr(at, end - at);
    }
    return "refused (no reason logged)";
  }

  std::string model_check(const std::string& message, std::uint64_t now) {
    return test_support::run_python_script("rpc_payment_signature_model.py",
                                           {"check", message, std::to_string(now)})
        .at(0);
  }

  // The timestamp is passed as text because the signature covers its characters: the same number
  // spelled in another case is another message.
  std::string model_make(const std::string& secret_hex, const std::string& ts_text) {
    return test_support::run_python_script("rpc_payment_signature_model.py", {"make", secret_hex, ts_text, "7"}).at(0);
  }
};

std::string hex16(std::uint64_t v) {
  char text[17];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(v));
  return text;
}

crypto::secret_key test_secret() {
  crypto::secret_key s;
  const std::string text = std::string("0b") + std::string(60, '1') + "00";  // below the group order
  // An ASSERT macro returns without a value, so it can't be used in a function that returns a key.
  EXPECT_TRUE(lattis::hex::decode_to_buffer(s.data, sizeof(s.data), text.data(), text.size()));
  return s;
}

TEST_F(signature_fixture, NodeStringsPassTheModel) {
  const std::string made = nodara::make_rpc_payment_signature(test_secret());
  ASSERT_EQ(made.size(), nodara::RPC_PAYMENT_CLIENT_STRING_SIZE);
  EXPECT_EQ(made.substr(64, 16), hex16(NOW_US));
  crypto::public_key expected_key;
  ASSERT_TRUE(crypto::secret_key_to_public_key(test_secret(), expected_key));
  const std::string expected = "ok " + lattis::string_tools::pod_to_hex(expected_key) + " " + std::to_string(NOW_US);
  EXPECT_EQ(model_check(made, NOW_US), expected);
  EXPECT_EQ(node_check(made), expected);
  EXPECT_EQ(node_check(made), expected) << "a string verifies again within its window";
}

// Strings made by the model, some altered; the node and the model must give
// the same verdict, and the verdict must be the one the row names.
TEST_F(signature_fixture, VerdictsAgreeWithTheModel) {
  const std::string secret = std::string("0b") + std::string(60, '1') + "00";
  const std::string good = model_make(secret, hex16(NOW_US));
  std::string case_flipped = good;
  case_flipped[64 + 12] = static_cast<char>(std::toupper(static_cast<unsigned char>(case_flipped[64 + 12])));
  // A digit has no case. Where position 12 holds one, as the '2' in 00060a2418202240, the last
  // digit changes instead, so the string still differs from the signed one.
  if (case_flipped == good) case_flipped[64 + 15] = case_flipped[64 + 15] == '0' ? '1' : '0';
  std::string digit_changed = good;
  // The last digit counts single microseconds, so the altered time stays within the window and it
  // is the signature that fails.
  digit_changed[64 + 15] = digit_changed[64 + 15] == '0' ? '1' : '0';
  std::string bad_key = good;
  bad_key[3] = 'g';
  std::string bad_sig = good;
  bad_sig[200] = 'z';
  struct Row {
    const char* name;
    std::string message;
    std::uint64_t now;
    const char* verdict;  // "ok" or the refusal's words
  };
  const std::uint64_t edge_ts = NOW_US;
  // The window is 60,000,000 us on both sides, ends included. "-" before 15 digits wraps to 2^64 -
  // 1700000000123456, far in the future; "0x" takes the place of two leading zeros and keeps the
  // value; seventeen f's make the string 209 long.
  const Row rows[] = {
      {"as made", good, NOW_US, "ok"},
      {"207 characters", good.substr(0, 207), NOW_US, "Bad message size: 207"},
      {"209 characters", good + "0", NOW_US, "Bad message size: 209"},
      {"upper-case key and signature", upper_case(good.substr(0, 64)) + good.substr(64, 16) + upper_case(good.substr(80)),
       NOW_US, "ok"},
      {"a timestamp letter's case changed", case_flipped, NOW_US, "signature does not verify"},
      {"a timestamp digit changed", digit_changed, NOW_US, "signature does not verify"},
      {"non-hex key", bad_key, NOW_US, "Bad client id"},
      {"non-hex signature", bad_sig, NOW_US, "Bad signature"},
      {"exactly 60 s late", good, edge_ts + 60000000, "ok"},
      {"60 s and 1 us late", good, edge_ts + 60000001, "Timestamp is too old"},
      {"exactly 60 s early", good, edge_ts - 60000000, "ok"},
      {"60 s and 1 us early", good, edge_ts - 60000001, "Timestamp is in the future"},
      {"upper-case timestamp as signed", model_make(secret, upper_case(hex16(NOW_US))), NOW_US, "ok"},
      {"0x prefix as strtoull reads it", model_make(secret, "0x" + hex16(NOW_US).substr(2)), NOW_US, "ok"},
      {"out of range", model_make(secret, "fffffffffffffffff"), NOW_US, "Bad message size: 209"},
      {"negative as strtoull wraps it", model_make(secret, "-" + hex16(NOW_US).substr(1)), NOW_US,
       "Timestamp is in the future"},
  };
  for (const Row& r : rows) {
    set_now(r.now);
    const std::string node = node_check(r.message);
    // Compares the whole answer, so on "ok" the key and the timestamp must agree too.
    EXPECT_EQ(node, model_check(r.message, r.now)) << r.name;
    if (std::string(r.verdict) == "ok")
      EXPECT_EQ(node.rfind("ok ", 0), 0u) << r.name << ": " << node;
    else
      EXPECT_EQ(node, std::string("refused ") + r.verdict) << r.name;
  }
}

}  // namespace
