/*
 * Checks small helpers for text, addresses, sleeping and files. Most of the text tests are tables
 * that pair an input with whether it is accepted and what it gives. Where an output must survive a
 * refusal, it is first filled with a marker value that is looked at again afterwards. The file
 * tests share a fixture that gives each of them a temporary directory of its own.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>

#include <boost/filesystem.hpp>

#include "file_io_utils.h"
#include "misc_utils.h"
#include "string_tools.h"

namespace fs = boost::filesystem;
using namespace lattis;

namespace {

// The integer is in network byte order, as inet_addr returns it, hence the htonl around
// 0x0A000001.
TEST(StringTools, Ipv4ToText) {
  EXPECT_EQ(string_tools::ipv4_int_to_string(inet_addr("127.0.0.1")), "127.0.0.1");
  EXPECT_EQ(string_tools::ipv4_int_to_string(htonl(0x0A000001)), "10.0.0.1");
  EXPECT_EQ(string_tools::ipv4_int_to_string(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(string_tools::ipv4_int_to_string(0), "0.0.0.0");
}

TEST(StringTools, TextToIpv4) {
  const struct {
    const char* text;
    bool ok;
    const char* address;
  } cases[] = {
      {"127.0.0.1", true, "127.0.0.1"}, {"0.0.0.0", true, "0.0.0.0"},   {"10.1", true, "10.0.0.1"},
      {"255.255.255.255", false, ""},    {"256.0.0.1", false, ""},       {"host", false, ""},
      {"", false, ""},                   {"1.2.3.4.5", false, ""},
  };
  for (const auto& c : cases) {
    uint32_t ip = 0x12345678;
    EXPECT_EQ(string_tools::ipv4_string_to_int(c.text, ip), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(string_tools::ipv4_int_to_string(ip), c.address);
    }
  }
}

// The port may be left out and is then 0, but a colon must be followed by digits alone, up to
// 65535.
TEST(StringTools, AddressAndPort) {
  const struct {
    const char* text;
    bool ok;
    uint16_t port;
  } cases[] = {
      {"10.0.0.1", true, 0},         {"10.0.0.1:18080", true, 18080}, {"10.0.0.1:65535", true, 65535},
      {"10.0.0.1:0", true, 0},       {"10.0.0.1:70000", false, 0},    {"10.0.0.1:65536", false, 0},
      {"10.0.0.1:port", false, 0},   {"10.0.0.1:-1", false, 0},       {"10.0.0.1:", false, 0},
      {"10.0.0.1:+80", false, 0},    {"10.0.0.1: 80", false, 0},      {"10.0.0.1:80:1", false, 0},
      {"10.0.0.1:99999999999999999999", false, 0},
      {"example:80", false, 0},      {":80", false, 0},               {"255.255.255.255:80", false, 0},
  };
  for (const auto& c : cases) {
    uint32_t ip = 0;
    // Starts at 1 so that the rows expecting 0 prove that the port was written.
    uint16_t port = 1;
    EXPECT_EQ(string_tools::parse_ipv4_and_port(ip, port, c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
      // Every accepted row uses this one address, so the table has no column for it.
      EXPECT_EQ(string_tools::ipv4_int_to_string(ip), "10.0.0.1");
    }
  }
}

TEST(StringTools, HexOfLength) {
  EXPECT_TRUE(string_tools::is_hex_of_length(0, ""));
  EXPECT_TRUE(string_tools::is_hex_of_length(6, "09afAF"));
  EXPECT_FALSE(string_tools::is_hex_of_length(5, "09afAF"));
  EXPECT_FALSE(string_tools::is_hex_of_length(2, "0g"));
  // Bytes above 0x7F are negative as char; the test must see them as bytes.
  EXPECT_FALSE(string_tools::is_hex_of_length(2, "\xE9\xFF"));
  // Built with an explicit length, as a plain literal would end at the zero byte and be empty.
  EXPECT_FALSE(string_tools::is_hex_of_length(1, std::string(1, '\0')));
}

TEST(StringTools, NumbersPaddingAndCase) {
  EXPECT_EQ(string_tools::to_string_u64(0), "0");
  EXPECT_EQ(string_tools::to_string_u64(-42), "-42");
  // The lowest value has no positive counterpart in 64 bits, so negating it before printing would
  // overflow.
  EXPECT_EQ(string_tools::to_string_u64(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(string_tools::pad_string("ab", 5, '0', true), "000ab");
  EXPECT_EQ(string_tools::pad_string("ab", 5, '0', false), "ab000");
  // Text already longer than the width is left whole, not cut.
  EXPECT_EQ(string_tools::pad_string("abcdef", 5, '0', true), "abcdef");
  EXPECT_EQ(string_tools::pad_string("", 0, '0', true), "");
  // The result is inverted from what one may expect: false means equal apart from case, true means
  // different.
  EXPECT_FALSE(string_tools::compare_no_case("Content-Length", "content-length"));
  EXPECT_TRUE(string_tools::compare_no_case("Content-Length", "content-lengt"));
  EXPECT_TRUE(string_tools::compare_no_case("abc", "abd"));
  EXPECT_FALSE(string_tools::compare_no_case("", ""));
  EXPECT_FALSE(string_tools::compare_no_case("\xE9", "\xE9"));
}

// The limit is on the value and not on the number of digits: UINT64_MAX with a zero in front has
// 21 digits and is accepted, while the 20 digits one above it are refused.
TEST(StringTools, UnsignedDecimalDigits) {
  const struct {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"0", true, 0},
      {"000123", true, 123},
      {"18446744073709551615", true, UINT64_MAX},
      {"018446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"184467440737095516150", false, 0},
      {"", false, 0},
      {"+1", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.0", false, 0},
      {"0x10", false, 0},
      {"\xd9\xa3", false, 0},  // a digit of another script is not a decimal digit here
  };
  for (const auto& c : cases) {
    uint64_t value = 7;
    EXPECT_EQ(string_tools::parse_u64_digits(value, c.text), c.ok) << c.text;
    // A refused text must leave the 7 in place.
    EXPECT_EQ(value, c.ok ? c.value : 7u) << c.text;
  }
  uint64_t value = 0;
  // The length is given so that the zero byte is part of the text and has to be refused.
  EXPECT_FALSE(string_tools::parse_u64_digits(value, std::string("1\0", 2)));
}

// Only a dot in the last path component counts, so "dir.d/file" has no extension. Of several dots
// the last one splits, and a trailing dot is stripped though the extension is empty.
TEST(StringTools, Extensions) {
  const struct {
    const char* path;
    const char* extension;
    const char* stripped;
  } cases[] = {
      {"a.tar.gz", "gz", "a.tar"},   {"name", "", "name"},          {"dir.d/file", "", "dir.d/file"},
      {"/x/y.log", "log", "/x/y"},   {"trailing.", "", "trailing"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(string_tools::file_extension(c.path), c.extension) << c.path;
    EXPECT_EQ(string_tools::strip_extension(c.path), c.stripped) << c.path;
  }
}

// The name and folder are kept between calls; the second call, with no slash in its path, must
// clear the folder set by the first.
TEST(StringTools, ModuleNameAndFolder) {
  string_tools::set_module_name_and_folder("relative/bin/kavreld");
  EXPECT_EQ(string_tools::get_current_module_name(), "kavreld");
  EXPECT_EQ(string_tools::get_current_module_folder(), "relative/bin");
  string_tools::set_module_name_and_folder("kavreld");
  EXPECT_EQ(string_tools::get_current_module_folder(), "");
}

TEST(MiscUtils, SleepMilliseconds) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(misc_utils::sleep_milliseconds(-1000));
  EXPECT_TRUE(misc_utils::sleep_milliseconds(0));
  EXPECT_TRUE(misc_utils::sleep_milliseconds(20));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(20));
  // A generous bound that still catches a negative delay taken as a huge unsigned one.
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Gives every test a new directory and removes it with its contents, also after a failed ASSERT.
class FileIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // unique_path replaces each % with a random hex digit, which keeps runs at the same time
    // apart.
    dir_ = fs::temp_directory_path() / fs::unique_path("kavrel-fileio-%%%%-%%%%");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const char* name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(FileIo, SaveAndLoad) {
  // A zero byte and 0xFF show that the contents are handled as raw bytes, with no end at the zero.
  const std::string bytes("a\0b\xFF", 4);
  ASSERT_TRUE(file_io::save_string_to_file(path("f"), bytes));
  std::string out = "previous";
  ASSERT_TRUE(file_io::load_file_to_string(path("f"), out));
  EXPECT_EQ(out, bytes);
  ASSERT_TRUE(file_io::save_string_to_file(path("f"), "x"));  // truncates
  ASSERT_TRUE(file_io::load_file_to_string(path("f"), out));
  EXPECT_EQ(out, "x");
}

// The limit is inclusive: five bytes load with a limit of 5 and are refused with 4, leaving the
// output alone. An empty file passes even a limit of 0.
TEST_F(FileIo, SizeLimit) {
  ASSERT_TRUE(file_io::save_string_to_file(path("f"), "12345"));
  std::string out = "untouched";
  EXPECT_FALSE(file_io::load_file_to_string(path("f"), out, 4));  // one byte over
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(file_io::load_file_to_string(path("f"), out, 5));
  EXPECT_EQ(out, "12345");
  ASSERT_TRUE(file_io::save_string_to_file(path("empty"), ""));
  out = "x";
  EXPECT_TRUE(file_io::load_file_to_string(path("empty"), out, 0));
  EXPECT_EQ(out, "");
}

TEST_F(FileIo, Failures) {
  std::string out = "untouched";
  EXPECT_FALSE(file_io::load_file_to_string(path("missing"), out));
  EXPECT_EQ(out, "untouched");
  EXPECT_FALSE(file_io::load_file_to_string(dir_.string(), out));  // a directory
  // Missing parent directories are not created.
  EXPECT_FALSE(file_io::save_string_to_file(path("no/such/dir/f"), "x"));
  EXPECT_FALSE(file_io::save_string_to_file(dir_.string(), "x"));
}

// Anything the path leads to counts as existing, be it a directory, an empty file or a device.
TEST_F(FileIo, Exists) {
  EXPECT_TRUE(file_io::file_exists(dir_.string()));
  EXPECT_FALSE(file_io::file_exists(path("missing")));
  ASSERT_TRUE(file_io::save_string_to_file(path("f"), ""));
  EXPECT_TRUE(file_io::file_exists(path("f")));
  fs::create_symlink(path("nowhere"), path("dangling"));
  EXPECT_FALSE(file_io::file_exists(path("dangling")));  // status follows the link
  EXPECT_TRUE(file_io::file_exists("/dev/null"));
}

}  // namespace
