#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodara_basic/miner_extra_messages.h"

namespace {

TEST(MinerExtraMessages, Base64Decoding) {
  struct decode_case {
    const char* text;
    std::string decoded;
  };
  // Expected bytes written from RFC 4648's alphabet by hand.
  const decode_case cases[] = {
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJD!REVG", "ABC"},  // decoding stops at the first byte outside the alphabet
      {"QUJDREVG", "ABCDEF"},
      {"QUJDRA", "ABCD"},  // a last group of two characters gives one byte
      {"QUJDREU", "ABCDE"},  // of three, two bytes
      {"QUJDR", "ABC"},  // a single leftover character gives none
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"AAAA", std::string(3, '\0')},
      {"MA==", "0"},
      {"", ""},
      {"=QUJD", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nodara::decode_extra_message(c.text), c.decoded);
  }
}

TEST(MinerExtraMessages, EntriesKeepTheirPlaces) {
  struct file_case {
    const char* name;
    std::string text;
    std::vector<std::string> messages;
  };
  const file_case cases[] = {
      // A, a blank line, then the text of the digit 0: runs of line feeds are one
      // separator, and "0" means no message.
      {"blank_line_vanishes", "QQ==\n\nMA==", {"A", ""}},
      {"final_line_feed_adds_an_empty_entry", "QQ==\nQg==\n", {"A", "B", ""}},
      {"run_at_the_start_gives_one_empty_entry", "\n\n\nQQ==", {"", "A"}},
      {"white_space_and_carriage_returns_stripped", "  QQ==\t\r\nQg==\r", {"A", "B"}},
      {"entry_of_white_space_is_empty_but_kept", "QQ==\n   \nQg==", {"A", "", "B"}},
      {"invalid_text_decodes_to_nothing", "!!!!\nQQ==", {"", "A"}},
      {"empty_file_is_one_empty_entry", "", {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nodara::parse_extra_messages(c.text), c.messages);
  }
}

}  // namespace
