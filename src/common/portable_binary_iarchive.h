// The reader of the portable binary archive (see portable_binary_archive.h for
// the encoding): Boost.Serialization's loading operators over a stream whose
// integers are stored in as few bytes as their values need.
//
// Everything read is untrusted: a size byte wider than the target, a length
// longer than the bytes that follow or a class name over 127 characters ends
// the load with an exception, never with an oversized allocation.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <type_traits>

#include <boost/archive/basic_binary_iprimitive.hpp>
#include <boost/archive/detail/common_iarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/item_version_type.hpp>

#include "common/portable_binary_archive.h"

namespace boost
{
  namespace archive
  {
    class portable_binary_iarchive_exception : public archive_exception
    {
    public:
      enum exception_code
      {
        incompatible_integer_size
      } m_exception_code;

      explicit portable_binary_iarchive_exception(exception_code c = incompatible_integer_size);
      ~portable_binary_iarchive_exception() noexcept override;
      const char *what() const noexcept override;
    };

    class portable_binary_iarchive
      : public basic_binary_iprimitive<portable_binary_iarchive, std::istream::char_type, std::istream::traits_type>,
        public detail::common_iarchive<portable_binary_iarchive>
    {
      using primitive_base_t =
        basic_binary_iprimitive<portable_binary_iarchive, std::istream::char_type, std::istream::traits_type>;
      using archive_base_t = detail::common_iarchive<portable_binary_iarchive>;
      friend archive_base_t;
      friend primitive_base_t;
      friend class detail::interface_iarchive<portable_binary_iarchive>;
      friend class load_access;

    public:
      explicit portable_binary_iarchive(std::istream &is, unsigned int flags = 0);
      portable_binary_iarchive(std::basic_streambuf<std::istream::char_type, std::istream::traits_type> &sb,
                               unsigned int flags = 0);

    private:
      unsigned int byte_order_flags = 0;

      void init(unsigned int flags);
      // Reads one integer whose magnitude may take at most max_size bytes.
      void load_impl(std::intmax_t &l, unsigned int max_size);

      template <class T>
      void load(T &t)
      {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                      "the portable archive stores integers only");
        std::intmax_t l;
        load_impl(l, sizeof(T));
        t = static_cast<T>(l);
      }
      void load(bool &t);
      void load(char &t) { primitive_base_t::load(t); }
      void load(signed char &t) { primitive_base_t::load(t); }
      void load(unsigned char &t) { primitive_base_t::load(t); }
      void load(std::string &t);
      void load(serialization::collection_size_type &t);
      void load(serialization::item_version_type &t);
      void load(version_type &t);
      void load(object_id_type &t);
      void load(object_reference_type &t);
      void load(class_id_type &t);
      void load(class_id_reference_type &t);
      void load(tracking_type &t);

      template <class T>
      void load_override(T &t)
      {
        archive_base_t::load_override(t);
      }
      void load_override(class_name_type &t);
      // The optional class id is not stored.
      void load_override(class_id_optional_type &) {}
    };
  }
}

BOOST_SERIALIZATION_REGISTER_ARCHIVE(boost::archive::portable_binary_iarchive)
