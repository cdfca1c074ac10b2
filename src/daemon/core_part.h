// The core's life cycle as an object: construction initialises the core
// (opening the chain store), destruction deinitialises it (closing the
// store, which a failed close writes down in the final saves) and unlinks
// its protocol. The core itself is built, and outlives this, elsewhere.
#pragma once

#include <cstdint>
#include <string>

#include <boost/program_options/variables_map.hpp>

#include "daemon/final_saves.h"
#include "nodara_core/core.h"

namespace daemonize {

class t_core final {
 public:
  // The core reads `vm` for as long as it lives. Throws std::runtime_error
  // "Failed to initialize core".
  t_core(const boost::program_options::variables_map& vm, nodara::core& core, final_saves& saves);
  ~t_core();
  t_core(const t_core&) = delete;
  t_core& operator=(const t_core&) = delete;

  nodara::core& get() { return m_core; }

 private:
  nodara::core& m_core;
  final_saves& m_saves;
  std::string m_store_file;  // the chain store's data file, named if it does not close in order
};

// The compiled-in block-hash data of a network: none is shipped yet.
lattis::span<const std::uint8_t> compiled_in_block_hashes(nodara::network_type network);

}  // namespace daemonize
