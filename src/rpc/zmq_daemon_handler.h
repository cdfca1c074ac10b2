// Answers the requests of the ZeroMQ interface from the node's core: parses
// the envelope, refuses the sensitive methods in restricted mode, finds the
// method in a sorted table and runs its typed handler. Every failure short of
// a broken process becomes an error reply.
#pragma once

#include <cstddef>
#include <string>

#include "nodara_core/core.h"
#include "nodara_core/core_interfaces.h"
#include "rpc/rpc_handler.h"
#include "rpc/zmq_daemon_messages.h"

namespace nodara {
namespace rpc {

// What the handler asks of the peer-to-peer node.
class i_daemon_peers {
 public:
  virtual ~i_daemon_peers() = default;
  // The protocol handler: whether the node is synchronised, and the relay.
  virtual i_nodara_protocol& protocol() = 0;
  virtual std::size_t public_connections_count() = 0;
  virtual std::size_t public_outgoing_connections_count() = 0;
  virtual std::size_t public_white_peers_count() = 0;
  virtual std::size_t public_gray_peers_count() = 0;
};

// True for the methods refused in restricted mode.
bool is_restricted_method(const std::string& method);

class DaemonHandler final : public RpcHandler {
 public:
  DaemonHandler(nodara::core& core, i_daemon_peers& peers, bool restricted)
      : m_core(core), m_peers(peers), m_restricted(restricted) {}

  lattis::byte_slice handle(std::string&& request) override;

  void handle(const GetHeight::Request& req, GetHeight::Response& res);
  void handle(const GetBlocksFast::Request& req, GetBlocksFast::Response& res);
  void handle(const GetHashesFast::Request& req, GetHashesFast::Response& res);
  void handle(const GetTransactions::Request& req, GetTransactions::Response& res);
  void handle(const KeyImagesSpent::Request& req, KeyImagesSpent::Response& res);
  void handle(const GetTxGlobalOutputIndices::Request& req, GetTxGlobalOutputIndices::Response& res);
  void handle(const SendRawTx::Request& req, SendRawTx::Response& res);
  void handle(const SendRawTxHex::Request& req, SendRawTx::Response& res);
  void handle(const StopMining::Request& req, StopMining::Response& res);
  void handle(const MiningStatus::Request& req, MiningStatus::Response& res);
  void handle(const SaveBC::Request& req, SaveBC::Response& res);
  void handle(const GetBlockHash::Request& req, GetBlockHash::Response& res);
  void handle(const GetLastBlockHeader::Request& req, GetLastBlockHeader::Response& res);
  void handle(const GetBlockHeaderByHash::Request& req, GetBlockHeaderByHash::Response& res);
  void handle(const GetBlockHeaderByHeight::Request& req, GetBlockHeaderByHeight::Response& res);
  void handle(const GetBlockHeadersByHeight::Request& req, GetBlockHeadersByHeight::Response& res);
  void handle(const GetPeerList::Request& req, GetPeerList::Response& res);
  void handle(const SetLogLevel::Request& req, SetLogLevel::Response& res);
  void handle(const GetRPCVersion::Request& req, GetRPCVersion::Response& res);
  void handle(const StartMining::Request& req, StartMining::Response& res);
  void handle(const GetInfo::Request& req, GetInfo::Response& res);
  void handle(const GetTransactionPool::Request& req, GetTransactionPool::Response& res);
  void handle(const HardForkInfo::Request& req, HardForkInfo::Response& res);
  void handle(const GetOutputHistogram::Request& req, GetOutputHistogram::Response& res);
  void handle(const GetOutputKeys::Request& req, GetOutputKeys::Response& res);
  void handle(const GetFeeEstimate::Request& req, GetFeeEstimate::Response& res);
  void handle(const GetOutputDistribution::Request& req, GetOutputDistribution::Response& res);

 private:
  void handleTxBlob(std::string&& tx_blob, bool relay, SendRawTx::Response& res);
  bool fillHeaderRecord(const crypto::hash& hash, block_header_record& header);

  nodara::core& m_core;
  i_daemon_peers& m_peers;
  const bool m_restricted;
};

}  // namespace rpc
}  // namespace nodara
