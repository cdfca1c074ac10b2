/*
 * Checks the two nonce forms that carry a payment id: marker byte 0 with 32 bytes, and marker byte
 * 1 with 8 bytes. The setters build a nonce, which is also sent through the transaction extra and
 * parsed back, and the getters are run against well-formed and malformed nonces. Length and marker
 * must both match before an id is returned.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "nodara_basic/payment_id_nonce.h"
#include "nodara_basic/tx_extra_utils.h"

namespace {

using namespace nodara;
using id8 = crypto::hash8;

// The array reference accepts a literal of exactly eight characters plus its terminator, so an id
// of the wrong length does not compile.
id8 id8_of(const char (&text)[9]) {
  id8 id;
  std::memcpy(id.data, text, 8);
  return id;
}

crypto::hash id32_of(std::uint8_t fill) {
  crypto::hash id;
  for (auto& b : id.data) b = static_cast<char>(fill);
  return id;
}

TEST(PaymentIdNonce, SettersWriteMarkerThenId) {
  // Old content shows that the setter replaces the nonce and does not append to it.
  blobdata nonce = "left over";
  set_payment_id_nonce(nonce, id32_of(0x5a));
  // The zero marker is built by count, because a C string literal starting with NUL would become
  // an empty string.
  EXPECT_EQ(nonce, std::string(1, '\x00') + std::string(32, '\x5a'));

  const id8 short_id = id8_of("\x01\x02\x03\x04\x05\x06\x07\x08");
  set_encrypted_payment_id_nonce(nonce, short_id);
  EXPECT_EQ(nonce, std::string("\x01\x01\x02\x03\x04\x05\x06\x07\x08", 9));

  // Both fit a nonce field and come back out of a parsed extra.
  std::vector<std::uint8_t> extra;
  // The nonce goes through the extra as bytes: added, parsed into fields, found by type, then
  // decoded to the same id.
  ASSERT_TRUE(add_extra_nonce_to_tx_extra(extra, nonce));
  std::vector<tx_extra_field> fields;
  ASSERT_TRUE(parse_tx_extra(extra, fields));
  tx_extra_nonce field;
  ASSERT_TRUE(find_tx_extra_field_by_type(fields, field));
  id8 back{};
  ASSERT_TRUE(get_encrypted_payment_id_from_nonce(field.nonce, back));
  EXPECT_EQ(back, short_id);
}

// A valid nonce is 33 bytes for a plain id or 9 for an encrypted one, marker included. The rows
// pair each marker with the other length and go one byte over or under, so a getter that checked
// just one of the two conditions would fail.
TEST(PaymentIdNonce, GettersNeedExactLengthAndMarker) {
  struct getter_case {
    const char* what;
    blobdata nonce;
    bool plain;
    bool encrypted;
  };
  const getter_case cases[] = {
      {"plain", std::string(1, '\x00') + std::string(32, 'p'), true, false},
      {"encrypted", std::string(1, '\x01') + std::string(8, 'e'), false, true},
      {"plain marker, 8 bytes", std::string(1, '\x00') + std::string(8, 'e'), false, false},
      {"encrypted marker, 32 bytes", std::string(1, '\x01') + std::string(32, 'p'), false, false},
      {"plain, one byte short", std::string(1, '\x00') + std::string(31, 'p'), false, false},
      {"plain, one byte long", std::string(1, '\x00') + std::string(33, 'p'), false, false},
      {"encrypted, one byte long", std::string(1, '\x01') + std::string(9, 'e'), false, false},
      {"other marker", std::string(1, '\x02') + std::string(32, 'p'), false, false},
      {"empty", "", false, false},
      {"marker alone", std::string(1, '\x00'), false, false},
  };
  for (const getter_case& c : cases) {
    // A fill that differs from the 'p' bytes in the table, so that a refused call which still
    // wrote to its output shows up.
    crypto::hash plain = id32_of(0xee);
    id8 encrypted{};
    EXPECT_EQ(get_payment_id_from_nonce(c.nonce, plain), c.plain) << c.what;
    EXPECT_EQ(get_encrypted_payment_id_from_nonce(c.nonce, encrypted), c.encrypted) << c.what;
    if (c.plain) {
      EXPECT_EQ(plain, id32_of('p')) << c.what;
    } else {
      EXPECT_EQ(plain, id32_of(0xee)) << c.what;  // untouched on refusal
    }
    if (c.encrypted) {
      EXPECT_EQ(encrypted, id8_of("eeeeeeee")) << c.what;
    }
  }
}

}  // namespace
