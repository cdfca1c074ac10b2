/*
 * Checks the byte format of the portable binary archives in both directions. Small helpers write
 * or read one value without the archive header, so the tests can compare output with hand-written
 * bytes and feed the reader chosen input. A writer is destroyed before its stream is examined, and
 * a reader learns the byte order from the stream itself. Later tests add the full header, refused
 * and cut-off input, a failing output stream, linked structures and random integers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/map.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "common/portable_binary_iarchive.h"
#include "common/portable_binary_oarchive.h"

namespace
{
  using bytes = std::vector<std::uint8_t>;
  using boost::archive::archive_exception;
  using boost::archive::portable_binary_iarchive;
  using boost::archive::portable_binary_oarchive;

  // Leaves out signature and version, but not the flags byte: a bare stream still starts with
  // LITTLE or BIG.
  constexpr unsigned BARE = boost::archive::no_header;
  constexpr std::uint8_t LITTLE = 0x80;
  constexpr std::uint8_t BIG = 0x40;

  std::string to_string(const bytes &b) { return std::string(b.begin(), b.end()); }
  bytes to_bytes(const std::string &s) { return bytes(s.begin(), s.end()); }

  // Everything the writer produces for one value, header left out.
  template <class T>
  bytes write_bare(const T &value, unsigned order = boost::archive::endian_little)
  {
    std::ostringstream os;
    {
      // The inner scope ends the archive before os is read, so the bytes are taken from a finished
      // archive.
      portable_binary_oarchive oa(os, BARE | order);
      oa << value;
    }
    return to_bytes(os.str());
  }

  // Takes no byte order, because the reader finds it in the first byte of b. Exceptions from the
  // constructor or the extraction reach the caller, which the failure tests rely on.
  template <class T>
  T read_bare(const bytes &b)
  {
    std::istringstream is(to_string(b));
    portable_binary_iarchive ia(is, BARE);
    T value{};
    ia >> value;
    return value;
  }

  bytes with_flags(std::uint8_t flags, bytes value)
  {
    value.insert(value.begin(), flags);
    return value;
  }

  template <class T>
  struct encoding_case
  {
    T value;
    bytes encoded;  // after the flags byte
  };

  // The reader gets the table's bytes, not the writer's output, so the same mistake on both sides
  // cannot cancel out.
  template <class T>
  void check_encodings(const std::vector<encoding_case<T>> &cases)
  {
    for (const auto &c : cases)
    {
      const bytes expected = with_flags(LITTLE, c.encoded);
      // The unary plus promotes one-byte types to int, so a failure prints a number and not a raw
      // character.
      EXPECT_EQ(write_bare(c.value), expected) << "writing " << +c.value;
      EXPECT_EQ(read_bare<T>(expected), c.value) << "reading " << +c.value;
    }
  }

  // A peer-list-like record: class bookkeeping, strings, containers, and two
  // pointers to one object (an object id, then an object reference).
  struct peer
  {
    std::uint64_t id = 0;
    std::string host;
    std::uint16_t port = 0;
    std::int64_t last_seen = 0;
    bool operator==(const peer &o) const
    {
      return id == o.id && host == o.host && port == o.port && last_seen == o.last_seen;
    }
    template <class Archive>
    void serialize(Archive &a, const unsigned int)
    {
      // The same line saves and loads, so the field order here is the stored order.
      a &id &host &port &last_seen;
    }
  };

  struct peer_list
  {
    std::vector<peer> peers;
    std::map<std::string, std::int32_t> scores;
    // Loading allocates the object behind this pointer and the struct has no destructor to free
    // it, so whoever loads a peer_list must delete it, once, since same_anchor points to the same
    // object.
    peer *anchor = nullptr;
    peer *same_anchor = nullptr;
    template <class Archive>
    void serialize(Archive &a, const unsigned int)
    {
      a &peers &scores &anchor &same_anchor;
    }
  };

  // Accepts only its first few bytes, like a full disk.
  class short_buffer : public std::streambuf
  {
  public:
    explicit short_buffer(std::size_t capacity) : m_storage(capacity)
    {
      // The put area is the whole storage and overflow() is not overridden. The base version
      // reports failure, so writing one byte more than the capacity fails.
      setp(m_storage.data(), m_storage.data() + m_storage.size());
    }

  private:
    std::vector<char> m_storage;
  };

  // Returns no_exception when f finishes normally. Exceptions of other types pass through and fail
  // the calling test.
  template <class F>
  archive_exception::exception_code archive_error_of(F &&f)
  {
    try
    {
      f();
    }
    catch (const archive_exception &e)
    {
      return e.code;
    }
    return archive_exception::no_exception;
  }
}

TEST(PortableBinaryArchive, IntegerEncodings)
{
  // An integer is a signed size byte followed by that many magnitude bytes, lowest first here. A
  // negative size marks a negative value: -256 has the magnitude 0x0100, two bytes, so it is FE
  // (-2), 00, 01. Zero has no magnitude bytes, just the size 0.
  check_encodings<std::int64_t>({
    {0, {0x00}},
    {1, {0x01, 0x01}},
    {255, {0x01, 0xFF}},
    {256, {0x02, 0x00, 0x01}},
    {-1, {0xFF, 0x01}},
    {-256, {0xFE, 0x00, 0x01}},
    {std::numeric_limits<std::int64_t>::max(), {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
    {std::numeric_limits<std::int64_t>::min(), {0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
  });
  // Unsigned 64-bit values share the signed encoding: 2^64 - 1 is stored exactly like -1, and 2^63
  // like the smallest int64.
  check_encodings<std::uint64_t>({
    {std::uint64_t(1) << 63, {0xF8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
    {std::numeric_limits<std::uint64_t>::max(), {0xFF, 0x01}},
    {0x0102030405ull, {0x05, 0x05, 0x04, 0x03, 0x02, 0x01}},
  });
  // Narrower unsigned types keep their sign: the largest uint32 is a positive four-byte magnitude,
  // not -1.
  check_encodings<std::uint32_t>({{4294967295u, {0x04, 0xFF, 0xFF, 0xFF, 0xFF}}, {65536, {0x03, 0x00, 0x00, 0x01}}});
  check_encodings<std::int16_t>({{-32768, {0xFE, 0x00, 0x80}}, {300, {0x02, 0x2C, 0x01}}});
  check_encodings<bool>({{false, {0x00}}, {true, {0x01, 0x01}}});
  // One-byte characters are stored raw, without a size byte.
  check_encodings<unsigned char>({{0, {0x00}}, {0xAB, {0xAB}}});
  check_encodings<char>({{'x', {'x'}}});
}

TEST(PortableBinaryArchive, ByteOrderComesFromTheFlagsByte)
{
  // Big endian reverses the magnitude bytes, while the size byte stays in front: 256 is 02, 01,
  // 00.
  EXPECT_EQ(write_bare<std::int64_t>(256, boost::archive::endian_big), (bytes{BIG, 0x02, 0x01, 0x00}));
  EXPECT_EQ(write_bare<std::int64_t>(-258, boost::archive::endian_big), (bytes{BIG, 0xFE, 0x01, 0x02}));
  struct Case { std::uint8_t flags; std::int64_t expected; };
  // The same bytes 02 01 00 mean 256 when bit 0x40 is set and 1 when it is not. With both bits set
  // big endian wins, and with neither the bytes are read as little endian.
  const Case cases[] = {{0x40, 256}, {0xC0, 256}, {0x80, 1}, {0x00, 1}};
  for (const Case &c : cases)
    EXPECT_EQ(read_bare<std::int64_t>({c.flags, 0x02, 0x01, 0x00}), c.expected) << "flags " << +c.flags;
}

TEST(PortableBinaryArchive, HeaderIsSignatureVersionAndFlags)
{
  const std::string signature = "serialization::archive";
  ASSERT_EQ(signature, boost::archive::BOOST_ARCHIVE_SIGNATURE());
  // The signature is stored as a string: its length 22 as an integer (size 1, value 0x16), then
  // the characters.
  bytes expected = {0x01, static_cast<std::uint8_t>(signature.size())};
  expected.insert(expected.end(), signature.begin(), signature.end());
  expected.push_back(0x00);
  expected.push_back(LITTLE);

  std::ostringstream os;
  {
    portable_binary_oarchive oa(os);
    std::int32_t seven = 7;
    oa << seven;
  }
  bytes with_value = expected;
  with_value.insert(with_value.end(), {0x01, 0x07});
  EXPECT_EQ(to_bytes(os.str()), with_value);

  std::istringstream is(os.str());
  portable_binary_iarchive ia(is);
  std::int32_t seven = 0;
  ia >> seven;
  EXPECT_EQ(seven, 7);

  bytes wrong = expected;
  // Index 2 is the first signature character, after the two length bytes. Changing its case leaves
  // the length right, so the refusal must come from comparing the text.
  wrong[2] = 'S';
  // The lambda extracts nothing, so the constructor itself must check the header.
  EXPECT_EQ(archive_error_of([&] {
              std::istringstream bad(to_string(wrong));
              portable_binary_iarchive reader(bad);
            }),
            archive_exception::invalid_signature);
}

TEST(PortableBinaryArchive, IntegerWiderThanItsTargetIsRefused)
{
  EXPECT_EQ(read_bare<std::uint32_t>({LITTLE, 0x04, 0x01, 0x02, 0x03, 0x04}), 0x04030201u);
  try
  {
    read_bare<std::uint32_t>({LITTLE, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05});
    FAIL() << "a 5-byte integer was read into 32 bits";
  }
  catch (const boost::archive::portable_binary_iarchive_exception &e)
  {
    EXPECT_STREQ(e.what(), "integer cannot be represented");
  }
  EXPECT_THROW(read_bare<bool>({LITTLE, 0x02, 0x01, 0x00}), boost::archive::portable_binary_iarchive_exception);
  // 0xFD is -3, so three magnitude bytes follow. Their value is just 1, which would fit in 16
  // bits: the limit is on the byte count, not on the value. The bool case above works the same
  // way.
  EXPECT_THROW(read_bare<std::int16_t>({LITTLE, 0xFD, 0x01, 0x00, 0x00}),
               boost::archive::portable_binary_iarchive_exception);
}

TEST(PortableBinaryArchive, TruncatedInputIsAStreamError)
{
  // Eight zero bytes follow the size byte in the last input, enough for a 64-bit magnitude, so
  // that failure hangs on the size byte.
  const std::vector<bytes> truncated = {
    {},                                // no flags byte
    {LITTLE},                          // no size byte
    {LITTLE, 0x02, 0x01},              // magnitude cut short
    {LITTLE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0},  // size byte -128: its byte count cannot be read
  };
  for (const bytes &b : truncated)
    EXPECT_EQ(archive_error_of([&] { read_bare<std::int64_t>(b); }), archive_exception::input_stream_error)
      << "input of " << b.size() << " bytes";

  EXPECT_EQ(archive_error_of([&] { read_bare<std::string>({LITTLE, 0x01, 0x05, 'a', 'b'}); }),
            archive_exception::input_stream_error);
}

TEST(PortableBinaryArchive, StringLengthBeyondTheBytesLeftAllocatesNothingLarge)
{
  // A length of 2^40 and of 2^64 - 2 (stored as -2) followed by three bytes:
  // the reader must fail on the missing bytes, not reserve terabytes first.
  const std::vector<bytes> lies = {
    {LITTLE, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 'a', 'b', 'c'},
    {LITTLE, 0xFF, 0x02, 'a', 'b', 'c'},
  };
  for (const bytes &b : lies)
  {
    // The separate handlers tell a proper stream error from an attempt to allocate the claimed
    // length, which would show up as bad_alloc or length_error.
    try
    {
      read_bare<std::string>(b);
      ADD_FAILURE() << "a string longer than its input was read";
    }
    catch (const archive_exception &e)
    {
      EXPECT_EQ(e.code, archive_exception::input_stream_error);
    }
    catch (const std::bad_alloc &)
    {
      ADD_FAILURE() << "the reader tried to allocate the length it was told";
    }
    catch (const std::length_error &)
    {
      ADD_FAILURE() << "the reader tried to allocate the length it was told";
    }
  }

  // A long string that is really there still reads back whole.
  const std::string big(200000, 'k');
  EXPECT_EQ(read_bare<std::string>(write_bare(big)), big);
  EXPECT_EQ(write_bare(std::string("ab")), (bytes{LITTLE, 0x01, 0x02, 'a', 'b'}));
}

TEST(PortableBinaryArchive, ClassNamesLongerThan127AreRefused)
{
  for (std::size_t length : {std::size_t(127), std::size_t(128)})
  {
    const std::string name(length, 'n');
    std::ostringstream os;
    {
      portable_binary_oarchive oa(os, BARE | boost::archive::endian_little);
      boost::archive::class_name_type out(name.c_str());
      // Nothing catches an exception here, so the writer must accept the 128-character name too;
      // the refusal is the reader's.
      oa << out;
    }
    std::istringstream is(os.str());
    portable_binary_iarchive ia(is, BARE);
    // Room for 127 characters and the terminating zero, the longest name the reader accepts.
    char buffer[128];
    boost::archive::class_name_type in(buffer);
    if (length <= 127)
    {
      ia >> in;
      EXPECT_EQ(std::string(buffer), name);
    }
    else
    {
      EXPECT_EQ(archive_error_of([&] { ia >> in; }), archive_exception::invalid_class_name);
    }
  }
}

TEST(PortableBinaryArchive, WriterFailures)
{
  try
  {
    std::ostringstream os;
    portable_binary_oarchive oa(os, boost::archive::endian_big | boost::archive::endian_little);
    FAIL() << "both byte orders were accepted";
  }
  catch (const boost::archive::portable_binary_oarchive_exception &e)
  {
    EXPECT_STREQ(e.what(), "cannot be both big and little endian");
  }

  // Four bytes cannot hold even the header, so the constructor already fails.
  short_buffer full(4);
  EXPECT_EQ(archive_error_of([&] { portable_binary_oarchive oa(full); }), archive_exception::output_stream_error);
}

TEST(PortableBinaryArchive, StructuresRoundTripThroughBoostSerialization)
{
  peer_list out;
  // The second peer gathers edge values: the largest id, which is stored as -1, an empty host,
  // port 0 and a negative time.
  out.peers = {{1, "198.51.100.7", 18080, 1700000000}, {std::uint64_t(-1), "", 0, -5}};
  out.scores = {{"a", -3}, {"b", 1 << 30}};
  peer shared{42, "anchor.example", 1, 2};
  out.anchor = &shared;
  out.same_anchor = &shared;

  for (unsigned order : {unsigned(boost::archive::endian_little), unsigned(boost::archive::endian_big)})
  {
    std::ostringstream os;
    {
      portable_binary_oarchive oa(os, order);
      oa << out;
    }
    peer_list in;
    {
      std::istringstream is(os.str());
      portable_binary_iarchive ia(is);
      ia >> in;
    }
    EXPECT_EQ(in.peers, out.peers);
    EXPECT_EQ(in.scores, out.scores);
    // Asserted, not just expected, because the next check dereferences the pointer.
    ASSERT_NE(in.anchor, nullptr);
    EXPECT_EQ(*in.anchor, shared);
    EXPECT_EQ(in.same_anchor, in.anchor) << "the second pointer must come back as a reference";
    delete in.anchor;
  }
}

TEST(PortableBinaryArchive, RandomIntegersRoundTrip)
{
  std::uint64_t seed = std::random_device{}();
  if (const char *replay = std::getenv("KAVREL_TEST_SEED"))
    seed = std::strtoull(replay, nullptr, 10);
  // Printed before the loop, so the seed is known even if a round crashes; setting the variable to
  // it replays the run.
  std::cout << "KAVREL_TEST_SEED=" << seed << std::endl;
  std::mt19937_64 rng(seed);

  for (int i = 0; i < 2000; ++i)
  {
    // Spread the values over every byte count.
    const std::uint64_t raw = rng() >> (rng() % 64);
    // Bit 0 of i picks the byte order and bit 1 the sign of s64, so four rounds in a row cover
    // each combination.
    const unsigned order = (i & 1) ? boost::archive::endian_big : boost::archive::endian_little;
    std::ostringstream os;
    {
      portable_binary_oarchive oa(os, BARE | order);
      const std::int64_t s64 = static_cast<std::int64_t>(raw) * ((i & 2) ? -1 : 1);
      const std::uint64_t u64 = raw;
      // The casts keep the low bits, so s32 can be negative although raw is not: 0xFFFFFFFF
      // becomes -1.
      const std::int32_t s32 = static_cast<std::int32_t>(raw);
      const std::uint16_t u16 = static_cast<std::uint16_t>(raw);
      oa << s64 << u64 << s32 << u16;
    }
    std::istringstream is(os.str());
    portable_binary_iarchive ia(is, BARE);
    std::int64_t s64;
    std::uint64_t u64;
    std::int32_t s32;
    std::uint16_t u16;
    // The stream holds no type information, so the types and their order must match the writing
    // above. A value that consumed the wrong number of bytes would also spoil those after it.
    ia >> s64 >> u64 >> s32 >> u16;
    ASSERT_EQ(s64, static_cast<std::int64_t>(raw) * ((i & 2) ? -1 : 1)) << "value " << raw;
    ASSERT_EQ(u64, raw);
    ASSERT_EQ(s32, static_cast<std::int32_t>(raw));
    ASSERT_EQ(u16, static_cast<std::uint16_t>(raw));
  }
}
