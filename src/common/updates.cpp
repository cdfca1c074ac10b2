#include "common/updates.h"

#include <cctype>

#include <iterator>

#include "common/dns_utils.h"
#include "common/format_utils.h"
#include "common/log_escape.h"
#include "common/network_domains.h"
#include "checked_mutex.h"
#include "crypto/hash.h"
#include "hex.h"
#include "log/misc_log_ex.h"

#undef KAVREL_DEFAULT_LOG_CATEGORY
#define KAVREL_DEFAULT_LOG_CATEGORY "updates"

namespace tools {
namespace {


bool is_ascii_alnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Splits at every ":"; adjacent separators give empty fields.
std::vector<std::string> split_fields(const std::string& record) {
  std::vector<std::string> fields(1);
  for (const char c : record) {
    if (c == ':')
      fields.emplace_back();
    else
      fields.back().push_back(c);
  }
  return fields;
}

// The hash is the SHA-256 digest of the release file that the download check
// compares with the file's own: exactly 64 hexadecimal digits, of either case
// as the hex codec reads them. A shorter, empty or otherwise malformed text
// could never match a digest and would only offer a release nobody can check.
bool acceptable_hash(const std::string& hash) {
  crypto::hash digest;
  return lattis::string_tools::hex_to_pod(hash, digest);
}

// The version becomes part of the download address and is compared as numbers:
// not empty, only letters, digits, ".", "-" and "_", and no run of more than 9
// digits, so that every field's number fits an int and no difference of two
// overflows.
bool acceptable_version(const std::string& version) {
  if (version.empty())
    return false;
  std::size_t digits = 0;
  for (const char c : version) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!is_ascii_alnum(u) && c != '.' && c != '-' && c != '_')
      return false;
    digits = (u >= '0' && u <= '9') ? digits + 1 : 0;
    if (digits > 9)
      return false;
  }
  return true;
}

std::string percent_encode(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (is_ascii_alnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += lattis::hex::upper_digit(u >> 4);
      out += lattis::hex::upper_digit(u);
    }
  }
  return out;
}

}  // namespace

namespace {

struct update_host_setting {
  lattis::checked_mutex mutex;
  std::string user_base LATTIS_GUARDED_BY(mutex) = network_domains::USER_DOWNLOAD_BASE;
  std::string auto_base LATTIS_GUARDED_BY(mutex) = network_domains::AUTO_DOWNLOAD_BASE;
  std::vector<std::string> hosts LATTIS_GUARDED_BY(mutex){std::begin(network_domains::UPDATE_HOSTS),
                                                          std::end(network_domains::UPDATE_HOSTS)};
};

update_host_setting& update_host_list() {
  static update_host_setting setting;
  return setting;
}

}  // namespace

std::vector<std::string> update_hosts() {
  lattis::scoped_lock lock(update_host_list().mutex);
  return update_host_list().hosts;
}

void set_update_hosts(std::vector<std::string> hosts) {
  lattis::scoped_lock lock(update_host_list().mutex);
  update_host_list().hosts = std::move(hosts);
}

void set_update_download_bases(std::string user_base, std::string auto_base) {
  lattis::scoped_lock lock(update_host_list().mutex);
  update_host_list().user_base = std::move(user_base);
  update_host_list().auto_base = std::move(auto_base);
}

bool select_update(const std::vector<std::string>& records, const std::string& software,
                   const std::string& buildtag, std::string& version, std::string& hash) {
  bool found = false;
  for (const std::string& record : records) {
    const std::vector<std::string> fields = split_fields(record);
    if (fields.size() != 4) {
      MWARNING("Updates record does not have 4 fields: " << escape_for_log(record));
      continue;
    }
    if (fields[0] != software || fields[1] != buildtag)
      continue;
    if (!acceptable_hash(fields[3])) {
      MWARNING("Invalid hash: " << escape_for_log(fields[3]));
      continue;
    }
    if (!acceptable_version(fields[2])) {
      MWARNING("Invalid version: " << escape_for_log(fields[2]));
      continue;
    }
    if (found) {
      const int order = compare_versions(version.c_str(), fields[2].c_str());
      if (order > 0)
        continue;
      if (order == 0 && hash != fields[3])
        MWARNING("Two matches found for " << escape_for_log(software) << " version " << version << " on "
                                          << escape_for_log(buildtag));
    }
    version = fields[2];
    hash = fields[3];
    found = true;
    MINFO("Found new version " << version << " with hash " << escape_for_log(hash));
  }
  return found;
}

bool check_updates(const std::string& software, const std::string& buildtag, std::string& version,
                   std::string& hash) {
  MDEBUG("Checking updates for " << escape_for_log(buildtag) << " " << escape_for_log(software));
  std::vector<std::string> records;
  if (!dns_utils::load_txt_records_from_dns(records, update_hosts()) || records.empty())
    return false;
  return select_update(records, software, buildtag, version, hash);
}

std::string get_update_url(const std::string& software, const std::string& subdir, const std::string& buildtag,
                           const std::string& version, bool user) {
  std::string url;
  {
    lattis::scoped_lock lock(update_host_list().mutex);
    url = user ? update_host_list().user_base : update_host_list().auto_base;
  }
  if (!subdir.empty())
    url += subdir + "/";
  url += percent_encode(software) + "-" + percent_encode(buildtag) + "-v" + percent_encode(version) + ".tar.bz2";
  return url;
}

}  // namespace tools
