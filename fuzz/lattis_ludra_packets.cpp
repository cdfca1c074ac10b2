// Peer bytes cut into ludra packets through the receive buffer, as a
// connection does: the input arrives in chunks whose sizes the input chooses,
// headers are read from the front, bodies carved behind them. The buffer must
// hand back exactly the bytes appended, in order, and every header must
// re-encode to the bytes it was read from. The fixed-size composer's fragments
// must reassemble to the notification they carry.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "check.h"
#include "net/ludra_message_writer.h"
#include "net/ludra_packet.h"
#include "net/ludra_receive_buffer.h"

namespace {
using lattis::ludra::LUDRA_FLAG_REQUEST;
using lattis::ludra::LUDRA_HEADER_SIZE;
using lattis::ludra::message_writer;
using lattis::ludra::packet_header;
using lattis::ludra::starts_with_signature;

using fuzz_support::check;

void cut_into_packets(const std::uint8_t* data, std::size_t size) {
  lattis::net_utils::buffer in;
  std::string model;  // the unread bytes, kept independently
  std::size_t pos = 0;
  while (pos < size) {
    const std::size_t chunk = std::min<std::size_t>(size - pos - 1, 1u + data[pos] % 97u);
    ++pos;
    in.append(data + pos, chunk);
    model.append(reinterpret_cast<const char*>(data + pos), chunk);
    pos += chunk;
    while (in.size() >= LUDRA_HEADER_SIZE) {
      const auto front = in.span(LUDRA_HEADER_SIZE);
      check(std::memcmp(front.data(), model.data(), LUDRA_HEADER_SIZE) == 0);
      packet_header header;
      check(load_packet_header(front, header));
      std::uint8_t again[LUDRA_HEADER_SIZE];
      store_packet_header(header, again);
      check(std::memcmp(again, front.data(), LUDRA_HEADER_SIZE) == 0);
      if (!starts_with_signature(front)) {
        // Not a packet: skip one byte and look again.
        in.erase(1);
        model.erase(0, 1);
        continue;
      }
      in.erase(LUDRA_HEADER_SIZE);
      model.erase(0, LUDRA_HEADER_SIZE);
      const std::size_t body = static_cast<std::size_t>(std::min<std::uint64_t>(header.body_size, in.size()));
      const auto carved = in.carve(body);
      check(std::memcmp(carved.data(), model.data(), body) == 0);
      model.erase(0, body);
    }
    check(in.size() == model.size());
  }
}

void fragment_and_reassemble(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t packet_size = 60 + (static_cast<std::size_t>(data[0]) | data[1] << 8) % 700;
  message_writer writer(0);
  writer.buffer.write(data + 2, size - 2);
  const lattis::byte_slice out = compose_fixed_size_notify(packet_size, 2002, std::move(writer));
  if (packet_size < 2 * LUDRA_HEADER_SIZE) {
    check(out.empty());
    return;
  }
  check(!out.empty() && out.size() % packet_size == 0);
  packet_header first;
  check(load_packet_header(out.view(), first));
  if (first.flags == LUDRA_FLAG_REQUEST) {
    check(out.size() == packet_size && first.command == 2002);
    return;
  }
  std::string joined;
  for (std::size_t at = 0; at < out.size(); at += packet_size) {
    packet_header h;
    check(load_packet_header({out.data() + at, packet_size}, h));
    check(h.command == 0 && h.body_size == packet_size - LUDRA_HEADER_SIZE);
    joined.append(reinterpret_cast<const char*>(out.data()) + at + LUDRA_HEADER_SIZE, h.body_size);
  }
  packet_header inner;
  check(load_packet_header(lattis::strspan(joined), inner));
  check(inner.command == 2002 && inner.body_size == size - 2);
  check(std::memcmp(joined.data() + LUDRA_HEADER_SIZE, data + 2, size - 2) == 0);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  cut_into_packets(data, size);
  fragment_and_reassemble(data, size);
  return 0;
}
