/*
 * Runs escape_for_log over a table: control and high bytes come out as \x and two hex digits, a
 * backslash is doubled, and longer text is cut.
 */
#include "log/escape_for_log.h"

#include <gtest/gtest.h>

TEST(LogEscape, EscapesAndBounds) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"plain text: 1.2.3", 256, "plain text: 1.2.3"},
      {"line\nforged", 256, "line\\x0aforged"},
      {"back\\slash", 256, "back\\\\slash"},
      {std::string("nul\0byte", 8), 256, "nul\\x00byte"},
      {"\x1b[31mred\x7f\xff", 256, "\\x1b[31mred\\x7f\\xff"},
      {"abcdef", 3, "abc..."},
      {"abc", 3, "abc"},
      {"", 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(lattis::escape_for_log(c.in, c.limit), c.out) << c.out;
  // The 3 is the dots, which come on top of the limit.
  EXPECT_EQ(lattis::escape_for_log(std::string(100000, 'x')).size(), lattis::LOG_ESCAPE_DEFAULT_LIMIT + 3);
}
