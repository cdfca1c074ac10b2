#include "common/text_width.h"
#include "common/text_patterns.h"

#include <gtest/gtest.h>

#include <clocale>
#include <iostream>
#include <sstream>

#include "support/log_capture.h"

namespace {
using line = std::pair<std::string, std::size_t>;
using lines = std::vector<line>;

// Wide and combining characters need a UTF-8 character table.
class utf8_locale {
 public:
  utf8_locale() : m_saved(std::setlocale(LC_CTYPE, nullptr)) { m_ok = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr; }
  ~utf8_locale() { std::setlocale(LC_CTYPE, m_saved.c_str()); }
  bool ok() const { return m_ok; }

 private:
  std::string m_saved;
  bool m_ok = false;
};
}  // namespace

TEST(TextWidth, PrefixByWidth) {
  utf8_locale locale;
  ASSERT_TRUE(locale.ok());
  struct Case {
    std::string text;
    std::size_t columns;
    std::string prefix;
    std::size_t used;
  };
  const Case cases[] = {
      {"abcdef", 3, "abcd", 3},          // the first character that does not fit is kept
      {"abc", 10, "abc", 3},
      {"abc", 0, "a", 0},                // never empty for a non-empty text
      {"", 5, "", 0},
      {"\xE4\xB8\xAD\xE6\x96\x87x", 3, "\xE4\xB8\xAD\xE6\x96\x87", 2},  // two-column characters
      {"\xE4\xB8\xAD\xE6\x96\x87x", 4, "\xE4\xB8\xAD\xE6\x96\x87x", 4},
      {"e\xCC\x81tat", 2, "e\xCC\x81ta", 2},  // a combining accent takes no column
      {"\xC3\xA9t\xC3\xA9", 3, "\xC3\xA9t\xC3\xA9", 3},
      {"a\tb", 5, "a\tb", 2},                 // a control character takes no column
      {"\xF0\x9F\x98\x80!", 2, "\xF0\x9F\x98\x80!", 2},  // four-byte sequence
      // Continuation bytes are taken as they come: their low six bits are used.
      {"\xC3\x29", 5, "\xC3\xA9", 1},
  };
  for (const Case& c : cases) {
    const auto got = tools::get_string_prefix_by_width(c.text, c.columns);
    EXPECT_EQ(got.first, c.prefix) << c.text << " @" << c.columns;
    EXPECT_EQ(got.second, c.used) << c.text << " @" << c.columns;
  }
  EXPECT_EQ(tools::get_string_display_width("\xE4\xB8\xAD\xE6\x96\x87 ab"), 7u);
}

TEST(TextWidth, InvalidUtf8GivesWholeTextAndLogs) {
  const std::string cases[] = {"ab\xC3", "\x80z", "a\xF8xyz", "ab\xE4\xB8", "\xFF"};
  for (const std::string& text : cases) {
    test_support::log_capture log;
    const auto got = tools::get_string_prefix_by_width(text, 100);
    EXPECT_EQ(got.first, text);
    EXPECT_EQ(got.second, text.size());
    EXPECT_TRUE(log.contains("E Invalid UTF-8")) << log.text();
  }
}

TEST(TextWidth, WrapWords) {
  struct Case {
    std::string text;
    std::size_t columns;
    lines expected;
  };
  const Case cases[] = {
      {"aaa bbb", 5, {{"aaa", 3}, {"bbb", 3}}},
      {"aaa bbb", 7, {{"aaa bbb", 7}}},
      {"aaa   bbb", 7, {{"aaa bbb", 7}}},  // a run of spaces is one separator
      {"", 5, {{"", 0}}},
      // A long word is cut; each piece holds one character beyond the width.
      {"abcdefgh", 3, {{"abcd", 4}, {"efgh", 4}}},
      {"ab cdefgh", 3, {{"ab", 2}, {"cdef", 4}, {"gh", 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::wrap_words_by_width(c.text, c.columns), c.expected) << c.text;
}

TEST(TextWidth, WrapTextSplitsAtLineFeeds) {
  const lines expected = {{"aaa", 3}, {"bb cc", 5}, {"dd", 2}};
  EXPECT_EQ(tools::wrap_text_by_width("aaa\n\nbb cc dd", 5), expected);
}

TEST(TextPatterns, WildcardToRegex) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"a*b?", "a.*b."},
      {"\\*", "\\*"},
      {"\\\\*", "\\\\.*"},
      {"\\?x?", "\\?x."},
      {"a.b[c]", "a.b[c]"},  // other characters are not escaped
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::wildcard_to_regex(c.pattern), c.expected) << c.pattern;
}

TEST(TextPatterns, NumberPair) {
  using pair = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(tools::parse_number_pair("3:7"), pair(3, 7));
  EXPECT_EQ(tools::parse_number_pair("0:4294967295"), pair(0, 4294967295u));
  EXPECT_EQ(tools::parse_number_pair("007:08"), pair(7, 8));
  for (const char* bad : {":7", "3:", "3:-1", "3:4:5", "3", "", ":", "4294967296:1", " 3:7", "3:7 ", "+3:7", "a:b"})
    EXPECT_FALSE(tools::parse_number_pair(bad).has_value()) << bad;
}

TEST(TextPatterns, ClearConsoleScreen) {
  std::ostringstream out;
  std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
  tools::clear_console_screen();
  std::cout.rdbuf(saved);
  EXPECT_EQ(out.str(), "\033[2K\033c\033[2J\033[3J\033[1;1H\r" + std::string(48, ' ') + "\r");
}
