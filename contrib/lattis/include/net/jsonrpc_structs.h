// The JSON-RPC 2.0 envelopes of the HTTP RPC server: the request it reads,
// the result reply and the error reply it writes.
//
// The id of a request is any document entry (number, signed number, string,
// object, array, boolean) and is echoed back unchanged, never converted. A
// reply is a document section, so its JSON text lists members in byte order
// of their keys: "id", "jsonrpc", "result"; and "error", "id", "jsonrpc".
#pragma once

#include <cstdint>
#include <string>

#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"

namespace lattis {
namespace json_rpc {

// Params of a structure type are read only from an object: any other shape
// loads nothing and applies no default. A sequence type (a list of strings
// or of numbers) is read from an array, element by element.
template <typename P>
struct request : serialization::kv_serializable<request<P>> {
  static constexpr const char* kv_log_category = "net.http";

  std::string jsonrpc;
  std::string method;
  serialization::storage_entry id{};  // the unsigned integer 0 until read
  P params{};

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("jsonrpc", self.jsonrpc);
    walk.field("id", self.id);
    walk.field("method", self.method);
    walk.field("params", self.params);
  }
};

struct error : serialization::kv_serializable<error> {
  std::int64_t code = 0;
  std::string message;

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("code", self.code);
    walk.field("message", self.message);
  }
};

// The error member of a reply the server writes: absent.
struct no_error {};

template <typename R, typename E = no_error>
struct response : serialization::kv_serializable<response<R, E>> {
  std::string jsonrpc;
  R result{};
  serialization::storage_entry id{};
  E error{};

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("jsonrpc", self.jsonrpc);
    walk.field("id", self.id);
    walk.field("result", self.result);
    if constexpr (!std::is_same<E, no_error>::value) walk.field("error", self.error);
  }
};

struct error_reply : serialization::kv_serializable<error_reply> {
  std::string jsonrpc;
  json_rpc::error error;
  serialization::storage_entry id{};

  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("jsonrpc", self.jsonrpc);
    walk.field("id", self.id);
    walk.field("error", self.error);
  }
};

}  // namespace json_rpc
}  // namespace lattis
