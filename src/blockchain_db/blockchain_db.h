// The chain database as the rest of the node sees it: an abstract store of
// blocks, transactions and per-height records, reached only through the
// virtual operations below, and the exception family every store failure
// leaves as.
//
// Only the operations the hard-fork tracker relies on are declared so far:
// the chain height, blocks by height, the per-height hard-fork versions, batch
// write transactions and held read transactions.
//
// Failures are exceptions rooted in DB_EXCEPTION; no operation returns an
// error code. The interface takes no lock of its own: writes come from one
// thread at a time, reads may come from several at once.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "nodara_basic/nodara_basic.h"

namespace nodara {

// The root of the database exception family: one message, copied in.
class DB_EXCEPTION : public std::exception {
 public:
  explicit DB_EXCEPTION(const char* message);
  ~DB_EXCEPTION() override;
  const char* what() const noexcept override;

 private:
  std::string m_message;
};

// A storage or consistency failure without a more precise class: a storage
// engine error, a stored blob that does not parse, batch misuse, a store
// that is not open.
class DB_ERROR : public DB_EXCEPTION {
 public:
  explicit DB_ERROR(const char* message) : DB_EXCEPTION(message) {}
};

class BlockchainDB {
 public:
  BlockchainDB() = default;
  BlockchainDB(const BlockchainDB&) = delete;
  BlockchainDB& operator=(const BlockchainDB&) = delete;
  virtual ~BlockchainDB();

  // Batch write transaction. batch_start answers true when this call opened
  // the batch and false when one is active already (the caller then leaves it
  // to its opener); 0 for either size means no hint. Throws DB_ERROR when
  // batches are not enabled or another write transaction is open. Only a
  // caller that got true calls batch_stop, which commits the batch.
  virtual bool batch_start(std::uint64_t batch_num_blocks, std::uint64_t batch_bytes) = 0;
  virtual void batch_stop() = 0;

  // A read transaction held by the calling thread, so that several reads see
  // one snapshot. True when this call opened it, false when the thread holds
  // one already; only a caller that got true calls block_rtxn_stop.
  virtual bool block_rtxn_start() const = 0;
  virtual void block_rtxn_stop() const = 0;

  // The block stored at `height`, parsed; throws a database exception when
  // there is none, DB_ERROR "Failed to parse block from blob retrieved from
  // the db" when its blob does not parse.
  virtual block get_block_from_height(const std::uint64_t& height) const = 0;

  // The number of blocks stored: the height the next block will get.
  virtual std::uint64_t height() const = 0;

  // The hard-fork version recorded for the block at `height`, replacing any
  // earlier record, inside the current write transaction.
  virtual void set_hard_fork_version(std::uint64_t height, std::uint8_t version) = 0;
  // Throws DB_ERROR "Error attempting to retrieve a hard fork version at
  // height " with the height and the storage error when none can be read.
  virtual std::uint8_t get_hard_fork_version(std::uint64_t height) const = 0;
};

}  // namespace nodara
