#include "net/ludra_packet.h"

#include "little_endian.h"

namespace lattis {
namespace ludra {

const char* return_code_text(int code) noexcept {
  switch (code) {
    case LUDRA_OK: return "LUDRA_OK";
    case LUDRA_ERROR_CONNECTION: return "LUDRA_ERROR_CONNECTION";
    case LUDRA_ERROR_CONNECTION_NOT_FOUND: return "LUDRA_ERROR_CONNECTION_NOT_FOUND";
    case LUDRA_ERROR_CONNECTION_DESTROYED: return "LUDRA_ERROR_CONNECTION_DESTROYED";
    case LUDRA_ERROR_CONNECTION_TIMEDOUT: return "LUDRA_ERROR_CONNECTION_TIMEDOUT";
    case LUDRA_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL: return "LUDRA_ERROR_CONNECTION_NO_DUPLEX_PROTOCOL";
    case LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED: return "LUDRA_ERROR_CONNECTION_HANDLER_NOT_DEFINED";
    case LUDRA_ERROR_FORMAT: return "LUDRA_ERROR_FORMAT";
    default: return "unknown code";
  }
}

packet_header compose_header(int command, std::uint64_t body_size, std::uint32_t flags, bool expect_response) noexcept {
  packet_header header;
  header.signature = LUDRA_HEADER_SIGNATURE;
  header.body_size = body_size;
  header.expect_response = expect_response ? 1 : 0;
  header.command = command;
  header.return_code = 0;
  header.flags = flags;
  header.protocol_version = LUDRA_HEADER_VERSION;
  return header;
}

// Field offsets on the wire.
namespace {
constexpr std::size_t at_signature = 0;
constexpr std::size_t at_body_size = 8;
constexpr std::size_t at_expect_response = 16;
constexpr std::size_t at_command = 17;
constexpr std::size_t at_return_code = 21;
constexpr std::size_t at_flags = 25;
constexpr std::size_t at_protocol_version = 29;
static_assert(at_protocol_version + 4 == LUDRA_HEADER_SIZE, "the header is 33 packed bytes");
}  // namespace

void store_packet_header(const packet_header& header, std::uint8_t* out) noexcept {
  le::store(out + at_signature, header.signature);
  le::store(out + at_body_size, header.body_size);
  out[at_expect_response] = header.expect_response;
  le::store(out + at_command, header.command);
  le::store(out + at_return_code, header.return_code);
  le::store(out + at_flags, header.flags);
  le::store(out + at_protocol_version, header.protocol_version);
}

bool load_packet_header(span<const std::uint8_t> bytes, packet_header& header) noexcept {
  if (bytes.size() < LUDRA_HEADER_SIZE) return false;
  const std::uint8_t* in = bytes.data();
  header.signature = le::load<std::uint64_t>(in + at_signature);
  header.body_size = le::load<std::uint64_t>(in + at_body_size);
  header.expect_response = in[at_expect_response];
  header.command = le::load<std::int32_t>(in + at_command);
  header.return_code = le::load<std::int32_t>(in + at_return_code);
  header.flags = le::load<std::uint32_t>(in + at_flags);
  header.protocol_version = le::load<std::uint32_t>(in + at_protocol_version);
  return true;
}

bool starts_with_signature(span<const std::uint8_t> bytes) noexcept {
  return bytes.size() >= 8 && le::load<std::uint64_t>(bytes.data()) == LUDRA_HEADER_SIGNATURE;
}

}  // namespace ludra
}  // namespace lattis
