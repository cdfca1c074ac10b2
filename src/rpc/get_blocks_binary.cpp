#include "rpc/get_blocks_binary.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "byte_stream.h"
#include "keyvalue_serialization.h"
#include "little_endian.h"
#include "misc_log_ex.h"
#include "portable_storage.h"
#include "portable_storage_from_bin.h"
#include "portable_storage_to_bin.h"
#include "portable_storage_to_bin_direct.h"

namespace nodara {
namespace {

namespace ps = lattis::serialization;
using fast = COMMAND_RPC_GET_BLOCKS_FAST;

// The keys written here rather than through the document.
constexpr const char BLOCKS_KEY[] = "blocks";
constexpr const char OUTPUT_INDICES_KEY[] = "output_indices";

bool written_directly(const char* key) {
  return std::strcmp(key, BLOCKS_KEY) == 0 || std::strcmp(key, OUTPUT_INDICES_KEY) == 0;
}

// The store walk over the response's keys, less the two written directly.
class rest_walk {
 public:
  [[maybe_unused]] static constexpr bool is_store = true;  // the walk contract; the response itself does not ask
  explicit rest_walk(ps::portable_storage& storage) noexcept : m_inner(storage, nullptr) {}

  template <typename T>
  void field(const char* key, const T& member) {
    if (!written_directly(key)) m_inner.field(key, member);
  }
  template <typename T>
  void field(const char* key, const T& member, const T& fallback) {
    if (!written_directly(key)) m_inner.field(key, member, fallback);
  }
  template <typename T>
  void blob(const char* key, const T& member) {
    m_inner.blob(key, member);
  }
  template <typename T>
  void blob(const char* key, const T& member, const T& fallback) {
    m_inner.blob(key, member, fallback);
  }
  template <typename Container>
  void blobs(const char* key, const Container& member) {
    m_inner.blobs(key, member);
  }
  template <typename Container>
  void blobs(const char* key, const Container& member, const Container& fallback) {
    m_inner.blobs(key, member, fallback);
  }

 private:
  ps::kv_store_walk m_inner;
};

void put_array_of(lattis::byte_stream& out, std::uint8_t type, std::size_t count) {
  out.put(static_cast<std::uint8_t>(type | ps::SERIALIZE_FLAG_ARRAY));
  ps::pack_varint(out, count);
}

// A transaction of a pruned block: its blob and its prunable hash.
void put_pruned_tx(lattis::byte_stream& out, const tx_blob_entry& tx) {
  ps::pack_varint(out, 2);
  ps::pack_named_string(out, "blob", tx.blob.data(), tx.blob.size());
  ps::pack_named_string(out, "prunable_hash", tx.prunable_hash.data, sizeof(tx.prunable_hash.data));
}

// One block section; its keys in name order, each omitted as the block's
// key map omits it (a zero weight, an unpruned block, no transactions).
void put_block(lattis::byte_stream& out, const block_complete_entry& block) {
  const bool weighted = block.block_weight != 0;
  const bool has_txs = !block.txs.empty();
  ps::pack_varint(out, 1 + (weighted ? 1 : 0) + (block.pruned ? 1 : 0) + (has_txs ? 1 : 0));
  ps::pack_named_string(out, "block", block.block.data(), block.block.size());
  if (weighted) ps::pack_named_number<std::uint64_t>(out, "block_weight", block.block_weight);
  if (block.pruned) {
    ps::pack_entry_name(out, "pruned");
    out.put(ps::SERIALIZE_TYPE_BOOL);
    out.put(1);
  }
  if (!has_txs) return;
  ps::pack_entry_name(out, "txs");
  if (block.pruned) {
    put_array_of(out, ps::SERIALIZE_TYPE_OBJECT, block.txs.size());
    for (const tx_blob_entry& tx : block.txs) put_pruned_tx(out, tx);
  } else {
    put_array_of(out, ps::SERIALIZE_TYPE_STRING, block.txs.size());
    for (const tx_blob_entry& tx : block.txs) {
      ps::pack_varint(out, tx.blob.size());
      out.write(tx.blob.data(), tx.blob.size());
    }
  }
}

void put_blocks(lattis::byte_stream& out, const std::vector<block_complete_entry>& blocks) {
  ps::pack_entry_name(out, BLOCKS_KEY);
  put_array_of(out, ps::SERIALIZE_TYPE_OBJECT, blocks.size());
  for (const block_complete_entry& block : blocks) put_block(out, block);
}

// A section of one "indices" key (absent when the list is empty).
void put_tx_indices(lattis::byte_stream& out, const fast::tx_output_indices& tx) {
  if (tx.indices.empty()) {
    ps::pack_varint(out, 0);
    return;
  }
  ps::pack_varint(out, 1);
  ps::pack_entry_name(out, "indices");
  put_array_of(out, ps::SERIALIZE_TYPE_UINT64, tx.indices.size());
  for (const std::uint64_t index : tx.indices) ps::pack_number(out, index);
}

void put_block_indices(lattis::byte_stream& out, const fast::block_output_indices& block) {
  if (block.indices.empty()) {
    ps::pack_varint(out, 0);
    return;
  }
  ps::pack_varint(out, 1);
  ps::pack_entry_name(out, "indices");
  put_array_of(out, ps::SERIALIZE_TYPE_OBJECT, block.indices.size());
  for (const fast::tx_output_indices& tx : block.indices) put_tx_indices(out, tx);
}

void put_output_indices(lattis::byte_stream& out, const std::vector<fast::block_output_indices>& lists) {
  ps::pack_entry_name(out, OUTPUT_INDICES_KEY);
  put_array_of(out, ps::SERIALIZE_TYPE_OBJECT, lists.size());
  for (const fast::block_output_indices& block : lists) put_block_indices(out, block);
}

// Room for the whole answer up front, so the stream is not grown and copied
// while the blobs go in: every blob and index plus a generous share of names
// and counts per entry; the few other keys take the slack.
std::size_t estimated_size(const fast::response_t& res) {
  constexpr std::size_t PER_ENTRY = 64;
  std::size_t size = 4096;
  for (const block_complete_entry& block : res.blocks) {
    size += block.block.size() + PER_ENTRY;
    for (const tx_blob_entry& tx : block.txs) size += tx.blob.size() + PER_ENTRY;
  }
  for (const fast::block_output_indices& block : res.output_indices) {
    size += PER_ENTRY;
    for (const fast::tx_output_indices& tx : block.indices) size += PER_ENTRY + tx.indices.size() * 8;
  }
  return size;
}

void write_answer(const fast::response_t& res, lattis::byte_stream& out) {
  ps::portable_storage rest;
  rest_walk walk(rest);
  fast::response_t::key_map(walk, res);
  const auto& entries = rest.root().m_entries_by_name;

  const bool has_blocks = !res.blocks.empty();
  const bool has_indices = !res.output_indices.empty();
  ps::pack_document_header(out);
  ps::pack_varint(out, entries.size() + (has_blocks ? 1 : 0) + (has_indices ? 1 : 0));

  // The document's keys in name order, the two direct ones at their place.
  bool blocks_due = has_blocks;
  bool indices_due = has_indices;
  const auto put_due_before = [&](const std::string* name) {
    if (blocks_due && (name == nullptr || *name > BLOCKS_KEY)) {
      put_blocks(out, res.blocks);
      blocks_due = false;
    }
    if (indices_due && (name == nullptr || *name > OUTPUT_INDICES_KEY)) {
      put_output_indices(out, res.output_indices);
      indices_due = false;
    }
  };
  for (const auto& [name, entry] : entries) {
    put_due_before(&name);
    out.put(static_cast<std::uint8_t>(name.size()));
    out.write(name.data(), name.size());
    ps::pack_value_to_buff(out, entry);
  }
  put_due_before(nullptr);
}

}  // namespace

bool store_get_blocks_binary(const COMMAND_RPC_GET_BLOCKS_FAST::response_t& res, std::string& body) {
  body.clear();
  try {
    lattis::byte_stream out;
    out.reserve(estimated_size(res));
    write_answer(res, out);
    body.assign(reinterpret_cast<const char*>(out.data()), out.size());
    return true;
  } catch (const std::exception&) {
    // The failing step has logged what failed.
    body.clear();
    return false;
  }
}

}  // namespace nodara
