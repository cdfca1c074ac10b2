// The nodes of an LMDB data file's leaf pages, found in the file's bytes, so
// that a test can damage a record's size on its page as a torn write or a
// damaged disk leaves it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace test_support {

// Node layout of an LMDB leaf page: the data size (two 16-bit halves), the
// node flags, the key size, then the key and the data (or, for a large
// record, the number of its first overflow page).
constexpr std::size_t LMDB_NODE_HEADER = 8;
constexpr std::uint16_t LMDB_F_BIGDATA = 0x01;

template <typename T>
T lmdb_value_at(const std::string& bytes, std::size_t at) {
  T v;
  std::memcpy(&v, bytes.data() + at, sizeof(v));
  return v;
}

// Every node of the file (live or an older copy on a free page) whose key is
// `key` and whose record is `value`, kept inline or on overflow pages.
inline std::vector<std::size_t> lmdb_record_nodes(const std::string& bytes, std::uint64_t page_size,
                                                  const std::string& key, const std::string& value) {
  std::vector<std::size_t> nodes;
  const auto node_matches = [&](std::size_t node, std::uint16_t flags) {
    return lmdb_value_at<std::uint16_t>(bytes, node + 6) == key.size() &&
           lmdb_value_at<std::uint16_t>(bytes, node + 4) == flags &&
           (lmdb_value_at<std::uint16_t>(bytes, node) |
            std::uint32_t{lmdb_value_at<std::uint16_t>(bytes, node + 2)} << 16) == value.size();
  };
  for (std::size_t at = bytes.find(key + value); at != std::string::npos; at = bytes.find(key + value, at + 1))
    if (at >= LMDB_NODE_HEADER && node_matches(at - LMDB_NODE_HEADER, 0)) nodes.push_back(at - LMDB_NODE_HEADER);
  for (std::size_t at = bytes.find(value); at != std::string::npos; at = bytes.find(value, at + 1)) {
    if (at % page_size != 16) continue;
    const std::uint64_t first_page = at / page_size;
    const std::string reference = key + std::string(reinterpret_cast<const char*>(&first_page), sizeof(first_page));
    for (std::size_t n = bytes.find(reference); n != std::string::npos; n = bytes.find(reference, n + 1))
      if (n >= LMDB_NODE_HEADER && node_matches(n - LMDB_NODE_HEADER, LMDB_F_BIGDATA))
        nodes.push_back(n - LMDB_NODE_HEADER);
  }
  return nodes;
}

// The record size of the node at `node` set to `size`.
inline void set_lmdb_record_size(std::string& bytes, std::size_t node, std::uint32_t size) {
  const std::uint16_t low = static_cast<std::uint16_t>(size & 0xffff);
  const std::uint16_t high = static_cast<std::uint16_t>(size >> 16);
  std::memcpy(&bytes[node], &low, sizeof(low));
  std::memcpy(&bytes[node + 2], &high, sizeof(high));
}

}  // namespace test_support
