#include "common/portable_binary_iarchive.h"

#include <algorithm>
#include <cstring>

#include <boost/archive/impl/archive_serializer_map.ipp>
#include <boost/archive/impl/basic_binary_iprimitive.ipp>

namespace boost
{
  namespace archive
  {
    namespace
    {
      // Strings are read in pieces of this size, so a corrupt length can make
      // the reader allocate at most one piece beyond the bytes really present.
      constexpr std::size_t STRING_READ_CHUNK = 64 * 1024;

      // Boost's fixed buffer for a class name holds 128 characters with the
      // terminating zero.
      constexpr std::size_t MAX_CLASS_NAME_LENGTH = 127;
    }

    portable_binary_iarchive_exception::portable_binary_iarchive_exception(exception_code c)
      : archive_exception(archive_exception::other_exception), m_exception_code(c)
    {
    }

    portable_binary_iarchive_exception::~portable_binary_iarchive_exception() noexcept = default;

    const char *portable_binary_iarchive_exception::what() const noexcept
    {
      if (m_exception_code == incompatible_integer_size)
        return "integer cannot be represented";
      return archive_exception::what();
    }

    portable_binary_iarchive::portable_binary_iarchive(std::istream &is, unsigned int flags)
      : primitive_base_t(*is.rdbuf(), 0 != (flags & no_codecvt)), archive_base_t(flags)
    {
      init(flags);
    }

    portable_binary_iarchive::portable_binary_iarchive(
      std::basic_streambuf<std::istream::char_type, std::istream::traits_type> &sb, unsigned int flags)
      : primitive_base_t(sb, 0 != (flags & no_codecvt)), archive_base_t(flags)
    {
      init(flags);
    }

    void portable_binary_iarchive::init(unsigned int flags)
    {
      if (0 == (flags & no_header))
      {
        std::string signature;
        load(signature);
        if (signature != BOOST_ARCHIVE_SIGNATURE())
          serialization::throw_exception(archive_exception(archive_exception::invalid_signature));
        std::intmax_t library_version;
        load_impl(library_version, 2);
      }
      unsigned char byte_order;
      load(byte_order);
      byte_order_flags = static_cast<unsigned int>(byte_order) << 8;
    }

    void portable_binary_iarchive::load_impl(std::intmax_t &l, unsigned int max_size)
    {
      signed char size;
      load(size);
      if (size == 0)
      {
        l = 0;
        return;
      }
      // -128 has no positive counterpart in a byte: its byte count cannot be
      // read, as if the stream had ended.
      if (size == -128)
        serialization::throw_exception(archive_exception(archive_exception::input_stream_error));
      const bool negative = size < 0;
      const unsigned int n = static_cast<unsigned int>(negative ? -size : size);
      if (n > max_size)
        serialization::throw_exception(portable_binary_iarchive_exception());

      unsigned char bytes[8];
      load_binary(bytes, n);
      if (byte_order_flags & endian_big)
        std::reverse(bytes, bytes + n);
      std::uint64_t magnitude = 0;
      for (unsigned int i = 0; i < n; ++i)
        magnitude |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
      if (negative)
        magnitude = 0 - magnitude;
      l = static_cast<std::intmax_t>(magnitude);
    }

    void portable_binary_iarchive::load(bool &t)
    {
      std::intmax_t l;
      load_impl(l, sizeof(bool));
      t = l != 0;
    }

    void portable_binary_iarchive::load(std::string &t)
    {
      std::size_t length;
      load(length);
      // The length comes from the file: grow the string only as its bytes
      // arrive, so a bad length ends in an input-stream error when the bytes
      // run out instead of one huge allocation up front.
      t.clear();
      while (t.size() < length)
      {
        const std::size_t done = t.size();
        const std::size_t piece = std::min(length - done, STRING_READ_CHUNK);
        t.resize(done + piece);
        load_binary(&t[done], piece);
      }
    }

    void portable_binary_iarchive::load(serialization::collection_size_type &t)
    {
      std::size_t l;
      load(l);
      t = serialization::collection_size_type(l);
    }

    void portable_binary_iarchive::load(serialization::item_version_type &t)
    {
      unsigned int l;
      load(l);
      t = serialization::item_version_type(l);
    }

    void portable_binary_iarchive::load(version_type &t)
    {
      std::uint32_t l;
      load(l);
      t = version_type(l);
    }

    void portable_binary_iarchive::load(object_id_type &t)
    {
      std::uint32_t l;
      load(l);
      t = object_id_type(static_cast<unsigned int>(l));
    }

    void portable_binary_iarchive::load(object_reference_type &t)
    {
      std::uint32_t l;
      load(l);
      t = object_reference_type(object_id_type(static_cast<unsigned int>(l)));
    }

    void portable_binary_iarchive::load(class_id_type &t)
    {
      std::int16_t l;
      load(l);
      t = class_id_type(static_cast<int>(l));
    }

    void portable_binary_iarchive::load(class_id_reference_type &t)
    {
      std::int16_t l;
      load(l);
      t = class_id_reference_type(class_id_type(static_cast<int>(l)));
    }

    void portable_binary_iarchive::load(tracking_type &t)
    {
      std::intmax_t l;
      load_impl(l, 1);
      t = tracking_type(l != 0);
    }

    void portable_binary_iarchive::load_override(class_name_type &t)
    {
      std::string name;
      name.reserve(MAX_CLASS_NAME_LENGTH + 1);
      load(name);
      if (name.size() > MAX_CLASS_NAME_LENGTH)
        serialization::throw_exception(archive_exception(archive_exception::invalid_class_name));
      std::memcpy(t.t, name.data(), name.size());
      t.t[name.size()] = '\0';
    }

    template class basic_binary_iprimitive<portable_binary_iarchive, std::istream::char_type,
                                           std::istream::traits_type>;
    namespace detail
    {
      template class archive_serializer_map<portable_binary_iarchive>;
    }
  }
}
