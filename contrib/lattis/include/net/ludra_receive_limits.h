// What the receive path asks of a connection context about sizes: the
// largest body accepted per command, and whether the peer has completed its
// handshake (after which the connection takes large messages). A context
// without a per-command table accepts any body up to the connection's limit;
// one without a synchronization state never counts as past the handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace lattis {
namespace ludra {
namespace detail {

template <typename C, typename = void>
struct has_body_ceiling : std::false_type {};
template <typename C>
struct has_body_ceiling<C, std::void_t<decltype(C::get_max_bytes(std::int32_t{}))>> : std::true_type {};

template <typename C, typename = void>
struct has_sync_state : std::false_type {};
template <typename C>
struct has_sync_state<C, std::void_t<decltype(std::declval<const C&>().m_state == C::state_before_handshake)>>
    : std::true_type {};

}  // namespace detail

template <typename t_connection_context>
std::size_t body_ceiling(std::int32_t command) noexcept {
  if constexpr (detail::has_body_ceiling<t_connection_context>::value)
    return t_connection_context::get_max_bytes(command);
  else
    return std::numeric_limits<std::size_t>::max();
}

template <typename t_connection_context>
bool past_handshake(const t_connection_context& context) noexcept {
  if constexpr (detail::has_sync_state<t_connection_context>::value)
    return !(context.m_state == t_connection_context::state_before_handshake);
  else
    return false;
}

}  // namespace ludra
}  // namespace lattis
