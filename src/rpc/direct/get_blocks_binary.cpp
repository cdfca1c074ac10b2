#include "rpc/direct/get_blocks_binary.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <utility>

#include "byte_stream.h"
#include "serialization/keyvalue_serialization.h"
#include "little_endian.h"
#include "log/misc_log_ex.h"
#include "serialization/keyvalue_struct_io.h"
#include "storages/portable_storage.h"
#include "storages/portable_storage_from_bin.h"
#include "storages/portable_storage_to_bin.h"
#include "storages/portable_storage_to_bin_direct.h"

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

// A transaction of a pruned block: its blob (given in two parts, joined)
// and an all-zero prunable hash.
void put_pruned_tx(lattis::byte_stream& out, const void* head, std::size_t head_size, const void* tail,
                   std::size_t tail_size) {
  ps::pack_varint(out, 2);
  ps::pack_named_string(out, "blob", head, head_size, tail, tail_size);
  ps::pack_named_string(out, "prunable_hash", crypto::null_hash.data, sizeof(crypto::null_hash.data));
}

// A transaction of a whole block: its blob, given in two parts, joined.
void put_whole_tx(lattis::byte_stream& out, const void* head, std::size_t head_size, const void* tail,
                  std::size_t tail_size) {
  ps::pack_string_value(out, head, head_size, tail, tail_size);
}

// A block section up to its transactions; its keys in name order, each
// omitted as the block's key map omits it (the weight, which is zero here,
// an unpruned block, no transactions). The transactions follow when there
// are any.
void put_block_head(lattis::byte_stream& out, const void* blob, std::size_t size, bool pruned, std::size_t txs) {
  ps::pack_varint(out, 1 + (pruned ? 1 : 0) + (txs != 0 ? 1 : 0));
  ps::pack_named_string(out, "block", blob, size);
  if (pruned) ps::pack_named_bool(out, "pruned", true);
  if (txs == 0) return;
  ps::pack_named_array(out, "txs", pruned ? ps::SERIALIZE_TYPE_OBJECT : ps::SERIALIZE_TYPE_STRING, txs);
}

// Where the answer goes: the small pieces through `out`, appended to `body`
// before each list written ahead of time, which is appended as it is.
struct body_writer {
  lattis::byte_stream out;
  std::string& body;

  void flush() {
    body.append(reinterpret_cast<const char*>(out.data()), out.size());
    out = lattis::byte_stream();
  }
  void append_written(const lattis::span<const std::uint8_t>& bytes) {
    flush();
    body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

void put_list(body_writer& sink, const char* key, std::size_t count, const lattis::byte_stream& written) {
  ps::pack_named_section_array(sink.out, key, count);
  sink.append_written({written.data(), written.size()});
}

// A section of one "indices" key (absent when the list is empty), from the
// count and a reader of each index.
template <typename IndexAt>
void put_tx_indices(lattis::byte_stream& out, std::size_t count, IndexAt index_at) {
  if (count == 0) {
    ps::pack_varint(out, 0);
    return;
  }
  ps::pack_varint(out, 1);
  ps::pack_named_numbers<std::uint64_t>(out, "indices", count, index_at);
}

// The head of one block's "indices" section; `lists` sections follow.
void put_block_indices_head(lattis::byte_stream& out, std::size_t lists) {
  if (lists == 0) {
    ps::pack_varint(out, 0);
    return;
  }
  ps::pack_varint(out, 1);
  ps::pack_named_section_array(out, "indices", lists);
}

// The answer of `count` blocks whose lists `blocks` and `indices` hold.
void write_answer(const fast::response_t& res, std::size_t count, const lattis::byte_stream& blocks,
                  const lattis::byte_stream& indices, body_writer& sink) {
  lattis::byte_stream& out = sink.out;
  ps::portable_storage rest;
  rest_walk walk(rest);
  fast::response_t::key_map(walk, res);
  const auto& entries = rest.root().m_entries_by_name;

  const bool has_lists = count != 0;
  ps::pack_document_header(out);
  ps::pack_varint(out, entries.size() + (has_lists ? 2 : 0));

  // The document's keys in name order, the two direct ones at their place.
  bool blocks_due = has_lists;
  bool indices_due = has_lists;
  const auto put_due_before = [&](const std::string* name) {
    if (blocks_due && (name == nullptr || *name > BLOCKS_KEY)) {
      put_list(sink, BLOCKS_KEY, count, blocks);
      blocks_due = false;
    }
    if (indices_due && (name == nullptr || *name > OUTPUT_INDICES_KEY)) {
      put_list(sink, OUTPUT_INDICES_KEY, count, indices);
      indices_due = false;
    }
  };
  for (const auto& [name, entry] : entries) {
    put_due_before(&name);
    ps::pack_entry_name(out, name);
    ps::pack_value_to_buff(out, entry);
  }
  put_due_before(nullptr);
}

bool store_generally(const fast::response_t& res, std::string& body) {
  lattis::byte_slice written;
  const bool stored = ps::store_struct_to_binary(res, written, 65536);
  body.assign(reinterpret_cast<const char*>(written.data()), written.size());
  return stored;
}

}  // namespace

// The lists of the thread's last answer, kept for its next one: an answer
// written into fresh memory would have the system fault in and zero every
// page of it, and take it back when freed (a good share of an answer's
// processor time). A list grown past KEPT_BYTES (a rare, large answer) is
// let go once the next answer begins, so that what a thread keeps is bounded.
struct get_blocks_writer::streams {
  static constexpr std::size_t KEPT_BYTES = 16 * 1024 * 1024;
  lattis::byte_stream blocks;
  lattis::byte_stream output_indices;

  static streams& of_this_thread() {
    thread_local streams kept;
    for (lattis::byte_stream* stream : {&kept.blocks, &kept.output_indices}) {
      if (stream->capacity() > KEPT_BYTES) *stream = lattis::byte_stream();
      stream->clear();
    }
    return kept;
  }
};

get_blocks_writer::get_blocks_writer(const fast::request_t& req)
    : m_prune(req.prune), m_no_miner_tx(req.no_miner_tx), m_streams(streams::of_this_thread()) {}

void get_blocks_writer::expect(std::size_t max_blocks) { m_max_blocks = max_blocks; }

void get_blocks_writer::visit(const served_block_view& block) {
  count(block);
  lattis::byte_stream& out = m_streams.blocks;
  put_block_head(out, block.blob.data(), block.blob.size(), m_prune, block.txs.size());
  for (const served_block_view::tx_parts& tx : block.txs) {
    if (m_prune)
      put_pruned_tx(out, tx.pruned.data(), tx.pruned.size(), tx.prunable.data(), tx.prunable.size());
    else
      put_whole_tx(out, tx.pruned.data(), tx.pruned.size(), tx.prunable.data(), tx.prunable.size());
  }

  lattis::byte_stream& indices = m_streams.output_indices;
  put_block_indices_head(indices, block.output_indices.size());
  for (std::size_t t = 0; t < block.output_indices.size(); ++t) {
    const stored_output_indices& list = block.output_indices[t];
    put_tx_indices(indices, t == 0 && m_no_miner_tx ? 0 : list.count, [&](std::size_t i) { return list.at(i); });
  }
  if (blocks() == 1) reserve_like_first_block();
}

// Room for the other blocks if they are like the first, so that the lists
// are not grown and copied block by block; no more than a thread keeps,
// since blocks may differ.
void get_blocks_writer::reserve_like_first_block() {
  const std::size_t others = m_max_blocks > 0 ? m_max_blocks - 1 : 0;
  for (lattis::byte_stream* stream : {&m_streams.blocks, &m_streams.output_indices})
    stream->reserve(std::min(streams::KEPT_BYTES, stream->size() * others));
}

void get_blocks_writer::keep(fast::response_t&) { m_kept = true; }

bool get_blocks_writer::store(const fast::response_t& res, std::string& body) const {
  if (!m_kept) return store_generally(res, body);
  body.clear();
  try {
    // Room for the whole answer up front: the lists and the few other keys.
    body.reserve(4096 + m_streams.blocks.size() + m_streams.output_indices.size());
    body_writer sink{lattis::byte_stream(), body};
    write_answer(res, blocks(), m_streams.blocks, m_streams.output_indices, sink);
    sink.flush();
    return true;
  } catch (const std::exception&) {
    // The failing step has logged what failed.
    body.clear();
    return false;
  }
}

}  // namespace nodara
