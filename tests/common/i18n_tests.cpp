/*
 * Checks how translation files are chosen, parsed and looked up. The tests load fixture files by
 * folder, name and language, or build a file in memory from a magic, an offsets chunk and a
 * messages chunk and hand it straight to the parser. Lookups then go by source text and context
 * together. Loads add to one table shared by the whole process, so the fixture class empties it
 * before and after each of its tests.
 */
#include "common/i18n.h"

#include "common/command_line.h"
#include "support/scratch_files.h"
#include "support/test_paths.h"

namespace {

const std::string FIXTURES = test_support::test_data_dir() + "/i18n";
const std::string MAGIC("\x3C\xB8\x64\x18\xCA\xEF\x9C\x95\xCD\x21\x1C\xBF\x60\xA1\xBD\xDD", 16);

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// One tag byte, a four-byte big-endian length, then the data: chunk(0x2F, "pad!!") takes 1 + 4 + 5
// = 10 bytes. A plain literal passed as data ends at its first zero byte, so data with zero bytes
// needs a std::string of explicit length.
std::string chunk(char tag, const std::string& data) { return tag + be32(std::uint32_t(data.size())) + data; }
std::string record(char tag, const std::string& data) { return chunk(tag, data); }

// One message of the given records at offset 0, followed by a padding chunk.
std::string file_with_message(const std::string& records) {
  // An offsets entry is two 32-bit words; the second is the message's position within the data of
  // the 0x69 chunk.
  return MAGIC + chunk(0x42, be32(0) + be32(0)) + chunk(0x69, records) + chunk(0x2F, "pad!!");
}

class Translations : public ::testing::Test {
 protected:
  void SetUp() override { i18n_clear_translations_for_test(); }
  void TearDown() override { i18n_clear_translations_for_test(); }
};


using test_support::scoped_env;

}  // namespace

TEST(TranslationLanguage, FromEnvironment) {
  struct Case {
    const char* lang;
    const char* lc_all;
    const char* expected;
  };
  // The value is cut at '.' or '@' and lowercased; a space, a digit or a 17th character gives
  // "en". An empty LANG counts as unset, but ".UTF-8" is not empty, so the cut leaves an empty
  // name instead of "en".
  const Case cases[] = {
      {"en_US.UTF-8", nullptr, "en_us"},
      {"sr_RS@latin", nullptr, "sr_rs"},
      {"", "de_DE", "de_de"},
      {nullptr, "pt_BR.UTF-8", "pt_br"},
      {"fr_FR", "de_DE", "fr_fr"},  // LANG first
      {nullptr, nullptr, "en"},
      {"", "", "en"},
      {"en US", nullptr, "en"},
      {"en_US1", nullptr, "en"},
      {"abcdefghijklmnopq", nullptr, "en"},  // 17 characters
      {"abcdefghijklmnop", nullptr, "abcdefghijklmnop"},
      {".UTF-8", nullptr, ""},
      {"zh-Hant_TW", nullptr, "zh-hant_tw"},
  };
  for (const Case& c : cases) {
    scoped_env lang("LANG", c.lang), lc_all("LC_ALL", c.lc_all);
    EXPECT_EQ(i18n_language_from_environment(), c.expected) << (c.lang ? c.lang : "(unset)");
  }
}

TEST_F(Translations, EmptyTableGivesBackTheSamePointer) {
  const char* source = "Specify IP to bind RPC server";
  // Compares addresses, not text: a miss hands back the caller's own pointer, so the result lives
  // only as long as the source text does.
  EXPECT_EQ(i18n_translate(source, "nodara::rpc_args"), source);
}

TEST_F(Translations, LoadsFixture) {
  ASSERT_EQ(i18n_load_translations(FIXTURES.c_str(), "kavrel", "fr"), 0);
  EXPECT_STREQ(i18n_translate("yes", "command_line"), "oui");
  EXPECT_STREQ(i18n_translate("no", "command_line"), "non");
  EXPECT_STREQ(i18n_translate("Specify IP to bind RPC server", "nodara::rpc_args"),
               "Indiquez l'IP du serveur RPC \xC3\xA9");
  EXPECT_STREQ(i18n_translate("smile", "smileys"), "\xF0\x9F\x98\x80");  // U+1F600 from D83D DE00
  EXPECT_STREQ(i18n_translate("no context", ""), "sans contexte");  // stored under an empty context
  EXPECT_STREQ(i18n_translate("key", "dup"), "second");             // the later message wins
  const char* other = "yes";
  // "yes" is in the table, but under another context, and that counts as a miss.
  EXPECT_EQ(i18n_translate(other, "elsewhere"), other);

  // The console's yes and no answers also accept the translated words.
  EXPECT_TRUE(command_line::is_yes("OUI"));
  EXPECT_TRUE(command_line::is_no("non"));
  EXPECT_FALSE(command_line::is_yes("non"));
}

TEST_F(Translations, FileChoice) {
  // A region falls back to its language; an unknown language or folder fails.
  EXPECT_EQ(i18n_load_translations(FIXTURES.c_str(), "kavrel", "fr_be"), 0);
  EXPECT_STREQ(i18n_translate("yes", "command_line"), "oui");
  EXPECT_EQ(i18n_load_translations(FIXTURES.c_str(), "kavrel", "de_at"), 0);
  EXPECT_STREQ(i18n_translate("yes", "command_line"), "ja");  // a second load overwrites
  EXPECT_STREQ(i18n_translate("no", "command_line"), "non");  // and keeps the rest
  // "de" fails right after "de_at" loaded: the fallback goes from region to language, not the
  // other way.
  EXPECT_EQ(i18n_load_translations(FIXTURES.c_str(), "kavrel", "de"), -1);
  EXPECT_EQ(i18n_load_translations(FIXTURES.c_str(), "kavrel", "it_it"), -1);
  EXPECT_EQ(i18n_load_translations((FIXTURES + "/none").c_str(), "kavrel", "fr"), -1);
  EXPECT_EQ(i18n_load_translations(nullptr, "kavrel", "fr"), -1);
  EXPECT_EQ(i18n_load_translations(FIXTURES.c_str(), nullptr, "fr"), -1);

  scoped_env lang("LANG", "fr_CA.UTF-8");
  i18n_clear_translations_for_test();
  EXPECT_EQ(i18n_load_translations(FIXTURES.c_str(), "kavrel", ""), 0);
  EXPECT_STREQ(i18n_translate("yes", "command_line"), "oui");
}

TEST_F(Translations, SurrogatesAndOddBytes) {
  struct Case {
    std::string utf16;
    std::string utf8;
  };
  // A pair joins as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600 for D83D DE00. A surrogate without
  // its partner is kept as a three-byte sequence, and the character after it is not swallowed. The
  // last row sits on the length limits: 7FF takes two bytes, 800 and FFFF three.
  const Case cases[] = {
      {std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},
      {std::string("\x00\x41\x00", 3), "A"},                            // odd last byte dropped
      {std::string("\xD8\x3D\x00\x41", 4), "\xED\xA0\xBD" "A"},         // unpaired high surrogate
      {std::string("\xDE\x00", 2), "\xED\xB8\x80"},                     // lone low surrogate
      {std::string("\xD8\x3D", 2), "\xED\xA0\xBD"},                     // high surrogate at the end
      {std::string("\x07\xFF\x08\x00\xFF\xFF", 6), "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    i18n_clear_translations_for_test();
    // Record 7 carries the context, 6 the source text and 3 the translation in UTF-16. The end tag
    // 1 is a bare byte without a length.
    const std::string file = file_with_message(record(7, "c") + record(6, "s") + record(3, c.utf16) + "\x01");
    ASSERT_EQ(i18n_load_translations_from_contents(file), 0);
    EXPECT_EQ(std::string(i18n_translate("s", "c")), c.utf8);
  }
}

TEST_F(Translations, MalformedFilesAreRefused) {
  // The control: it must load, so that the refusals below come from the damage done to each file.
  const std::string good = file_with_message(record(6, "s") + record(3, std::string("\x00x", 2)) + "\x01");
  ASSERT_EQ(i18n_load_translations_from_contents(good), 0);

  const std::string no_offsets = MAGIC + chunk(0x69, record(6, "s") + "\x01");
  const std::string no_messages = MAGIC + chunk(0x42, be32(0) + be32(0));
  const std::string beyond = MAGIC + chunk(0x42, be32(0) + be32(1000)) + chunk(0x69, "\x01....");
  // The record's data starts at byte 39 of the file. Added in 32 bits, 39 + 0xFFFFFFF0 wraps to
  // 23, which lies inside the file, so a bounds check must not rely on that sum.
  const std::string record_overruns =
      MAGIC + chunk(0x42, be32(0) + be32(0)) + chunk(0x69, std::string("\x06") + be32(0xFFFFFFF0u) + "ab");
  // The end tag needs room for a tag and a length before the end of the file.
  const std::string end_tag_at_end = MAGIC + chunk(0x42, be32(0) + be32(0)) + chunk(0x69, record(6, "s") + "\x01");
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"magic only", MAGIC},
      {"bad magic", "X" + good.substr(1)},
      {"last chunk past the end", good.substr(0, good.size() - 1)},
      {"short chunk header", good + "\x2F\x00"},
      {"no offsets chunk", no_offsets},
      {"no messages chunk", no_messages},
      {"message beyond the file", beyond},
      {"record past the end", record_overruns},
      {"end tag at the end", end_tag_at_end},
  };
  for (const auto& c : cases) EXPECT_EQ(i18n_load_translations_from_contents(c.bytes), -1) << c.what;

  // No entries in the offsets chunk: nothing to load, and that is fine.
  EXPECT_EQ(i18n_load_translations_from_contents(MAGIC + chunk(0x42, "") + chunk(0x69, "")), 0);
}

TEST_F(Translations, EntriesBeforeAFailureStay) {
  const std::string first = record(7, "c") + record(6, "a") + record(3, std::string("\x00" "A", 2)) + "\x01";
  // Two entries: the first points at the good message, the second far outside the chunk. The load
  // returns -1 but is not undone, so a caller that sees a failure may still get new translations.
  const std::string offsets = be32(0) + be32(0) + be32(0) + be32(0xFFFFFF00u);
  const std::string file = MAGIC + chunk(0x42, offsets) + chunk(0x69, first) + chunk(0x2F, "pad!!");
  EXPECT_EQ(i18n_load_translations_from_contents(file), -1);
  EXPECT_STREQ(i18n_translate("a", "c"), "A");
}
