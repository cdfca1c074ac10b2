/*
 * Compares stored blocks with the ids recorded for them and puts a mismatch into words. One helper
 * parses the blob and checks its hash; the main-chain functions add the height and throw through
 * the damage log, while the alternative-block function logs and returns false.
 */
#include "blockchain_db/stored_block.h"

#include <optional>
#include <string>

#include "hex.h"
#include "nodara_basic/nodara_format_utils.h"

namespace nodara {

namespace {

std::string bracketed(const crypto::hash& h) { return "<" + lattis::hex::encode_string(h.data, sizeof(h.data)) + ">"; }

std::string wrong_id(const crypto::hash& computed, const crypto::hash& recorded) {
  return "hashes to " + bracketed(computed) + ", not to its recorded id " + bracketed(recorded);
}

std::string at_height(std::uint64_t height, const std::string& fault) {
  return "The store is damaged at height " + std::to_string(height) + ": the block stored there " + fault;
}

const char UNPARSABLE[] = "does not parse";

// Why `blob` is not the block `id` names; nothing when it is.
std::optional<std::string> fault_of(const blobdata_ref& blob, const crypto::hash& id, block& b) {
  crypto::hash computed{};
  // The parse fills b before the ids are compared, so a block with the wrong id still ends up in
  // b. Its contents count only once the whole check has passed.
  if (!parse_and_validate_block_from_blob(blob, b, computed)) return std::string(UNPARSABLE);
  if (computed != id) return wrong_id(computed, id);
  return std::nullopt;
}

}  // namespace

void require_sound_block(const store_damage_log& log, const blobdata_ref& blob, std::uint64_t height,
                         const crypto::hash& recorded_id, block& b) {
  if (const std::optional<std::string> fault = fault_of(blob, recorded_id, b)) {
    const std::string text = at_height(height, *fault);
    // The sentence is its own place key. It holds the height and, for a wrong id, both hashes, so
    // different damage at one height gets its own line while a repeat is held back.
    log.refuse(text, text);
  }
}

void refuse_unparsable_block(const store_damage_log& log, std::uint64_t height) {
  const std::string text = at_height(height, UNPARSABLE);
  // The wording matches that of a failed parse in require_sound_block, so both routes share one
  // log entry per height.
  log.refuse(text, text);
}

void require_recorded_id(const store_damage_log& log, std::uint64_t height, const crypto::hash& computed_id,
                         const crypto::hash& recorded_id) {
  if (computed_id == recorded_id) return;
  const std::string text = at_height(height, wrong_id(computed_id, recorded_id));
  log.refuse(text, text);
}

bool sound_alt_block(const store_damage_log& log, const blobdata_ref& blob, const crypto::hash& id, block& b) {
  const std::optional<std::string> fault = fault_of(blob, id, b);
  if (!fault) return true;
  const std::string text = "The store is damaged: the alternative block filed as " + bracketed(id) + " " + *fault;
  // Logging without throwing leaves it to the caller how to go on without this block.
  log.say(text, text);
  return false;
}

}  // namespace nodara
