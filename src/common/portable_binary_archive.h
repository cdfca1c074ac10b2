// What the portable binary reader and writer share: their byte-order flags and
// the integer encoding's size byte.
//
// Every integer is stored as one size byte S (a signed 8-bit number) and then
// the |S| low bytes of its 64-bit magnitude; S < 0 means the value is negative,
// S = 0 means the value is 0 and no bytes follow. The bytes run least
// significant first in a little-endian archive and most significant first in a
// big-endian one. Files therefore do not depend on the width or byte order of
// the machine that wrote them (the peer-list state file travels between nodes).
#pragma once

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/basic_archive.hpp>

namespace boost
{
  namespace archive
  {
    // Byte-order flags of this archive, beside Boost's no_header (1) and
    // no_codecvt (2). The archive's header carries them shifted right by 8.
    enum portable_binary_archive_flags : unsigned int
    {
      endian_big = 0x4000,
      endian_little = 0x8000,
    };

    namespace portable_binary_detail
    {
      // Bits of a flags value that name a byte order.
      constexpr unsigned int BYTE_ORDER_FLAGS = endian_big | endian_little;
    }
  }
}
