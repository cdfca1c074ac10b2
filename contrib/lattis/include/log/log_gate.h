// The log gate and the category rules.
//
// Every statement names a level and a category literal. The gate decides before
// the message is formatted: the common case, a statement more verbose than any
// rule allows, costs one level-to-priority mapping and one atomic load
// (lowestAllowedPriority, the most verbose priority some rule lets through).
// Only a statement that passes that ceiling takes the registry lock and looks
// its category up in a cache filled from the rules, last rule first.
//
// Invariants: every cache entry was computed against the current rules (the
// cache is emptied whenever a rule is added or the rules are cleared); the
// ceiling is at least the priority of every rule added since the last clearing.
// The ceiling is stored only under the registry lock, so rule changes never
// interleave; readers may see an older, larger value, which only sends them
// to the exact test.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <easylogging++.h>

namespace el {
namespace base {

// Priority of a level: smaller is more important. Anything outside the known
// levels (including the back end's "no level" value) is 7, like Global.
constexpr int levelToPriority(el::Level level) noexcept {
  switch (level) {
    case el::Level::Fatal: return 0;
    case el::Level::Error: return 1;
    case el::Level::Warning: return 2;
    case el::Level::Info: return 3;
    case el::Level::Debug: return 4;
    case el::Level::Verbose: return 5;
    case el::Level::Trace: return 6;
    default: return 7;
  }
}

// The ceiling of the rules: 2147483647 (ask the rules) until the first rule
// text is installed; after a clearing the largest priority of the rules then
// added (0 when there are none), stored once when they are all in place; raised
// by every rule added without clearing.
extern std::atomic<int32_t> lowestAllowedPriority;

// The level whose upper- or lower-case name begins the text (tried in the order
// GLOBAL, DEBUG, INFO, WARNING, ERROR, FATAL, VERBOSE, TRACE), else
// el::Level::Unknown. Characters after the name are not looked at.
el::Level levelFromStringPrefix(const char* text) noexcept;

// True when every pair of the rule text gives a rule: none lacks its category
// or a level name at its end (setCategories drops those without a word).
bool everyPairParses(const char* text);

// Whole-text wildcard match: "*" any run (also none), "?" one character, every
// other character only itself. Runs in O(len(text) * len(pattern)).
bool wildcardMatch(const char* text, const char* pattern) noexcept;

// The category rules with their per-category cache. One process-wide instance
// (categoryRegistry()); guarded by the back end's recursive lock of the object.
class CategoryRegistry : public el::base::threading::ThreadSafe {
 public:
  // The rule test with its cache.
  bool priorityAllowed(int priority, const std::string& category);
  // Same without the fast ceiling test, for callers that want to know whether a
  // costly block of log statements would be written.
  bool categoryAllowed(el::Level level, const std::string& category) {
    return priorityAllowed(levelToPriority(level), category);
  }
  // Adds the rules of the text (null: none), after dropping every rule when
  // `clear` is set. Malformed pairs are dropped silently.
  void setCategories(const char* text, bool clear);
  // Every rule text given since the last clearing, joined by ",".
  std::string getCategories();
  // Drops the rules and the cache, ceiling back to "ask the rules"; the text stays.
  void clearCategories();
  void addCategoryRule(const std::string& category, el::Level level);

  // Source-path prefix removed from file names in log lines.
  void setFilenameCommonPrefix(const std::string& prefix);
  std::string getFilenameCommonPrefix();

 private:
  std::vector<std::pair<std::string, el::Level>> m_categoryRules;  // later rules win
  std::map<std::string, int32_t> m_categoryCache;  // category -> matched priority, -1 none
  std::string m_categoryText;
  std::string m_filenameCommonPrefix;
};

// The process-wide registry (made on first use, never destroyed, so that
// statements made while the process ends stay safe).
CategoryRegistry& categoryRegistry();

// Creates the logging back end's storage on first use (see log_writer.cpp).
void ensureStorage();

bool levelAllowedSlow(int priority, const char* category);

}  // namespace base

// Static interface of the category rules, beside the back end's el::Loggers
// (which has no such members); each makes sure the back end exists first.
namespace loggers {
void setCategories(const char* text, bool clear);
std::string getCategories();
void clearCategories();
void setFilenameCommonPrefix(const std::string& prefix);
}  // namespace loggers

namespace base {

// The gate. The category must not be null (categories are literals).
inline bool levelAllowed(el::Level level, const char* category) {
  const int priority = levelToPriority(level);
  if (priority > lowestAllowedPriority.load(std::memory_order_acquire)) return false;
  return levelAllowedSlow(priority, category);
}

}  // namespace base
}  // namespace el
