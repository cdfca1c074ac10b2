// Reorders one or several parallel sequences at once by a permutation:
// afterwards position i holds what was at position permutation[i]. The caller
// supplies the swap of two positions, so sequences that must stay aligned
// (inputs, their key pairs, their sources) move together, and no element is
// copied: each is only swapped, which keeps secrets from being duplicated.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "log/misc_log_ex.h"

namespace tools {

// Throws std::runtime_error "Bad permutation" (after logging it) when the
// list is not a permutation of 0..n-1; nothing is swapped then.
template <typename F>
void apply_permutation(std::vector<std::size_t> permutation, const F& swap) {
  std::vector<bool> seen(permutation.size(), false);
  for (std::size_t index : permutation) {
    if (index >= permutation.size() || seen[index]) {
      MCERROR("default", "Bad permutation");
      throw std::runtime_error("Bad permutation");
    }
    seen[index] = true;
  }
  // Follow each cycle, swapping its elements into place one by one.
  for (std::size_t n = 0; n < permutation.size(); ++n) {
    if (permutation[n] == n) continue;
    std::size_t previous = n;
    std::size_t next = permutation[n];
    while (next != n) {
      swap(previous, next);
      permutation[previous] = previous;
      previous = next;
      next = permutation[next];
    }
    permutation[previous] = previous;
  }
}

template <typename T>
void apply_permutation(const std::vector<std::size_t>& permutation, std::vector<T>& v) {
  if (permutation.size() != v.size()) {
    MCERROR("default", "Bad permutation");
    throw std::runtime_error("Bad permutation");
  }
  apply_permutation(permutation, [&v](std::size_t a, std::size_t b) { std::swap(v[a], v[b]); });
}

}  // namespace tools
