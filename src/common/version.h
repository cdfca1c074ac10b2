// The node's own release, as it names itself to operators, scripts and the
// update check. The release sets its number and the source revision it was
// built from here, and nowhere else: --version, help, the start line and the
// RPC answers all show the full text made of the two.
#pragma once

// Four dot-separated numbers of one or two digits.
#define KAVREL_RELEASE_NUMBER "0.1.0.0"
// "release" for a tagged release, otherwise the first nine lowercase hex
// digits of the commit the node was built from.
#define KAVREL_SOURCE_TAG "release"

namespace tools {

// The release number: what the update check compares announced releases with.
constexpr const char KAVREL_VERSION[] = KAVREL_RELEASE_NUMBER;
// The full version text, number and source tag.
constexpr const char KAVREL_VERSION_FULL[] = KAVREL_RELEASE_NUMBER "-" KAVREL_SOURCE_TAG;

}  // namespace tools
