// A wrapper that value-initialises the whole structure it wraps: every number
// 0, every flag false, every text and container empty, every fixed-size value
// all zero bytes. Request and response bodies are made this way, so that a key
// a client leaves out reads as that zero value.
#pragma once

namespace lattis {
namespace misc_utils {

template <typename T>
struct struct_init : T {
  struct_init() : T{} {}
};

}  // namespace misc_utils
}  // namespace lattis
