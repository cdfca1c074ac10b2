// Update checks: the node's makers publish, identically and signed with DNSSEC,
// one TXT record per release under each of the update host names:
//
//   <software>:<build tag>:<version>:<hash of the release file>
//
// The records are taken only under the majority rule of the DNS look-up; the
// newest version offered for the caller's software and build tag is returned
// with the hash its download must have.
#pragma once

#include <string>
#include <vector>

namespace tools {

// The host names that publish update records: seven built in, which the front
// end (or a test) may replace before the checks that should use them.
std::vector<std::string> update_hosts();
void set_update_hosts(std::vector<std::string> hosts);
// The two download sites get_update_url starts from (each ending in "/"):
// built in, which the deployment (or a test) may replace.
void set_update_download_bases(std::string user_base, std::string auto_base);

// Looks the update records up and returns the newest version (and its hash) for
// the software name and build tag. False, with version and hash untouched, when
// the look-up failed or no record matched.
bool check_updates(const std::string& software, const std::string& buildtag, std::string& version,
                   std::string& hash);

// Picks from agreed update records, as check_updates does once the look-up has
// succeeded: records of another software or build tag are ignored, malformed
// ones are skipped with a warning, and the highest version wins (the last one
// among equal versions). The hash must be exactly 64 hexadecimal digits (a
// SHA-256 digest). An empty version, or one holding anything but letters,
// digits, ".", "-" and "_", or a number of more than 9 digits, is refused: it
// becomes part of a download address and is compared as numbers.
bool select_update(const std::vector<std::string>& records, const std::string& software,
                   const std::string& buildtag, std::string& version, std::string& hash);

// The download address of a release: the user download site when `user` is set,
// else the automatic-update site; then the sub-directory and "/" when not empty;
// then <software>-<build tag>-v<version>.tar.bz2. Bytes other than letters,
// digits and "-._~" in software, build tag and version are percent-encoded, so
// that none of them can leave the file name.
std::string get_update_url(const std::string& software, const std::string& subdir, const std::string& buildtag,
                           const std::string& version, bool user);

}  // namespace tools
