#!/usr/bin/env bash
# Makes the TLS credentials the network tests use, with the openssl command,
# into tests/data/net_ssl/ (or the folder given). Valid for a century, so that
# the committed files outlive the tests.
#   ca        a certificate authority
#   node      a server certificate for "node.test", issued by ca
#   self      a self-signed certificate for "node.test", issued by nobody in ca
#   client    a self-signed certificate a client presents
#   other_ca  a second authority that issued nothing here
#   stock_rsa a 4096-bit RSA key alone: the key that generated credentials take
#             in tests that are not about the generation (support/stock_tls_key.h)
set -euo pipefail
out="${1:-$(cd "$(dirname "$0")/.." && pwd)/data/net_ssl}"
mkdir -p "$out"
cd "$out"
days=36500
ec() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key"; }

for name in ca other_ca; do
  ec "$name"
  openssl req -x509 -new -key "$name.key" -sha256 -days $days -subj "/CN=Kavrel test $name" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -out "$name.crt"
done

ec node
openssl req -new -key node.key -subj "/CN=node.test" -out node.csr
printf 'subjectAltName=DNS:node.test\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth,clientAuth\n' > node.ext
openssl x509 -req -in node.csr -CA ca.crt -CAkey ca.key -set_serial 2 -sha256 -days $days -extfile node.ext -out node.crt
rm node.csr node.ext

for name in self client; do
  ec "$name"
  openssl req -x509 -new -key "$name.key" -sha256 -days $days -subj "/CN=node.test" \
    -addext subjectAltName=DNS:node.test -out "$name.crt"
done
rm -f ca.srl

openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out stock_rsa.key
