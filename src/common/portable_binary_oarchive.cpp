#include "common/portable_binary_oarchive.h"

#include <algorithm>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_oprimitive.ipp>

namespace boost
{
  namespace archive
  {
    portable_binary_oarchive_exception::portable_binary_oarchive_exception(exception_code c)
      : archive_exception(archive_exception::other_exception), m_exception_code(c)
    {
    }

    portable_binary_oarchive_exception::~portable_binary_oarchive_exception() noexcept = default;

    const char *portable_binary_oarchive_exception::what() const noexcept
    {
      if (m_exception_code == invalid_flags)
        return "cannot be both big and little endian";
      return archive_exception::what();
    }

    portable_binary_oarchive::portable_binary_oarchive(std::ostream &os, unsigned int flags)
      : primitive_base_t(*os.rdbuf(), 0 != (flags & no_codecvt)), archive_base_t(flags)
    {
      init(flags);
    }

    portable_binary_oarchive::portable_binary_oarchive(
      std::basic_streambuf<std::ostream::char_type, std::ostream::traits_type> &sb, unsigned int flags)
      : primitive_base_t(sb, 0 != (flags & no_codecvt)), archive_base_t(flags)
    {
      init(flags);
    }

    void portable_binary_oarchive::init(unsigned int flags)
    {
      using portable_binary_detail::BYTE_ORDER_FLAGS;
      if ((flags & BYTE_ORDER_FLAGS) == BYTE_ORDER_FLAGS)
        serialization::throw_exception(portable_binary_oarchive_exception());
      byte_order_flags = flags & BYTE_ORDER_FLAGS;
      if (0 == (flags & no_header))
      {
        save(std::string(BOOST_ARCHIVE_SIGNATURE()));
        save_impl(0);  // the library version: always 0
      }
      save(static_cast<unsigned char>(byte_order_flags >> 8));
    }

    void portable_binary_oarchive::save_impl(std::intmax_t l)
    {
      if (l == 0)
      {
        save(static_cast<unsigned char>(0));
        return;
      }
      const bool negative = l < 0;
      // Unsigned negation also gives 2^63 for the least 64-bit value.
      const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(l) : static_cast<std::uint64_t>(l);
      unsigned int n = 1;
      for (std::uint64_t rest = magnitude >> 8; rest != 0; rest >>= 8)
        ++n;

      unsigned char bytes[8];
      for (unsigned int i = 0; i < n; ++i)
        bytes[i] = static_cast<unsigned char>(magnitude >> (8 * i));
      if (byte_order_flags & endian_big)
        std::reverse(bytes, bytes + n);
      save(static_cast<signed char>(negative ? -static_cast<int>(n) : static_cast<int>(n)));
      save_binary(bytes, n);
    }

    void portable_binary_oarchive::save(const std::string &t)
    {
      save(t.size());
      save_binary(t.data(), t.size());
    }

    void portable_binary_oarchive::save(const serialization::collection_size_type &t)
    {
      save(static_cast<std::size_t>(t));
    }

    void portable_binary_oarchive::save(const serialization::item_version_type &t)
    {
      save(static_cast<unsigned int>(t));
    }

    void portable_binary_oarchive::save(const version_type &t)
    {
      save(static_cast<std::uint32_t>(t));
    }

    void portable_binary_oarchive::save(const object_id_type &t)
    {
      save(static_cast<std::uint32_t>(t));
    }

    void portable_binary_oarchive::save(const object_reference_type &t)
    {
      save(static_cast<std::uint32_t>(t));
    }

    void portable_binary_oarchive::save(const class_id_type &t)
    {
      save(static_cast<std::int16_t>(t));
    }

    void portable_binary_oarchive::save(const class_id_reference_type &t)
    {
      save(static_cast<std::int16_t>(t));
    }

    void portable_binary_oarchive::save(const tracking_type &t)
    {
      save_impl(t.t ? 1 : 0);
    }

    void portable_binary_oarchive::save_override(const class_name_type &t)
    {
      save(std::string(static_cast<const char *>(t)));
    }

    template class basic_binary_oprimitive<portable_binary_oarchive, std::ostream::char_type,
                                           std::ostream::traits_type>;
    namespace detail
    {
      template class archive_serializer_map<portable_binary_oarchive>;
    }
  }
}
