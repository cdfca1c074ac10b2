#!/usr/bin/env bash
# Writes the DNSSEC-signed test zone kavrel.test. that the resolver tests load
# into libunbound as a local authority, so validation runs without any server.
# Needs Debian's ldnsutils (only to regenerate; the tests read the files).
#   tests/models/make_signed_dns_zone.sh tests/data/dns
# The signatures expire at the end of 2037; regenerate before then.
# bad.kavrel.test's record is altered after signing, so it never validates.
set -euo pipefail
out="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
hash1=$(printf 'release 1.2.3' | sha256sum | cut -d' ' -f1)
hash2=$(printf 'release 1.2.4' | sha256sum | cut -d' ' -f1)
cat > "$work/kavrel.test.zone" <<ZONE
\$ORIGIN kavrel.test.
\$TTL 3600
@ IN SOA ns.kavrel.test. admin.kavrel.test. 1 7200 3600 1209600 3600
@ IN NS ns.kavrel.test.
ns IN A 192.0.2.1
good IN TXT "kavreld:linux-x64:1.2.3:$hash1"
good IN TXT "kavreld:linux-x64:1.2.4:$hash2"
mirror IN TXT "kavreld:linux-x64:1.2.4:$hash2"
mirror IN TXT "kavreld:linux-x64:1.2.3:$hash1"
bad IN TXT "kavreld:linux-x64:9.9.9:$hash1"
host IN A 192.0.2.7
host IN AAAA 2001:db8::7
ZONE
cd "$work"
key=$(ldns-keygen -a ECDSAP256SHA256 -k kavrel.test)
ldns-signzone -i 20200101000000 -e 20371231000000 -n kavrel.test.zone "$key"
sed -i 's/kavreld:linux-x64:9\.9\.9:/kavreld:linux-x64:9.9.8:/' kavrel.test.zone.signed
cp kavrel.test.zone.signed "$out/kavrel.test.zone.signed"
cp "$key.ds" "$out/kavrel.test.ds"
