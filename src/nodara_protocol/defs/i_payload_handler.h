// What the peer-to-peer node asks of the chain synchronisation it carries:
// the chain summary of its handshakes and timed syncs, every command it does
// not serve itself, the connection events, the idle tick and the limits it
// was given. The node holds one of these and knows nothing else of the
// synchronisation, so it is compiled once and a test hands it a stand-in.
//
// Threads: the connection calls come on that connection's strand, on_idle on
// the idle timer's thread, the limits from the start and the RPC servers;
// an implementation guards its own state.
#pragma once

#include <cstdint>
#include <utility>

#include "byte_stream.h"
#include "net/network_address.h"
#include "nodara_basic/connection_context.h"
#include "nodara_protocol/defs/core_sync_data.h"
#include "span.h"

namespace nodara {
class i_core_events;
}

namespace nodetool {

// What a payload handler made of a command the node passed it.
struct command_outcome {
  bool handled = false;   // the handler knows the command (an answer that failed to come is still its)
  std::int32_t code = 0;  // what the command's handling returned, or the map's own code for a refusal
};

class i_payload_handler {
 public:
  virtual ~i_payload_handler() = default;

  using connection_context = nodara::nodara_connection_context;
  using payload_type = nodara::CORE_SYNC_DATA;

  // Our own chain summary, sent in handshakes and timed syncs.
  virtual bool fill_payload_sync_data(payload_type& data) = 0;
  // A peer's summary; false refuses the peer. `is_initial`: from a handshake.
  virtual bool process_payload_sync_data(const payload_type& data, connection_context& context,
                                         bool is_initial) = 0;
  virtual void on_connection_close(connection_context& context) = 0;
  // A callback the synchronisation asked for on this connection.
  virtual bool on_callback(connection_context& context) = 0;
  // Every command the node does not serve itself.
  virtual command_outcome handle_invoke_map(bool is_notify, int command, lattis::span<const std::uint8_t> body,
                                            lattis::byte_stream& response, connection_context& context) = 0;
  virtual bool on_idle() = 0;
  virtual void stop() = 0;
  virtual void set_no_sync(bool value) = 0;
  virtual void set_max_out_peers(lattis::net_utils::zone zone, std::int64_t limit) = 0;
  // second: the pruning stripe wanted next, 0 for none.
  virtual std::pair<std::uint32_t, std::uint32_t> get_next_needed_pruning_stripe() const = 0;
  virtual bool needs_new_sync_connections(lattis::net_utils::zone zone) const = 0;
  // What the zone relays ask of the core.
  virtual nodara::i_core_events& get_core_events() = 0;
};

}  // namespace nodetool
