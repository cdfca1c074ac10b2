// The writer of the portable binary archive (see portable_binary_archive.h for
// the encoding): Boost.Serialization's saving operators onto a stream whose
// integers take as few bytes as their values need. The node always writes the
// little-endian order.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <type_traits>

#include <boost/archive/basic_binary_oprimitive.hpp>
#include <boost/archive/detail/common_oarchive.hpp>
#include <boost/archive/detail/register_archive.hpp>
#include <boost/serialization/item_version_type.hpp>

#include "common/portable_binary_archive.h"

namespace boost
{
  namespace archive
  {
    class portable_binary_oarchive_exception : public archive_exception
    {
    public:
      enum exception_code
      {
        invalid_flags
      } m_exception_code;

      explicit portable_binary_oarchive_exception(exception_code c = invalid_flags);
      ~portable_binary_oarchive_exception() noexcept override;
      const char *what() const noexcept override;
    };

    class portable_binary_oarchive
      : public basic_binary_oprimitive<portable_binary_oarchive, std::ostream::char_type, std::ostream::traits_type>,
        public detail::common_oarchive<portable_binary_oarchive>
    {
      using primitive_base_t =
        basic_binary_oprimitive<portable_binary_oarchive, std::ostream::char_type, std::ostream::traits_type>;
      using archive_base_t = detail::common_oarchive<portable_binary_oarchive>;
      friend archive_base_t;
      friend primitive_base_t;
      friend class detail::interface_oarchive<portable_binary_oarchive>;
      friend class save_access;

    public:
      explicit portable_binary_oarchive(std::ostream &os, unsigned int flags = endian_little);
      portable_binary_oarchive(std::basic_streambuf<std::ostream::char_type, std::ostream::traits_type> &sb,
                               unsigned int flags = endian_little);

    private:
      unsigned int byte_order_flags = 0;

      void init(unsigned int flags);
      // Writes one integer in the fewest bytes that hold its magnitude.
      void save_impl(std::intmax_t l);

      template <class T>
      void save(const T &t)
      {
        static_assert(std::is_integral<T>::value || std::is_enum<T>::value,
                      "the portable archive stores integers only");
        save_impl(static_cast<std::intmax_t>(t));
      }
      void save(const char &t) { primitive_base_t::save(t); }
      void save(const signed char &t) { primitive_base_t::save(t); }
      void save(const unsigned char &t) { primitive_base_t::save(t); }
      void save(const std::string &t);
      void save(const serialization::collection_size_type &t);
      void save(const serialization::item_version_type &t);
      void save(const version_type &t);
      void save(const object_id_type &t);
      void save(const object_reference_type &t);
      void save(const class_id_type &t);
      void save(const class_id_reference_type &t);
      void save(const tracking_type &t);

      template <class T>
      void save_override(T &t)
      {
        archive_base_t::save_override(t);
      }
      void save_override(const class_name_type &t);
      // The optional class id is not stored.
      void save_override(const class_id_optional_type &) {}
    };
  }
}

BOOST_SERIALIZATION_REGISTER_ARCHIVE(boost::archive::portable_binary_oarchive)
