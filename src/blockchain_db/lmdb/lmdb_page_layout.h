// LMDB's page layout on a 64-bit host (the only kind this node runs on), as
// far as the store reads it itself: every page starts with a 16-byte header
// holding the page's number, at byte 10 its kind and, on the first page of a
// run of overflow pages, at byte 12 the run's page count. A large record lies
// right after that first page's header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nodara {
namespace lmdb_page {

constexpr std::size_t HEADER_SIZE = 16;
constexpr std::size_t NUMBER_AT = 0;
constexpr std::size_t FLAGS_AT = 10;
constexpr std::size_t OVERFLOW_PAGES_AT = 12;

// Page kinds.
constexpr std::uint16_t P_BRANCH = 0x01;
constexpr std::uint16_t P_LEAF = 0x02;
constexpr std::uint16_t P_OVERFLOW = 0x04;
constexpr std::uint16_t P_META = 0x08;
constexpr std::uint16_t P_LEAF2 = 0x20;
constexpr std::uint16_t P_SUBP = 0x40;

}  // namespace lmdb_page
}  // namespace nodara
