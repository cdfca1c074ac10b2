// The checkpoint set of a chain: heights bound to the block hash the chain
// must carry there, some also to the cumulative difficulty the chain must have
// reached there. A set only grows; a point may be added again with the same
// hash, never with another.
//
// Points come from three places: the list compiled in for each network, the
// JSON file "checkpoints.json" in the data directory (an object with the array
// "hashlines" of {"height", "hash"} objects), and TXT records published in DNS
// ("<height>:<64 hex digits>"), taken only when most of the network's
// checkpoint hosts publish the same record set with valid DNSSEC.
//
// The set has no lock of its own: its owner keeps readers and writers apart.
// Every log line goes to category "checkpoints".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/network_type.h"
#include "crypto/hash.h"
#include "nodara_basic/difficulty.h"
#include "span.h"

namespace nodara {

class checkpoints {
 public:
  checkpoints() = default;

  // Adds the hash point (64 hexadecimal digits) and, when the text is not
  // empty, the difficulty point at `height`. The difficulty is decimal, or
  // hexadecimal after "0x"/"0X", or octal after a leading "0". False when the
  // hash does not decode, when another hash or difficulty is recorded at the
  // height, or when the difficulty does not parse (the hash point then stays).
  bool add_checkpoint(std::uint64_t height, const std::string& hash_str, const std::string& difficulty_str);

  // A point lies at or above `height`.
  bool is_height_covered(std::uint64_t height) const;
  // False only when a point at `height` names another hash; the flag tells
  // whether there is a point at exactly that height.
  bool check_block(std::uint64_t height, const crypto::hash& h, bool& is_a_checkpoint) const;
  bool check_block(std::uint64_t height, const crypto::hash& h) const;
  // Whether a block at `block_height` may join an alternative chain while the
  // main chain holds `blockchain_height` blocks: never at height 0, otherwise
  // only above the highest point at or below the chain height.
  bool allows_alternative_block(std::uint64_t blockchain_height, std::uint64_t block_height) const;
  // The highest point's height, 0 for an empty set.
  std::uint64_t get_max_height() const;
  // The highest point strictly below `height`, 0 when there is none.
  std::uint64_t get_highest_checkpoint_below(std::uint64_t height) const;
  const std::map<std::uint64_t, crypto::hash>& get_hash_points() const { return m_hashes_by_height; }
  const std::map<std::uint64_t, difficulty_type>& get_difficulty_points() const { return m_difficulties_by_height; }
  // False when `other` names another hash at a height both sets hold.
  bool check_for_conflicts(const checkpoints& other) const;

  // The compiled-in list of the network (the main network's for any type but
  // the test and stage networks). False at the first refused entry; the
  // entries before it stay.
  bool add_builtin_checkpoints(network_type nettype);
  // The file's points above the highest point held when the load starts. A
  // missing file is no failure; an unreadable or malformed one, or a point that
  // conflicts, is (the points added before it stay).
  bool load_checkpoints_from_json(const std::string& json_hashfile_fullpath);
  // The points the network's checkpoint hosts agree on. No agreed answer adds
  // nothing and is no failure; a well-formed record that conflicts with a
  // point of the set is. Malformed records are skipped.
  bool fetch_checkpoints_from_dns(network_type nettype = MAINNET);
  // The file, then DNS when asked; both run, and both must succeed.
  bool load_all_checkpoints(const std::string& json_hashfile_fullpath, network_type nettype = MAINNET,
                            bool dns = true);

  // One compiled-in entry: height, 64 hexadecimal digits, and the cumulative
  // difficulty as text (empty for none).
  struct builtin_entry {
    std::uint64_t height;
    const char* hash;
    const char* difficulty;
  };
  // Adds the entries in order; false at the first refused one (the entries
  // before it stay).
  bool add_checkpoints(lattis::span<const builtin_entry> entries);

 private:
  std::map<std::uint64_t, crypto::hash> m_hashes_by_height;
  std::map<std::uint64_t, difficulty_type> m_difficulties_by_height;
};

// The compiled-in list of a network (the main network's for any type but the
// test and stage networks), in ascending height.
lattis::span<const checkpoints::builtin_entry> builtin_checkpoint_list(network_type nettype);
// The checkpoint hosts of a network, four each (the main network's for any
// type but the test and stage networks).
const std::vector<std::string>& checkpoint_dns_hosts(network_type nettype);

// A DNS checkpoint record: the height before the first colon (decimal, read
// as a stream reads an unsigned number: leading white space skipped, stopping
// at the first non-digit) and exactly 64 hexadecimal digits after it. False
// for anything else.
bool parse_dns_checkpoint_record(const std::string& record, std::uint64_t& height, std::string& hash_str);

// The difficulty text of a checkpoint: decimal, "0x"/"0X" hexadecimal or
// leading-"0" octal, below 2^128. False for anything else.
bool parse_checkpoint_difficulty(const std::string& text, difficulty_type& difficulty);

}  // namespace nodara
