// The log gate, the category rules and their parser.
#include "log/log_gate.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace el {
namespace base {

std::atomic<int32_t> lowestAllowedPriority{std::numeric_limits<int32_t>::max()};

namespace {
// Counts the changes of the rules (each empties the registry's cache). A
// thread remembers the registry's answers for a few categories with the
// count they were given at, and asks again once the count moved: while the
// rules stand, statements that pass the ceiling take no lock.
std::atomic<uint64_t> rulesGeneration{0};
void rulesChanged() { rulesGeneration.fetch_add(1, std::memory_order_release); }
}  // namespace

namespace {
struct level_name {
  el::Level level;
  const char* upper;
  const char* lower;
};
// The order in which names are tried when parsing a level part.
constexpr level_name LEVEL_NAMES[] = {
    {el::Level::Global, "GLOBAL", "global"},   {el::Level::Debug, "DEBUG", "debug"},
    {el::Level::Info, "INFO", "info"},         {el::Level::Warning, "WARNING", "warning"},
    {el::Level::Error, "ERROR", "error"},      {el::Level::Fatal, "FATAL", "fatal"},
    {el::Level::Verbose, "VERBOSE", "verbose"}, {el::Level::Trace, "TRACE", "trace"},
};

std::size_t levelNameLength(el::Level level) {
  for (const level_name& name : LEVEL_NAMES)
    if (name.level == level) return std::strlen(name.upper);
  return 0;
}
}  // namespace

el::Level levelFromStringPrefix(const char* text) noexcept {
  for (const level_name& name : LEVEL_NAMES) {
    const std::size_t n = std::strlen(name.upper);
    // strncmp stops at the text's terminator, so a short text never reads past it.
    if (std::strncmp(text, name.upper, n) == 0 || std::strncmp(text, name.lower, n) == 0)
      return name.level;
  }
  return el::Level::Unknown;
}

bool wildcardMatch(const char* text, const char* pattern) noexcept {
  // Greedy match that remembers the last "*": on a mismatch the star absorbs one
  // more character. Equivalent to the recursive definition, without its
  // exponential cost on patterns with many stars.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*text) {
    if (*pattern == '*') {
      star = pattern++;
      resume = text;
    } else if (*pattern == '?' || (*pattern && *pattern == *text)) {
      ++pattern;
      ++text;
    } else if (star) {
      pattern = star + 1;
      text = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

// Pairs "category:LEVEL" separated by ",". Everything before the first ":" is
// the category; in the level part a recognised name sets the level, a further
// ":" changes nothing, any other character clears it, so the level is the name
// the level part ends with. Pairs without a category or a level are dropped
// (`drop` hears of each); empty pieces between commas are no pairs at all.
template <typename AddRule, typename DropPair>
static void parseRules(const char* text, AddRule&& add, DropPair&& drop) {
  std::string category;
  el::Level level = el::Level::Unknown;
  bool in_category = true;
  bool in_pair = false;  // the piece since the last "," is not empty
  auto finish_pair = [&] {
    if (!category.empty() && level != el::Level::Unknown)
      add(category, level);
    else if (in_pair)
      drop();
    category.clear();
    level = el::Level::Unknown;
    in_category = true;
    in_pair = false;
  };
  for (const char* p = text; *p; ++p) {
    if (*p != ',') in_pair = true;
    if (*p == ',') {
      finish_pair();
    } else if (*p == ':') {
      in_category = false;
    } else if (in_category) {
      category += *p;
    } else {
      level = levelFromStringPrefix(p);
      if (level != el::Level::Unknown) p += levelNameLength(level) - 1;
    }
  }
  finish_pair();
}

bool everyPairParses(const char* text) {
  bool dropped = false;
  parseRules(text, [](const std::string&, el::Level) {}, [&] { dropped = true; });
  return !dropped;
}

CategoryRegistry& categoryRegistry() {
  static CategoryRegistry* registry = new CategoryRegistry();
  return *registry;
}

bool CategoryRegistry::priorityAllowed(int priority, const std::string& category) {
  el::base::threading::ScopedLock lock(this->lock());
  const auto cached = m_categoryCache.find(category);
  if (cached != m_categoryCache.end()) return cached->second >= priority;
  if (m_categoryRules.empty()) return false;
  for (auto rule = m_categoryRules.rbegin(); rule != m_categoryRules.rend(); ++rule) {
    if (wildcardMatch(category.c_str(), rule->first.c_str())) {
      const int32_t allowed = levelToPriority(rule->second);
      m_categoryCache.emplace(category, allowed);
      return allowed >= priority;
    }
  }
  m_categoryCache.emplace(category, -1);
  return false;
}

void CategoryRegistry::addCategoryRule(const std::string& category, el::Level level) {
  el::base::threading::ScopedLock lock(this->lock());
  m_categoryRules.emplace_back(category, level);
  m_categoryCache.clear();
  rulesChanged();
  const int32_t priority = levelToPriority(level);
  if (priority > lowestAllowedPriority.load()) lowestAllowedPriority.store(priority);
}

void CategoryRegistry::setCategories(const char* text, bool clear) {
  el::base::threading::ScopedLock lock(this->lock());
  // The ceiling is stored once, after the new rules are in place: storing 0
  // first would let the lock-free gate refuse, during the change, statements
  // that both the old and the new rules allow.
  int32_t ceiling = clear ? 0 : lowestAllowedPriority.load();
  if (clear) {
    m_categoryRules.clear();
    m_categoryCache.clear();
    rulesChanged();
    m_categoryText.clear();
  }
  if (text != nullptr) {
    if (!m_categoryText.empty()) m_categoryText += ',';
    m_categoryText += text;
    parseRules(text, [&](const std::string& category, el::Level level) {
      m_categoryRules.emplace_back(category, level);
      m_categoryCache.clear();
      rulesChanged();
      ceiling = std::max(ceiling, levelToPriority(level));
    }, [] {});
  }
  lowestAllowedPriority.store(ceiling);
}

std::string CategoryRegistry::getCategories() {
  el::base::threading::ScopedLock lock(this->lock());
  return m_categoryText;
}

void CategoryRegistry::clearCategories() {
  el::base::threading::ScopedLock lock(this->lock());
  m_categoryRules.clear();
  m_categoryCache.clear();
  rulesChanged();
  lowestAllowedPriority.store(std::numeric_limits<int32_t>::max());
}

void CategoryRegistry::setFilenameCommonPrefix(const std::string& prefix) {
  el::base::threading::ScopedLock lock(this->lock());
  m_filenameCommonPrefix = prefix;
}

std::string CategoryRegistry::getFilenameCommonPrefix() {
  el::base::threading::ScopedLock lock(this->lock());
  return m_filenameCommonPrefix;
}

namespace {
// One thread's answers of the registry for one category, a slot per category
// address. The text is compared too: a category need not be a literal, and
// another text may come at an address once used. The slots have no
// destructor: statements made by the destructors of a thread's other
// thread-local objects, or of the main thread's static ones, still find them
// whole after the thread's destructors have begun.
struct remembered_category {
  char category[64];    // the text; a longer one is not remembered
  uint64_t generation;  // the rules' count the answers were given at
  uint8_t known;        // bit p: the answer for priority p is in `allowed`
  uint8_t allowed;      // bit p: priority p is let through
};
static_assert(std::is_trivially_destructible<remembered_category>::value,
              "a thread's slots must outlive its other thread-local objects");
constexpr std::size_t REMEMBERED_CATEGORIES = 32;
constexpr int REMEMBERED_PRIORITIES = 8;

remembered_category& slot_of(const char* category) {
  // Zero-initialised: every slot holds the empty text with nothing known.
  thread_local remembered_category slots[REMEMBERED_CATEGORIES];
  return slots[(reinterpret_cast<std::uintptr_t>(category) >> 3) % REMEMBERED_CATEGORIES];
}
}  // namespace

bool levelAllowedSlow(int priority, const char* category) {
  ensureStorage();
  const std::size_t length = std::strlen(category);
  if (priority < 0 || priority >= REMEMBERED_PRIORITIES || length >= sizeof(remembered_category::category))
    return categoryRegistry().priorityAllowed(priority, std::string(category, length));
  // The count is read before the registry is asked: a change of the rules
  // in between leaves the slot with the older count, asked again next time.
  const uint64_t generation = rulesGeneration.load(std::memory_order_acquire);
  remembered_category& slot = slot_of(category);
  if (slot.generation != generation || std::strcmp(slot.category, category) != 0) {
    std::memcpy(slot.category, category, length + 1);
    slot.generation = generation;
    slot.known = 0;
    slot.allowed = 0;
  }
  const auto bit = static_cast<uint8_t>(1u << priority);
  if ((slot.known & bit) == 0) {
    if (categoryRegistry().priorityAllowed(priority, std::string(category, length))) slot.allowed |= bit;
    slot.known |= bit;
  }
  return (slot.allowed & bit) != 0;
}

}  // namespace base
}  // namespace el

namespace el {
namespace loggers {

void setCategories(const char* text, bool clear) {
  el::base::ensureStorage();
  el::base::categoryRegistry().setCategories(text, clear);
}

std::string getCategories() {
  el::base::ensureStorage();
  return el::base::categoryRegistry().getCategories();
}

void clearCategories() {
  el::base::ensureStorage();
  el::base::categoryRegistry().clearCategories();
}

void setFilenameCommonPrefix(const std::string& prefix) {
  el::base::ensureStorage();
  el::base::categoryRegistry().setFilenameCommonPrefix(prefix);
}

}  // namespace loggers
}  // namespace el
