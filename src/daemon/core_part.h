// The core as an object whose construction initialises it (opening the chain
// store) and whose destruction deinitialises it and unlinks its protocol.
#pragma once

#include <cstdint>

#include <boost/program_options/variables_map.hpp>

#include "nodara_core/core.h"

namespace daemonize {

class t_core final {
 public:
  // Throws std::runtime_error "Failed to initialize core".
  explicit t_core(const boost::program_options::variables_map& vm);
  ~t_core();
  t_core(const t_core&) = delete;
  t_core& operator=(const t_core&) = delete;

  nodara::core& get() { return m_core; }

 private:
  nodara::core m_core;
  // The core reads its options from this copy, which lives as long as it.
  boost::program_options::variables_map m_vm;
};

// The compiled-in block-hash data of a network: none is shipped yet.
lattis::span<const std::uint8_t> compiled_in_block_hashes(nodara::network_type network);

}  // namespace daemonize
