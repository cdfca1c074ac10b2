/*
 * Checks the 33-byte packet header and the packets built around it, both field by field and
 * against a Python script that serves as a second implementation. Tests that use the script
 * collect one text line per case and, in the same order, the hex of their own bytes, then compare
 * the two lists in one go. The header tests cover storing, loading and signature checks on raw
 * bytes; the writer tests cover packets finalized in place, noise packets, and notifications
 * padded or split to a fixed packet size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_slice.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "support/hex_text.h"
#include "support/python_oracle.h"
#include "support/seeded_random.h"

namespace {

using namespace lattis::ludra;
using test_support::hex;

std::string hex_of(const lattis::byte_slice& slice) { return hex(slice.data(), slice.size()); }

// One draw per byte, keeping the low eight bits, so the amount of generator state used depends on
// the count alone.
std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

message_writer writer_with_body(const std::vector<std::uint8_t>& body) {
  message_writer writer;
  writer.buffer.write(body.data(), body.size());
  return writer;
}

// The offset selects one header within a run of packets and must not exceed the packet's size, as
// the unsigned subtraction would wrap. A failed load is reported, but the header is returned all
// the same.
packet_header header_at(lattis::span<const std::uint8_t> packet, std::size_t offset = 0) {
  packet_header header;
  EXPECT_TRUE(load_packet_header({packet.data() + offset, packet.size() - offset}, header));
  return header;
}
packet_header header_at(const lattis::byte_slice& packet, std::size_t offset = 0) {
  return header_at(packet.view(), offset);
}

TEST(LudraPacket, HeaderBytesMatchAnIndependentPacking) {
  struct header_case {
    int command;
    std::uint64_t body_size;
    std::uint32_t flags;
    bool expect_response;
    std::int32_t return_code;
  };
  // The rows reach the ends of the field ranges: command -1, all bits set in size and flags, the
  // smallest and largest return code. The size 0x0102030405060708 has eight different bytes, so a
  // wrong byte order shows.
  const std::vector<header_case> cases = {
      {1001, 0, LUDRA_FLAG_REQUEST, true, 0},
      {1003, 4096, LUDRA_FLAG_RESPONSE, false, LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED},
      {2002, 134217728, LUDRA_FLAG_REQUEST, false, 0},
      {0, 3039, LUDRA_FLAG_BEGIN | LUDRA_FLAG_END, false, 0},
      {-1, 0xffffffffffffffffull, 0xffffffffu, true, INT32_MIN},
      {INT32_MAX, 0x0102030405060708ull, LUDRA_FLAG_END, false, INT32_MAX},
  };
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  for (const header_case& c : cases) {
    std::ostringstream line;
    line << "header " << c.command << ' ' << c.body_size << ' ' << c.flags << ' ' << int(c.expect_response) << ' '
         << c.return_code;
    lines.push_back(line.str());
    packet_header header = compose_header(c.command, c.body_size, c.flags, c.expect_response);
    EXPECT_EQ(header.return_code, 0);
    // compose_header() takes no return code and leaves it 0, so the row's value is set afterwards.
    header.return_code = c.return_code;
    std::uint8_t bytes[LUDRA_HEADER_SIZE];
    store_packet_header(header, bytes);
    ours.push_back(hex(bytes, sizeof bytes));

    // Reading back proves only that load and store agree with each other; a field misplaced in
    // both would pass here and is caught by the script's bytes.
    packet_header back;
    ASSERT_TRUE(load_packet_header({bytes, sizeof bytes}, back));
    EXPECT_EQ(back.signature, LUDRA_HEADER_SIGNATURE);
    EXPECT_EQ(back.body_size, c.body_size);
    EXPECT_EQ(back.expect_response, c.expect_response ? 1 : 0);
    EXPECT_EQ(back.command, c.command);
    EXPECT_EQ(back.return_code, c.return_code);
    EXPECT_EQ(back.flags, c.flags);
    EXPECT_EQ(back.protocol_version, LUDRA_HEADER_VERSION);
  }
  EXPECT_EQ(ours, test_support::run_python_script_on_lines("ludra_packet_model.py", lines));
}

TEST(LudraPacket, ResponseCodeSixIsFAFFFFFFAtOffset21) {
  message_writer writer;
  const lattis::byte_slice packet = writer.finalize_response(1003, LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED);
  ASSERT_EQ(packet.size(), LUDRA_HEADER_SIZE);
  // -6 is 0xfffffffa as a 32-bit two's complement number, and the low byte comes first: fa ff ff
  // ff.
  EXPECT_EQ(hex(packet.data() + 21, 4), "faffffff");
  EXPECT_EQ(hex(packet.data(), 8), "0121010101010101");
}

// Only the length and the signature can make header bytes unusable; every
// other field is read as it stands and judged by the receive path.
TEST(LudraPacket, MalformedHeaderBytes) {
  std::uint8_t good[LUDRA_HEADER_SIZE];
  store_packet_header(compose_header(1002, 10, LUDRA_FLAG_REQUEST, true), good);

  struct refusal {
    const char* what;
    std::size_t length;
    int flip_at;  // -1: no byte changed
    bool loads;
    bool signature_ok;
  };
  // Loading needs the full 33 bytes and ignores the signature, while the signature check needs
  // just the first 8. Hence 8 bytes fail to load but pass as a signature, and a complete header
  // with a changed signature does the reverse. Code that loads a header has to check the signature
  // separately.
  const std::vector<refusal> cases = {
      {"empty", 0, -1, false, false},
      {"seven bytes", 7, -1, false, false},
      {"signature only", 8, -1, false, true},
      {"one byte short", 32, -1, false, true},
      {"first signature byte", 33, 0, true, false},
      {"second signature byte", 33, 1, true, false},
      {"last signature byte", 33, 7, true, false},
      {"body size", 33, 8, true, true},
      {"version", 33, 29, true, true},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bytes(good, good + c.length);
    // Flipping a bit changes the byte whatever it held, which writing a fixed value would not
    // guarantee.
    if (c.flip_at >= 0) bytes[static_cast<std::size_t>(c.flip_at)] ^= 0x40;
    packet_header header;
    // A marker that differs from the 1002 in the good bytes, so that a partly filled header would
    // be noticed after a refused read.
    header.command = 77;
    EXPECT_EQ(load_packet_header({bytes.data(), bytes.size()}, header), c.loads);
    if (!c.loads) {
      EXPECT_EQ(header.command, 77) << "a refused read leaves the header alone";
    }
    EXPECT_EQ(starts_with_signature({bytes.data(), bytes.size()}), c.signature_ok);
  }

  // A header of version 2 with expect_response 7 reads as it stands.
  std::uint8_t odd[LUDRA_HEADER_SIZE];
  std::copy(good, good + LUDRA_HEADER_SIZE, odd);
  // Offset 16 is the expect_response byte and 29 the low byte of the version. The 7 must come back
  // as 7, not reduced to 0 or 1.
  odd[16] = 7;
  odd[29] = 2;
  packet_header header;
  ASSERT_TRUE(load_packet_header({odd, sizeof odd}, header));
  EXPECT_EQ(header.expect_response, 7);
  EXPECT_EQ(header.protocol_version, 2u);
  EXPECT_EQ(header.command, 1002);
}

// The named codes run from 0 down to -7, and 1 and -8 are the neighbours on either side. INT32_MIN
// has no positive counterpart in 32 bits, so a lookup that negated the code would overflow on it.
TEST(LudraPacket, ReturnCodeNames) {
  const std::vector<std::pair<int, std::string>> names = {
      {0, "LUDRA_OK"},
      {-1, "LUDRA_ERROR_CONNECTION"},
      {-2, "LUDRA_ERROR_CONNECTION_NOT_FOUND"},
      {-3, "LUDRA_ERROR_CONNECTION_DESTROYED"},
      {-4, "LUDRA_ERROR_CONNECTION_TIMEDOUT"},
      {-5, "LUDRA_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL"},
      {-6, "LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED"},
      {-7, "LUDRA_ERROR_FORMAT"},
      {1, "unknown code"},
      {-8, "unknown code"},
      {INT32_MIN, "unknown code"},
  };
  for (const auto& n : names) EXPECT_EQ(return_code_text(n.first), n.second) << n.first;
}

TEST(LudraMessageWriter, FinalizeFillsTheHeaderInPlaceOnce) {
  message_writer empty;
  const lattis::byte_slice bare = empty.finalize_notify(2002);
  ASSERT_EQ(bare.size(), LUDRA_HEADER_SIZE);
  EXPECT_EQ(header_at(bare).body_size, 0u);
  // Finalizing hands the buffer over to the slice, which leaves the writer empty and is why a
  // second call has nothing to work on.
  EXPECT_EQ(empty.size(), 0u);
  try {
    empty.finalize_notify(2002);
    FAIL() << "a second finalize must throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ludra_writer::finalize already called");
  }

  // The body is not copied: the slice owns the writer's own buffer.
  message_writer writer(0);
  writer.buffer.write("abcdefghij", 10);
  // Taken after the write, which may move the buffer, and before finalizing, which gives it away.
  const std::uint8_t* body_before = writer.buffer.data() + LUDRA_HEADER_SIZE;
  const lattis::byte_slice packet = writer.finalize_invoke(1007);
  EXPECT_EQ(packet.data() + LUDRA_HEADER_SIZE, body_before);
  ASSERT_EQ(packet.size(), LUDRA_HEADER_SIZE + 10);
  const packet_header header = header_at(packet);
  EXPECT_EQ(header.body_size, 10u);
  EXPECT_EQ(header.command, 1007);
  EXPECT_EQ(header.flags, LUDRA_FLAG_REQUEST);
  EXPECT_EQ(header.expect_response, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data()) + LUDRA_HEADER_SIZE, 10), "abcdefghij");
}

// A noise packet needs at least a header: sizes 0 to 32 give an empty slice, and from 33 on the
// result has exactly the size asked for.
TEST(LudraMessageWriter, NoisePacketsAtTheirBoundaries) {
  const std::vector<std::size_t> sizes = {0, 1, 32, 33, 34, 66, 3072};
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  for (const std::size_t size : sizes) {
    lines.push_back("noise " + std::to_string(size));
    const lattis::byte_slice noise = compose_noise_packet(size);
    ours.push_back(hex_of(noise));
    EXPECT_EQ(noise.size(), size < 33 ? 0 : size);
  }
  EXPECT_EQ(ours, test_support::run_python_script_on_lines("ludra_packet_model.py", lines));
  const packet_header lone = header_at(compose_noise_packet(33));
  EXPECT_EQ(lone.body_size, 0u);
  // One packet that both begins and ends a fragmented message, with command 0 as in the fragments
  // of the fixed-size test.
  EXPECT_EQ(lone.flags, LUDRA_FLAG_BEGIN | LUDRA_FLAG_END);
  EXPECT_EQ(lone.command, 0);
}

// Packet size N against writer size S (33 header bytes plus the body).
TEST(LudraMessageWriter, FixedSizeNotifyAtItsBoundaries) {
  struct fixed_case {
    std::size_t packet_size;
    std::size_t body;  // bytes of body behind the 33 reserved ones
    std::size_t packets;  // expected result length in packets (0: empty)
  };
  // With S = 33 + body, S up to N gives one padded packet; beyond that the whole inner message,
  // header included, is cut into payloads of N - 33 bytes, rounded up. For N = 3072 and a body of
  // 20000, S is 20033 and the payload 3039, which makes 7 packets.
  const std::vector<fixed_case> cases = {
      {65, 0, 0},      // below twice a header: nothing for any message
      {65, 1000, 0},
      {66, 0, 1},      // zero fill up to 66
      {66, 33, 1},     // exactly N: one packet without fill
      {66, 34, 3},     // N + 1 with 33 payload bytes: 33 + 33 + 1
      {67, 35, 2},     // N + 1: N - 33 then the last 34 inner bytes, no fill
      {100, 68, 2},    // N + 1: the last fragment carries 34 bytes and 33 zeros
      {100, 101, 2},   // inner 134 = 2 x 67: a full last fragment, no fill
      {100, 102, 3},
      {3072, 3039, 1},
      {3072, 3040, 2},
      {3072, 20000, 7},
  };
  // Seeded by name so that a failing body can be produced again. The rows share one generator, so
  // inserting a row changes the bodies of those after it.
  std::mt19937_64 rng = test_support::seeded_rng("LudraMessageWriter.FixedSizeNotifyAtItsBoundaries");
  std::vector<std::string> lines;
  std::vector<std::string> ours;
  for (const fixed_case& c : cases) {
    SCOPED_TRACE("N=" + std::to_string(c.packet_size) + " body=" + std::to_string(c.body));
    const std::vector<std::uint8_t> body = random_bytes(rng, c.body);
    lines.push_back("fixed " + std::to_string(c.packet_size) + " 2002 " + test_support::hex_or_dash(body));
    const lattis::byte_slice out = compose_fixed_size_notify(c.packet_size, 2002, writer_with_body(body));
    ours.push_back(hex_of(out));
    // Fatal, because the checks below read headers at multiples of the packet size and would run
    // past a shorter result.
    ASSERT_EQ(out.size(), c.packets * c.packet_size);
    if (c.packets == 0) continue;
    // A message that fits is sent as an ordinary notification without fragment flags. Its body
    // size includes the fill: N = 66 with an empty body reports 33.
    if (c.packets == 1) {
      const packet_header only = header_at(out);
      EXPECT_EQ(only.command, 2002);
      EXPECT_EQ(only.flags, LUDRA_FLAG_REQUEST);
      EXPECT_EQ(only.body_size, c.packet_size - LUDRA_HEADER_SIZE) << "the zero fill is counted";
      continue;
    }
    // Fragments: reassembling the payloads gives the inner notification.
    const std::size_t payload = c.packet_size - LUDRA_HEADER_SIZE;
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < c.packets; ++i) {
      const packet_header h = header_at(out, i * c.packet_size);
      EXPECT_EQ(h.command, 0);
      EXPECT_EQ(h.body_size, payload);
      EXPECT_EQ(h.expect_response, 0);
      // The first test wins for i = 0, and at least two packets are present here, so no fragment
      // needs both flags. Middle ones carry 0.
      EXPECT_EQ(h.flags, i == 0 ? LUDRA_FLAG_BEGIN : (i + 1 == c.packets ? LUDRA_FLAG_END : 0u));
      const std::uint8_t* p = out.data() + i * c.packet_size + LUDRA_HEADER_SIZE;
      joined.insert(joined.end(), p, p + payload);
    }
    // The joined payloads start with the notification's own header, whose size counts the real
    // body and not the fill. That is how the end of the body is found: with N = 100 and a body of
    // 68, 134 bytes are joined, of which 33 + 68 = 101 are message and the last 33 are zeros.
    const packet_header inner = header_at({joined.data(), joined.size()});
    EXPECT_EQ(inner.command, 2002);
    EXPECT_EQ(inner.flags, LUDRA_FLAG_REQUEST);
    EXPECT_EQ(inner.body_size, c.body);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), joined.begin() + LUDRA_HEADER_SIZE));
    EXPECT_TRUE(std::all_of(joined.begin() + LUDRA_HEADER_SIZE + c.body, joined.end(),
                            [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(ours, test_support::run_python_script_on_lines("ludra_packet_model.py", lines));
}

}  // namespace
