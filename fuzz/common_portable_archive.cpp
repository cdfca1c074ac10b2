// Reads arbitrary bytes as a portable binary archive holding a record of every
// kind of value the format stores. Whatever it decodes must encode and decode
// again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <boost/serialization/string.hpp>

#include "common/portable_binary_iarchive.h"
#include "common/portable_binary_oarchive.h"

namespace
{
  // A record holds two of these, so a single archive also has to cope with a class type it has
  // already met.
  struct inner
  {
    std::uint16_t port = 0;
    std::string host;
    bool operator==(const inner &o) const { return port == o.port && host == o.host; }
    template <class Archive>
    void serialize(Archive &a, const unsigned int)
    {
      a &port &host;
    }
  };

  struct record
  {
    // Each field has a default, so a record that is only partly read still has defined values.
    std::int64_t s64 = 0;
    std::uint64_t u64 = 0;
    std::int32_t s32 = 0;
    std::uint32_t u32 = 0;
    std::int16_t s16 = 0;
    bool flag = false;
    unsigned char byte = 0;
    std::string text;
    inner first;
    inner second;
    bool operator==(const record &o) const
    {
      return s64 == o.s64 && u64 == o.u64 && s32 == o.s32 && u32 == o.u32 && s16 == o.s16 &&
             flag == o.flag && byte == o.byte && text == o.text && first == o.first && second == o.second;
    }
    template <class Archive>
    void serialize(Archive &a, const unsigned int)
    {
      // The same chain serves reading and writing, and its order is the order of the values in the
      // bytes. A field added here must also join operator==, or its loss would go unnoticed.
      a &s64 &u64 &s32 &u32 &s16 &flag &byte &text &first &second;
    }
  };

  bool decode(const std::string &bytes, unsigned flags, record &out)
  {
    try
    {
      std::istringstream is(bytes);
      // Built inside the try, so an exception from the constructor counts as a refusal just like
      // one from reading the record. After a refusal, out may be partly filled.
      boost::archive::portable_binary_iarchive ia(is, flags);
      ia >> out;
      return true;
    }
    catch (const std::exception &)
    {
      return false;
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
  // data[0] below needs at least one byte.
  if (size == 0)
    return 0;
  // The first byte chooses whether the archive starts with the full header.
  const unsigned flags = (data[0] & 1) ? boost::archive::no_header : 0;
  const std::string bytes(reinterpret_cast<const char *>(data) + 1, size - 1);

  record decoded;
  if (!decode(bytes, flags, decoded))
    return 0;

  // decode is given flags without the order, so both forms have to read back with no hint from the
  // caller.
  for (unsigned order : {unsigned(boost::archive::endian_little), unsigned(boost::archive::endian_big)})
  {
    std::ostringstream os;
    {
      // The inner scope destroys the archive before os.str() is taken, so anything it still writes
      // on closing is in the bytes.
      boost::archive::portable_binary_oarchive oa(os, flags | order);
      oa << decoded;
    }
    // A fresh record, so a value that was not read back cannot be hidden by an older one.
    record again;
    if (!decode(os.str(), flags, again) || !(again == decoded))
      std::abort();
  }
  return 0;
}
