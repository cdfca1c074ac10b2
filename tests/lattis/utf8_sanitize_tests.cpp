#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "utf8_sanitize.h"

namespace {

using el::base::utils::sanitizeUtf8;

TEST(SanitizeUtf8, Table) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {std::string("nul\0x", 5), "nul?x"},
      {"\x01\x1F\x7F", "???"},
      {"\x1B[2J", "?[2J"},
      {"\xC3\xA9", "\xC3\xA9"},                  // U+00E9 stays
      {"\xC2\x80\xC2\x9F\xC2\xA0", "??\xC2\xA0"},  // C1 controls go, U+00A0 stays
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // U+20AC
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the largest value
      {"\xC0\xAF", "/"},                          // over-long forms shrink
      {"\xE0\x80\xAF", "/"},
      {"\xF0\x80\x80\xAF", "/"},
      {"\xE0\x82\xA9", "\xC2\xA9"},
      {"\xC0\x9B", "?"},                          // an over-long ESC is still a control
      {"\xC3\x29", "\xC3\xA9"},                   // following bytes are not checked for 10xxxxxx
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    ASSERT_NO_THROW(sanitizeUtf8(text)) << c.in;
    EXPECT_EQ(text, c.out) << c.in;
  }
}

TEST(SanitizeUtf8, Failures) {
  const struct {
    std::string in;
    const char* what;
  } cases[] = {
      {"\xFF", "Invalid UTF-8"},
      {"ok\x80", "Invalid UTF-8"},             // a continuation byte cannot lead
      {"\xF8\x88\x80\x80\x80", "Invalid UTF-8"},
      {"\xC3", "Invalid UTF-8"},               // cut off by the end
      {"\xE2\x82", "Invalid UTF-8"},
      {"\xF0\x9F\x98", "Invalid UTF-8"},
      {"\xF4\x90\x80\x80", "Invalid code point UTF-8 transformation"},  // U+110000
      {"\xF7\xBF\xBF\xBF", "Invalid code point UTF-8 transformation"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    try {
      sanitizeUtf8(text);
      ADD_FAILURE() << "no exception for " << c.in;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

}  // namespace
