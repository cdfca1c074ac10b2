#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

#include "misc_log_ex.h"

namespace {

using el::Level;

// Installs a rule text as the only rules; the registry is process-wide, so each
// test starts from its own text.
void rules(const char* text) { el::loggers::setCategories(text, true); }

bool allowed(Level level, const char* category) { return el::base::levelAllowed(level, category); }

TEST(LogGate, RefusedStatementDoesNotFormat) {
  rules("*:WARNING");
  int formatted = 0;
  auto count = [&] { ++formatted; return 1; };
  MCTRACE("test", count());
  MCINFO("test", count());
  EXPECT_EQ(formatted, 0);
}

TEST(LogGate, PriorityOfEveryLevel) {
  const struct {
    Level level;
    int priority;
  } cases[] = {{Level::Fatal, 0}, {Level::Error, 1},   {Level::Warning, 2}, {Level::Info, 3},
               {Level::Debug, 4}, {Level::Verbose, 5}, {Level::Trace, 6},   {Level::Global, 7},
               {Level::Unknown, 7}, {static_cast<Level>(3), 7}};
  for (const auto& c : cases) EXPECT_EQ(el::base::levelToPriority(c.level), c.priority);
}

// Rule texts against (level, category) questions; rules are tested last to first.
TEST(LogGate, RuleTable) {
  const struct {
    const char* rules;
    Level level;
    const char* category;
    bool expected;
  } cases[] = {
      {"*:WARNING", Level::Warning, "net.p2p", true},
      {"*:WARNING", Level::Error, "anything", true},
      {"*:WARNING", Level::Fatal, "x", true},
      {"*:WARNING", Level::Info, "net.p2p", false},
      {"*:WARNING,net:FATAL", Level::Fatal, "net", true},
      {"*:WARNING,net:FATAL", Level::Error, "net", false},
      {"*:WARNING,net:FATAL", Level::Warning, "net.p2p", true},
      {"net:FATAL,*:WARNING", Level::Warning, "net", true},  // the later rule wins
      {"net.p2p:INFO", Level::Info, "net.p2p", true},
      {"net.p2p:INFO", Level::Info, "net.p2p.msg", false},
      {"net.p2p:INFO", Level::Info, "net", false},
      {"perf.*:DEBUG", Level::Debug, "perf.daemon.rpc", true},
      {"perf.*:DEBUG", Level::Debug, "perf", false},
      {"*.dump:DEBUG", Level::Debug, "net.dump", true},
      {"*.dump:DEBUG", Level::Debug, "dump", false},
      {"n?t:INFO", Level::Info, "net", true},
      {"n?t:INFO", Level::Info, "nt", false},
      {"Net:INFO", Level::Info, "net", false},  // case counts
      {"net:GLOBAL", Level::Trace, "net", true},
      {"net:GLOBAL", static_cast<Level>(3), "net", true},
      {"net:GLOBAL", Level::Unknown, "net", true},
      {"net:TRACE", Level::Unknown, "net", false},
      {"net:debug", Level::Debug, "net", true},
      {"net:Debug", Level::Fatal, "net", false},  // mixed case: no level, pair dropped
      {"net: INFO", Level::Info, "net", true},
      {"net:INFO ", Level::Fatal, "net", false},  // trailing space drops the pair
      {"net:WARNINGS", Level::Fatal, "net", false},
      {" net:INFO", Level::Info, "net", false},  // the space belongs to the category
      {" net:INFO", Level::Info, " net", true},
      {"net:INFO:", Level::Info, "net", true},  // a further ":" changes nothing
      {"net::INFO", Level::Info, "net", true},
      {":INFO", Level::Fatal, "", false},
      {"net:BOGUS,db:INFO", Level::Info, "db", true},  // the next pair keeps its category
      {"net:BOGUS,db:INFO", Level::Fatal, "net", false},
      {"netINFO,db:INFO", Level::Fatal, "netINFO", false},  // no ":"
      {"", Level::Fatal, "net", false},
  };
  for (const auto& c : cases) {
    rules(c.rules);
    EXPECT_EQ(allowed(c.level, c.category), c.expected)
        << "rules \"" << c.rules << "\", level " << static_cast<int>(c.level) << ", category \"" << c.category << "\"";
  }
}

TEST(LogGate, NoRulesRefuseEverythingAndCacheNothing) {
  el::loggers::clearCategories();
  EXPECT_EQ(el::base::lowestAllowedPriority.load(), INT32_MAX);
  for (Level level : {Level::Fatal, Level::Error, Level::Info, Level::Trace, Level::Global})
    EXPECT_FALSE(allowed(level, "net"));
  // Nothing was cached: a rule added now decides at once.
  el::base::categoryRegistry().addCategoryRule("net", Level::Info);
  EXPECT_TRUE(allowed(Level::Info, "net"));
}

TEST(LogGate, CeilingIsRaisedButNeverLowered) {
  rules("*:WARNING");
  EXPECT_EQ(el::base::lowestAllowedPriority.load(), 2);
  rules("*:TRACE");
  el::loggers::setCategories("*:WARNING", false);
  EXPECT_EQ(el::base::lowestAllowedPriority.load(), 6);
  EXPECT_FALSE(allowed(Level::Debug, "net"));  // passes the ceiling, refused by the rules
  EXPECT_TRUE(allowed(Level::Warning, "net"));
  rules("");
  EXPECT_EQ(el::base::lowestAllowedPriority.load(), 0);
  el::loggers::setCategories(nullptr, true);
  EXPECT_EQ(el::base::lowestAllowedPriority.load(), 0);
}

TEST(LogGate, CacheIsEmptiedWhenRulesChange) {
  rules("net.p2p:INFO");
  EXPECT_FALSE(allowed(Level::Info, "net.p2p.msg"));  // -1 cached
  EXPECT_FALSE(allowed(Level::Fatal, "net.p2p.msg"));
  el::loggers::setCategories("net.p2p.*:DEBUG", false);
  EXPECT_TRUE(allowed(Level::Debug, "net.p2p.msg"));
  EXPECT_FALSE(el::base::categoryRegistry().categoryAllowed(Level::Trace, "net.p2p.msg"));
}

// A thread remembers the registry's answers by category address: another
// text at the same address, or a change of the rules on another thread, is
// asked again.
TEST(LogGate, RememberedAnswersFollowTheTextAndTheRules) {
  rules("net:INFO");
  char category[8] = "net";
  EXPECT_TRUE(allowed(Level::Info, category));
  std::strcpy(category, "p2p");
  EXPECT_FALSE(allowed(Level::Info, category));
  std::thread([] { el::loggers::setCategories("p2p:INFO", false); }).join();
  EXPECT_TRUE(allowed(Level::Info, category));
  EXPECT_FALSE(allowed(Level::Debug, category));
  std::thread([] { rules("*:WARNING"); }).join();
  EXPECT_FALSE(allowed(Level::Info, category));
  EXPECT_TRUE(allowed(Level::Warning, category));
}

// A thread's last statements can come from the destructors of its own
// thread-local objects (and the main thread's from static ones) after the
// thread's memory of the rules is gone: the gate must still answer, from the
// registry, without touching that memory.
TEST(LogGate, StatementsAfterTheThreadsMemoryIsGoneAreAnswered) {
  rules("net.long.category.name.past.short.strings:INFO");
  static char category[64];
  std::strcpy(category, "net.long.category.name.past.short.strings");
  static bool answered_late = false;
  struct logs_when_destroyed {
    ~logs_when_destroyed() {
      answered_late = allowed(Level::Info, category) && !allowed(Level::Debug, category);
    }
  };
  std::thread([] {
    // Made before the gate's memory, so destroyed after it.
    thread_local logs_when_destroyed late;
    (void)late;
    EXPECT_TRUE(allowed(Level::Info, category));
  }).join();
  EXPECT_TRUE(answered_late);
}

TEST(LogGate, CategoryTextAccumulatesUntilCleared) {
  rules("*:WARNING");
  el::loggers::setCategories("net:BOGUS", false);  // dropped, but kept in the text
  EXPECT_EQ(el::loggers::getCategories(), "*:WARNING,net:BOGUS");
  rules("");
  EXPECT_EQ(el::loggers::getCategories(), "");
  el::loggers::clearCategories();  // the text stays
  rules("a:INFO");
  el::loggers::clearCategories();
  EXPECT_EQ(el::loggers::getCategories(), "a:INFO");
}

TEST(LogGate, LevelNamePrefixes) {
  const struct {
    const char* text;
    Level level;
  } cases[] = {{"GLOBAL", Level::Global},   {"global", Level::Global},  {"DEBUGx", Level::Debug},
               {"info", Level::Info},       {"WARNING", Level::Warning}, {"error", Level::Error},
               {"FATAL", Level::Fatal},     {"verbose", Level::Verbose}, {"TRACE", Level::Trace},
               {"Trace", Level::Unknown},   {"TRAC", Level::Unknown},    {"", Level::Unknown},
               {"WARN", Level::Unknown}};
  for (const auto& c : cases) EXPECT_EQ(el::base::levelFromStringPrefix(c.text), c.level) << c.text;
}

TEST(LogGate, WildcardAgreesWithTheBackEnd) {
  const char* texts[] = {"", "a", "net", "net.p2p", "perf.daemon.rpc", "aaaa", "x.dump", "ab.ab.ab"};
  const char* patterns[] = {"", "*", "?", "net", "n?t", "net*", "*.dump", "perf.*", "*a*", "a*a", "**", "*?*",
                            "?*?", "ab*ab", "*.*.*", "a?", "*p2p"};
  for (const char* text : texts)
    for (const char* pattern : patterns)
      EXPECT_EQ(el::base::wildcardMatch(text, pattern), el::base::utils::Str::wildCardMatch(text, pattern))
          << text << " / " << pattern;
}

TEST(LogGate, ManyStarsStayFast) {
  // Patterns come from the operator's rule text; matching must not take
  // exponential time however many stars they hold.
  const std::string text(200, 'a');
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(el::base::wildcardMatch(text.c_str(), pattern.c_str()));
}

}  // namespace
