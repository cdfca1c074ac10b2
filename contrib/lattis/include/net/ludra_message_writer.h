// Building ludra packets without copying their bodies. A message_writer keeps
// the first 33 bytes of its buffer for the header; the body (usually a
// key-value document) is serialised straight behind them, and finalize writes
// the header in place and turns the same buffer into a byte_slice.
//
// On anonymity networks message sizes must not give away what is sent, so
// two composers produce packets of chosen sizes: a noise packet that carries
// nothing, and a notification that is zero-filled to one packet of N bytes or
// cut into fragments of exactly N bytes each.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_slice.h"
#include "byte_stream.h"
#include "net/ludra_packet.h"

namespace lattis {
namespace ludra {

class message_writer {
 public:
  // Reserves `reserve_hint` bytes (when nonzero), then the 33 header bytes.
  explicit message_writer(std::size_t reserve_hint = 8192);
  message_writer(message_writer&&) = default;
  message_writer& operator=(message_writer&&) = default;
  message_writer(const message_writer&) = delete;
  message_writer& operator=(const message_writer&) = delete;

  // Header bytes plus body bytes written so far; 0 once finalized.
  std::size_t size() const noexcept { return buffer.size(); }

  // Fills the header in place and hands the whole buffer over; the writer is
  // empty afterwards. Throws std::runtime_error when already finalized.
  byte_slice finalize(int command, std::uint32_t flags, std::int32_t return_code, bool expect_response);
  byte_slice finalize_invoke(int command) { return finalize(command, LUDRA_FLAG_REQUEST, 0, true); }
  byte_slice finalize_notify(int command) { return finalize(command, LUDRA_FLAG_REQUEST, 0, false); }
  byte_slice finalize_response(int command, std::int32_t return_code) {
    return finalize(command, LUDRA_FLAG_RESPONSE, return_code, false);
  }

  // The body goes here, behind the reserved header bytes.
  byte_stream buffer;
};

// A packet of exactly `total_size` zero bytes but for its header (command 0,
// flags BEGIN|END); empty when `total_size` is below a header.
byte_slice compose_noise_packet(std::size_t total_size);

// The notification `message` as a whole number of `packet_size`-byte packets:
// one zero-filled notification when it fits, else fragments that carry the
// finalized notification. Empty when `packet_size` cannot hold a header and
// at least as many payload bytes (below 66).
byte_slice compose_fixed_size_notify(std::size_t packet_size, int command, message_writer message);

}  // namespace ludra
}  // namespace lattis
