// The checkpoint data compiled into the node, one list per network, and the
// hosts that publish each network's DNS checkpoints (network_domains.h); an
// unanswered look-up adds nothing.
//
// The lists are empty: a point binds a height to a block that the network
// has already agreed on, and none of these networks has blocks to name yet.
// Points are added here, in ascending height, as each network grows; the
// mechanism that reads them is the same whatever their number.
#include "checkpoints/checkpoints.h"
#include "common/network_domains.h"

namespace nodara {

namespace {

// Height, block id and cumulative difficulty at that block.
constexpr const checkpoints::builtin_entry* no_entries = nullptr;

template <std::size_t N>
std::vector<std::string> host_list(const char* const (&hosts)[N]) {
  return std::vector<std::string>(hosts, hosts + N);
}

const std::vector<std::string>& mainnet_hosts() {
  static const std::vector<std::string> hosts = host_list(tools::network_domains::MAINNET_CHECKPOINT_HOSTS);
  return hosts;
}

const std::vector<std::string>& testnet_hosts() {
  static const std::vector<std::string> hosts = host_list(tools::network_domains::TESTNET_CHECKPOINT_HOSTS);
  return hosts;
}

const std::vector<std::string>& stagenet_hosts() {
  static const std::vector<std::string> hosts = host_list(tools::network_domains::STAGENET_CHECKPOINT_HOSTS);
  return hosts;
}

}  // namespace

lattis::span<const checkpoints::builtin_entry> builtin_checkpoint_list(network_type nettype) {
  switch (nettype) {
    case STAGENET:
      return {no_entries, 0};
    case TESTNET:
      return {no_entries, 0};
    default:
      return {no_entries, 0};
  }
}

const std::vector<std::string>& checkpoint_dns_hosts(network_type nettype) {
  switch (nettype) {
    case TESTNET:
      return testnet_hosts();
    case STAGENET:
      return stagenet_hosts();
    default:
      return mainnet_hosts();
  }
}

}  // namespace nodara
