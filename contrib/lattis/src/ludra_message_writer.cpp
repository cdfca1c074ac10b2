#include "net/ludra_message_writer.h"

#include <algorithm>
#include <stdexcept>

namespace lattis {
namespace ludra {

message_writer::message_writer(std::size_t reserve_hint) {
  if (reserve_hint != 0) buffer.reserve(reserve_hint);
  buffer.put_n(0, LUDRA_HEADER_SIZE);
}

byte_slice message_writer::finalize(int command, std::uint32_t flags, std::int32_t return_code, bool expect_response) {
  if (buffer.size() < LUDRA_HEADER_SIZE) throw std::runtime_error("ludra_writer::finalize already called");
  packet_header header = compose_header(command, buffer.size() - LUDRA_HEADER_SIZE, flags, expect_response);
  header.return_code = return_code;
  std::uint8_t* start = buffer.tellp() - buffer.size();
  store_packet_header(header, start);
  return byte_slice(std::move(buffer), true);
}

byte_slice compose_noise_packet(std::size_t total_size) {
  if (total_size < LUDRA_HEADER_SIZE) return {};
  byte_stream out;
  out.put_n(0, total_size);
  const packet_header header =
      compose_header(0, total_size - LUDRA_HEADER_SIZE, LUDRA_FLAG_BEGIN | LUDRA_FLAG_END, false);
  store_packet_header(header, out.tellp() - total_size);
  return byte_slice(std::move(out), true);
}

byte_slice compose_fixed_size_notify(std::size_t packet_size, int command, message_writer message) {
  // A fragment must carry at least a header's worth of the inner packet.
  if (packet_size < 2 * LUDRA_HEADER_SIZE) return {};

  const std::size_t written = message.size();
  if (written <= packet_size) {
    // The receiver's key-value reader stops at the end of the document, so
    // the zero fill inside the body is harmless.
    message.buffer.put_n(0, packet_size - written);
    return message.finalize_notify(command);
  }

  const byte_slice inner = message.finalize_notify(command);
  const std::size_t payload = packet_size - LUDRA_HEADER_SIZE;
  const std::size_t fragments = (inner.size() + payload - 1) / payload;

  byte_stream out;
  out.reserve(fragments * packet_size);
  std::uint8_t header_bytes[LUDRA_HEADER_SIZE];
  std::size_t offset = 0;
  while (offset < inner.size()) {
    const std::size_t chunk = std::min(payload, inner.size() - offset);
    const bool last = offset + chunk == inner.size();
    const std::uint32_t flags = offset == 0 ? LUDRA_FLAG_BEGIN : (last ? LUDRA_FLAG_END : 0);
    store_packet_header(compose_header(0, payload, flags, false), header_bytes);
    out.write(header_bytes, LUDRA_HEADER_SIZE);
    out.write(inner.data() + offset, chunk);
    offset += chunk;
  }
  // The last fragment is as long as the others; its body_size still says so.
  out.put_n(0, fragments * packet_size - out.size());
  return byte_slice(std::move(out), true);
}

}  // namespace ludra
}  // namespace lattis
