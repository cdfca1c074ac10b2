/*
 * Serializes two replies key by key into a byte stream, then copies the finished bytes into the
 * caller's string. Both store functions pass a lambda to store_with, which owns the stream and
 * turns a standard exception into false. Within the lambda the order is fixed: head, list unless
 * empty, tail, because the head already announces how many entries follow.
 */
#include "rpc/direct/output_answers_binary.h"

#include <cstdint>
#include <exception>

#include "byte_stream.h"
#include "storages/portable_storage_to_bin.h"
#include "storages/portable_storage_to_bin_direct.h"

namespace nodara {
namespace {

namespace ps = lattis::serialization;

template <typename T>
void put_blob(lattis::byte_stream& out, const char* name, const T& value) {
  // The value's memory goes out as it lies, so T must be a flat type holding no pointers.
  ps::pack_named_string(out, name, &value, sizeof(value));
}

void put_text(lattis::byte_stream& out, const char* name, const std::string& text) {
  ps::pack_named_string(out, name, text.data(), text.size());
}

// The reply keys come before the call's list ("credits") and after it
// ("status", "top_hash", "untrusted").
void put_reply_head(lattis::byte_stream& out, const rpc_credit_reply_fields& reply, bool list) {
  ps::pack_document_header(out);
  // Written ahead of the entries, so `list` must say exactly whether the caller writes its list: 5
  // entries with it, 4 without. A key added to the head or tail changes the 4.
  ps::pack_varint(out, 4 + (list ? 1 : 0));
  ps::pack_named_number<std::uint64_t>(out, "credits", reply.credits);
}

void put_reply_tail(lattis::byte_stream& out, const rpc_credit_reply_fields& reply) {
  put_text(out, "status", reply.status);
  put_text(out, "top_hash", reply.top_hash);
  ps::pack_named_bool(out, "untrusted", reply.untrusted);
}

// One output's section, its keys in name order.
void put_outkey(lattis::byte_stream& out, const COMMAND_RPC_GET_OUTS_BIN::outkey& o) {
  ps::pack_varint(out, 5);
  ps::pack_named_number<std::uint64_t>(out, "height", o.height);
  put_blob(out, "key", o.key);
  put_blob(out, "mask", o.mask);
  put_blob(out, "txid", o.txid);
  ps::pack_named_bool(out, "unlocked", o.unlocked);
}

template <typename Write>
bool store_with(std::string& body, Write write) {
  body.clear();
  try {
    // The bytes gather in a stream of their own, so `body` stays empty until the whole answer is
    // written.
    lattis::byte_stream out;
    write(out);
    body.assign(reinterpret_cast<const char*>(out.data()), out.size());
    return true;
  } catch (const std::exception&) {
    body.clear();
    return false;
  }
}

}  // namespace

bool store_get_outs_binary(const COMMAND_RPC_GET_OUTS_BIN::response_t& res, std::string& body) {
  return store_with(body, [&](lattis::byte_stream& out) {
    out.reserve(128 + res.outs.size() * 160);
    put_reply_head(out, res, !res.outs.empty());
    if (!res.outs.empty()) {
      ps::pack_named_section_array(out, "outs", res.outs.size());
      for (const COMMAND_RPC_GET_OUTS_BIN::outkey& o : res.outs) put_outkey(out, o);
    }
    put_reply_tail(out, res);
  });
}

bool store_o_indexes_binary(const COMMAND_RPC_GET_TX_GLOBAL_OUTPUTS_INDEXES::response_t& res, std::string& body) {
  return store_with(body, [&](lattis::byte_stream& out) {
    // Eight bytes for each 64-bit index and 128 for the rest: 100 indexes reserve 928.
    out.reserve(128 + res.o_indexes.size() * 8);
    put_reply_head(out, res, !res.o_indexes.empty());
    if (!res.o_indexes.empty()) {
      ps::pack_named_numbers<std::uint64_t>(out, "o_indexes", res.o_indexes.size(),
                                            [&](std::size_t i) { return res.o_indexes[i]; });
    }
    put_reply_tail(out, res);
  });
}

}  // namespace nodara
