// One way to refuse a block or a transaction. The check that fails writes
// its own line (its level, category and text; the log shows the check's own
// file and line), sets the verification-failed flag of the context and
// returns, in one expression:
//
//   if (!check_block_timestamp_main_chain(bl))
//     return REFUSE(bvc, Error, "verify", "Block with id: " << id << "\nhas invalid timestamp: " << bl.timestamp);
//
// A refusal whose line the check it relies on already wrote, or that has no
// line, is `return refused(bvc);`. The flags that tell why (orphaned, bad
// proof of work, missing transactions, a transaction's reason) are set where
// the reason is found, before the refusal.
#pragma once

#include <optional>
#include <ostream>
#include <sstream>
#include <type_traits>

#include "log/misc_log_ex.h"

namespace nodara {

// What a refusing check returns: false from a check that answers whether the
// block or transaction passes, no value from a step that returns what it
// found. It becomes a bool and nothing else: were it a number too, an
// optional number would take it as an engaged 0.
struct refusal {
  template <typename T, typename = std::enable_if_t<std::is_same_v<T, bool>>>
  constexpr operator T() const {
    return false;
  }
  template <typename T>
  constexpr operator std::optional<T>() const {
    return std::nullopt;
  }
};

// Sets the verification-failed flag of a block's or a transaction's
// verification context.
template <typename Context>
refusal refused(Context& context) {
  context.m_verification_failed = true;
  return refusal{};
}

namespace refusal_detail {

// Writes a refusal's line as the log statements do, with the place of the
// check that refused.
template <typename Text>
void write_line(el::Level level, const char* category, const char* file, int line, const char* function,
                const Text& text) {
  if (!el::base::levelAllowed(level, category)) return;
  std::ostringstream out;
  text(out);
  lattis::log::write(level, category, el::Color::Default, lattis::log::dispatch_normal, file, line, function,
                     out.str());
}

}  // namespace refusal_detail
}  // namespace nodara

// `level` is a level's name (Error, Info, Debug); `text` is streamed as in
// the log statements.
#define REFUSE(context, level, category, text)                                                        \
  (::nodara::refusal_detail::write_line(::el::Level::level, category, __FILE__, __LINE__, __func__,   \
                                        [&](std::ostream& refusal_text_) { refusal_text_ << text; }), \
   ::nodara::refused(context))
