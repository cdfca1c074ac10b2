// The ludra packet: every byte two nodes exchange over a peer connection is a
// 33-byte header followed by `body_size` body bytes. The header's integers are
// little-endian and packed back to back; store_packet_header and
// load_packet_header convert between the wire bytes and packet_header so that
// nothing depends on the host's layout or byte order.
//
// Kinds of packet, by flags: a request (REQUEST with expect_response 1), a
// notification (REQUEST with expect_response 0), a response (RESPONSE),
// fragments of a larger message (BEGIN first, nothing in the middle, END
// last; command 0) and noise (BEGIN and END together; carries nothing).
#pragma once

#include <cstddef>
#include <cstdint>

#include "span.h"

namespace lattis {
namespace ludra {

// Wire bytes 01 21 01 01 01 01 01 01.
constexpr std::uint64_t LUDRA_HEADER_SIGNATURE = 0x0101010101012101ULL;
constexpr std::uint32_t LUDRA_HEADER_VERSION = 1;
constexpr std::size_t LUDRA_HEADER_SIZE = 33;

constexpr std::uint32_t LUDRA_FLAG_REQUEST = 1;
constexpr std::uint32_t LUDRA_FLAG_RESPONSE = 2;
constexpr std::uint32_t LUDRA_FLAG_BEGIN = 4;
constexpr std::uint32_t LUDRA_FLAG_END = 8;

// Return codes carried by responses and handed to invoke callbacks.
constexpr int LUDRA_OK = 0;
constexpr int LUDRA_ERROR_CONNECTION = -1;
constexpr int LUDRA_ERROR_CONNECTION_NOT_FOUND = -2;
constexpr int LUDRA_ERROR_CONNECTION_DESTROYED = -3;
constexpr int LUDRA_ERROR_CONNECTION_TIMEDOUT = -4;
constexpr int LUDRA_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL = -5;
constexpr int LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED = -6;
constexpr int LUDRA_ERROR_FORMAT = -7;

// The code's name ("LUDRA_OK" ... "LUDRA_ERROR_FORMAT"), "unknown code" otherwise.
const char* return_code_text(int code) noexcept;

struct packet_header {
  std::uint64_t signature = 0;
  std::uint64_t body_size = 0;
  std::uint8_t expect_response = 0;  // any nonzero value means set
  std::int32_t command = 0;
  std::int32_t return_code = 0;
  std::uint32_t flags = 0;
  std::uint32_t protocol_version = 0;
};

// A header with the signature, version 1 and return code 0.
packet_header compose_header(int command, std::uint64_t body_size, std::uint32_t flags, bool expect_response) noexcept;

// Writes the 33 wire bytes of `header` at `out`.
void store_packet_header(const packet_header& header, std::uint8_t* out) noexcept;

// Reads the header from the first 33 bytes of `bytes`; false (and `header`
// untouched) when there are fewer. No field is judged here.
bool load_packet_header(span<const std::uint8_t> bytes, packet_header& header) noexcept;

// Whether the first 8 bytes of `bytes` are the signature; false for fewer.
bool starts_with_signature(span<const std::uint8_t> bytes) noexcept;

}  // namespace ludra
}  // namespace lattis
