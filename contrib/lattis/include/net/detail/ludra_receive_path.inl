// The receive half of a ludra connection: bytes read from the peer are
// buffered, cut into packets, checked against the size limits, reassembled
// from fragments, and then either complete the oldest pending invoke or go to
// the commands handler; a request is answered at once. Any framing violation
// ends the connection without a word to the peer.
//
// Everything buffered (unparsed bytes, the fragments so far and what just
// arrived) stays within m_max_packet_size, read once per call; a raise by an
// invoke on another thread applies from the next call. Each body is further
// bounded by the context's limit for its command.
//
// Included at the end of ludra_protocol_handler.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "log/escape_for_log.h"

namespace lattis {
namespace ludra {

template <typename t_connection_context>
bool async_protocol_handler<t_connection_context>::handle_recv(const void* data, std::size_t length) {
  if (m_close_requests != 0) return false;
  if (!m_handler_config.commands_handler) {
    MCERROR("net", m_context << "Commands handler not set!");
    return false;
  }

  const std::uint64_t max_packet_size = m_max_packet_size.load();
  if (max_packet_size < m_cache_in_buffer.size()) {
    MCERROR("net", "Bad m_cache_in_buffer.size()");
    return false;
  }
  if (max_packet_size - m_cache_in_buffer.size() < m_fragment_buffer.size()) {
    MCERROR("net", "Bad m_cache_in_buffer.size() + m_fragment_buffer.size()");
    return false;
  }
  if (length > max_packet_size - m_cache_in_buffer.size() - m_fragment_buffer.size()) {
    MCWARNING("net", m_context << "Maximum packet size exceed!, m_max_packet_size = " << max_packet_size
                               << ", packet received " << m_cache_in_buffer.size() + length
                               << ", connection will be closed.");
    return false;
  }
  m_cache_in_buffer.append(data, length);

  for (;;) {
    if (m_state == awaiting_header) {
      if (m_cache_in_buffer.size() < LUDRA_HEADER_SIZE) {
        // A foreign stream is turned away as soon as its first 8 bytes are in.
        if (m_cache_in_buffer.size() < sizeof(m_current_header.signature) ||
            starts_with_signature(m_cache_in_buffer.span(sizeof(m_current_header.signature))))
          return true;
        MCWARNING("net", m_context << "Signature mismatch, connection will be closed");
        return false;
      }
      load_packet_header(m_cache_in_buffer.span(LUDRA_HEADER_SIZE), m_current_header);
      if (m_current_header.signature != LUDRA_HEADER_SIGNATURE) {
        MCERROR("net", m_context << "Signature mismatch, connection will be closed");
        return false;
      }
      m_cache_in_buffer.erase(LUDRA_HEADER_SIZE);
      m_state = awaiting_body;
      m_peer_protocol_version = m_current_header.protocol_version;
      if (body_too_large(m_current_header, max_packet_size)) return false;
    } else if (m_state == awaiting_body) {
      if (m_cache_in_buffer.size() < m_current_header.body_size) {
        // A large message still arriving keeps the invoke that waits for it
        // alive; small reads are not worth a timer operation.
        if (length >= 512 && reset_oldest_invoke_timer()) {
          const std::uint64_t expected = m_current_header.body_size == 0 ? 1 : m_current_header.body_size;
          MCDEBUG("net", m_context << "LUDRA_PACKET partial msg received. len=" << length << ", current total "
                                   << m_cache_in_buffer.size() << "/" << m_current_header.body_size << " ("
                                   << static_cast<float>(m_cache_in_buffer.size()) * 100.0f /
                                          static_cast<float>(expected)
                                   << "%)");
        }
        return true;
      }
      const packet_header header = m_current_header;
      const span<const std::uint8_t> body = m_cache_in_buffer.carve(static_cast<std::size_t>(header.body_size));
      m_state = awaiting_header;
      if (header.flags & (LUDRA_FLAG_REQUEST | LUDRA_FLAG_RESPONSE)) {
        if (!dispatch(header, body)) return false;
      } else if ((header.flags & LUDRA_FLAG_BEGIN) && (header.flags & LUDRA_FLAG_END)) {
        // Noise: sent only to hide traffic sizes.
      } else {
        if (header.flags & LUDRA_FLAG_BEGIN) m_fragment_buffer.clear();
        m_fragment_buffer.append(reinterpret_cast<const char*>(body.data()), body.size());
        if ((header.flags & LUDRA_FLAG_END) && !reassemble_fragments(max_packet_size)) return false;
      }
    } else {
      MCERROR("net", m_context << "Undefined state in ludra_server_impl::connection_handler, m_state=" << m_state);
      return false;
    }
  }
}

template <typename t_connection_context>
bool async_protocol_handler<t_connection_context>::body_too_large(const packet_header& header,
                                                                  std::uint64_t max_packet_size) const {
  const std::uint64_t limit =
      std::min<std::uint64_t>(body_ceiling<t_connection_context>(header.command), max_packet_size);
  if (header.body_size <= limit) return false;
  MCERROR("net", m_context << "Maximum packet size exceed!, m_max_packet_size = " << limit
                           << ", packet header received " << header.body_size << ", command " << header.command
                           << ", connection will be closed.");
  return true;
}

// The collected fragments hold a whole packet, header included; only its
// body size and command are judged, as for an outer packet.
template <typename t_connection_context>
bool async_protocol_handler<t_connection_context>::reassemble_fragments(std::uint64_t max_packet_size) {
  if (m_fragment_buffer.size() < LUDRA_HEADER_SIZE) {
    MCERROR("net", m_context << "Fragmented data too small for ludra header");
    return false;
  }
  std::string message = std::move(m_fragment_buffer);
  m_fragment_buffer.clear();
  const span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  load_packet_header(bytes, m_current_header);
  const packet_header inner = m_current_header;
  if (bytes.size() - LUDRA_HEADER_SIZE < inner.body_size) {
    MCERROR("net", m_context << "Invalid fragmented buffer size: " << bytes.size() - LUDRA_HEADER_SIZE << " vs "
                             << inner.body_size);
    return false;
  }
  if (body_too_large(inner, max_packet_size)) return false;
  // What follows the inner body is the zero fill of the last fragment.
  const bool kept = dispatch(inner, {bytes.data() + LUDRA_HEADER_SIZE, static_cast<std::size_t>(inner.body_size)});
  // A small reassembly buffer is reused for the next message; a large one goes.
  if (message.capacity() <= 65536) {
    message.clear();
    m_fragment_buffer = std::move(message);
  }
  return kept;
}

template <typename t_connection_context>
bool async_protocol_handler<t_connection_context>::dispatch(const packet_header& header,
                                                            span<const std::uint8_t> body) {
  const char expect_response = static_cast<char>(header.expect_response);
  MCDEBUG("net", m_context << "LUDRA_PACKET_RECEIVED. [len=" << header.body_size << ", flags" << header.flags
                           << ", r?=" << escape_for_log(std::string_view(&expect_response, 1)) << ", cmd = "
                           << header.command << ", v=" << header.protocol_version);

  if ((header.flags & LUDRA_FLAG_RESPONSE) && m_peer_protocol_version == LUDRA_HEADER_VERSION)
    return handle_response(header.return_code, body);

  auto& commands = *m_handler_config.commands_handler;
  if (header.expect_response) {
    message_writer response(32768);
    const std::int32_t return_code = commands.handle_invoke(header.command, body, response.buffer, m_context);
    // Once the peer's handshake has been taken, its large messages are welcome.
    if (header.command == LUDRA_HANDSHAKE_COMMAND && past_handshake(m_context))
      m_max_packet_size.exchange(m_handler_config.packet_limit);
    return send_message(response.finalize_response(header.command, return_code));
  }
  return commands.handle_notify(header.command, body, m_context) >= 0;
}

}  // namespace ludra
}  // namespace lattis
