// The checkpoints file: {"hashlines": [{"height": N, "hash": "<64 hex>"}, ...]}.
// Only points above the highest one held when the load starts are added, so
// the file can never move a compiled-in point.
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "checkpoints/checkpoints.h"
#include "common/log_escape.h"
#include "file_io_utils.h"
#include "log/misc_log_ex.h"
#include "serialization/keyvalue_serialization.h"
#include "storages/portable_storage.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "checkpoints"

namespace nodara {

namespace {

// The largest checkpoints file read into memory.
constexpr std::size_t max_checkpoints_file_size = 1000000000;

struct t_hash_json_entry : lattis::serialization::kv_serializable<t_hash_json_entry> {
  std::uint64_t height = 0;
  std::string hash;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    // The quoted names are the keys looked up in each array element, so changing one changes which
    // files can be read.
    walk.field("height", self.height);
    walk.field("hash", self.hash);
  }
};

struct t_hash_json : lattis::serialization::kv_serializable<t_hash_json> {
  std::vector<t_hash_json_entry> hashlines;
  template <typename Walk, typename Self>
  static void key_map(Walk& walk, Self& self) {
    walk.field("hashlines", self.hashlines);
  }
};

// Reads, parses and maps the file in turn; the first stage that fails ends the load before any
// checkpoint is touched.
bool load_hash_json(const std::string& path, t_hash_json& hashes) {
  std::string text;
  if (!lattis::file_io::load_file_to_string(path, text, max_checkpoints_file_size)) return false;
  lattis::serialization::portable_storage storage;
  if (!storage.load_from_json(text)) return false;
  return hashes.load(storage);
}

}  // namespace

bool checkpoints::load_checkpoints_from_json(const std::string& json_hashfile_fullpath) {
  boost::system::error_code ec;
  // This overload reports trouble through ec instead of throwing, and an error during the lookup
  // leaves by the same path as a missing file.
  if (!boost::filesystem::exists(json_hashfile_fullpath, ec) || ec) {
    MINFO("Blockchain checkpoints file not found");
    return true;
  }
  MINFO("Adding checkpoints from blockchain hashfile");
  // Taken once, so points added from the file do not raise the bar: with 100 held, a file listing
  // 300 and then 200 gets both added.
  const std::uint64_t prev_max_height = get_max_height();
  MINFO("Hard-coded max checkpoint height is " << prev_max_height);

  t_hash_json hashes;
  if (!load_hash_json(json_hashfile_fullpath, hashes)) {
    MERROR("Error loading checkpoints from " << json_hashfile_fullpath);
    return false;
  }
  for (const t_hash_json_entry& entry : hashes.hashlines) {
    // Equal heights are skipped too, before any hash comparison, so a different hash at or below
    // the bar is ignored rather than reported as a conflict.
    if (entry.height <= prev_max_height) {
      MINFO("ignoring checkpoint height " << entry.height);
      continue;
    }
    MINFO("Adding checkpoint height " << entry.height << ", hash=" << tools::escape_for_log(entry.hash));
    // Can still refuse an undecodable hash, or a height the file lists twice with different
    // hashes.
    if (!add_checkpoint(entry.height, entry.hash, "")) return false;
  }
  return true;
}

}  // namespace nodara
