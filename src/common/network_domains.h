// Every DNS name and web address through which a deployed network reaches
// its nodes: DNS seeds, the DNS block list, checkpoint and update records,
// the release download bases and the DNSSEC probe.
//
// Whoever holds such names chooses a new node's first peers, its update
// notices and downloads and, with --enforce-dns-checkpointing, its
// checkpoints. This project holds none, so they all sit under the reserved
// top-level domain .invalid, which never resolves: no outside party is
// trusted by default, while every mechanism that reads them stays in place
// (tests drive those through their seams). A network that holds names of its
// own puts them here; the number of hosts per list is what the look-ups were
// built for (checkpoint and update records need most hosts to agree). The
// DNSSEC probe is the exception: it has no name until the network has one
// (see below).
#pragma once

namespace tools {
namespace network_domains {

// A records of the main network's seed nodes.
constexpr const char* DNS_SEED_HOSTS[] = {"seeds1.kavrel.invalid", "seeds2.kavrel.invalid", "seeds3.kavrel.invalid",
                                          "seeds4.kavrel.invalid"};

// TXT records of the hosts and subnets to block.
constexpr const char* DNS_BLOCKLIST_HOSTS[] = {
    "blocklist1.kavrel.invalid", "blocklist2.kavrel.invalid", "blocklist3.kavrel.invalid",
    "blocklist4.kavrel.invalid", "blocklist5.kavrel.invalid", "blocklist6.kavrel.invalid",
    "blocklist7.kavrel.invalid"};

// TXT records of each network's checkpoints.
constexpr const char* MAINNET_CHECKPOINT_HOSTS[] = {"checkpoints1.kavrel.invalid", "checkpoints2.kavrel.invalid",
                                                    "checkpoints3.kavrel.invalid", "checkpoints4.kavrel.invalid"};
constexpr const char* TESTNET_CHECKPOINT_HOSTS[] = {"testpoints1.kavrel.invalid", "testpoints2.kavrel.invalid",
                                                    "testpoints3.kavrel.invalid", "testpoints4.kavrel.invalid"};
constexpr const char* STAGENET_CHECKPOINT_HOSTS[] = {"stagenetpoints1.kavrel.invalid", "stagenetpoints2.kavrel.invalid",
                                                     "stagenetpoints3.kavrel.invalid", "stagenetpoints4.kavrel.invalid"};

// TXT records announcing releases.
constexpr const char* UPDATE_HOSTS[] = {"updates1.kavrel.invalid", "updates2.kavrel.invalid", "updates3.kavrel.invalid",
                                        "updates4.kavrel.invalid", "updates5.kavrel.invalid", "updates6.kavrel.invalid",
                                        "updates7.kavrel.invalid"};
// Where releases are downloaded from: the link shown to users, and the base
// of automatic downloads.
constexpr const char* USER_DOWNLOAD_BASE = "https://downloads.kavrel.invalid/";
constexpr const char* AUTO_DOWNLOAD_BASE = "https://updates.kavrel.invalid/";

// A name whose TXT records are always published signed: when the system's
// resolver cannot validate it, look-ups move to well-known validating
// resolvers. None yet: a name that never resolves (as every name under
// .invalid, which the resolver library answers itself) would never
// validate, and would send every node's look-ups away from the operator's
// resolver for good. Without a name there is no probe and the system's
// resolver stays. A network that publishes signed records puts one of its
// update hosts here.
constexpr const char* DNSSEC_PROBE_HOST = "";

}  // namespace network_domains
}  // namespace tools
