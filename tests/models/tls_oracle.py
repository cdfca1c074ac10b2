#!/usr/bin/env python3
"""Independent answers for the TLS tests, from Python's ssl module and the
openssl command.

  tls_oracle.py clienthello HOST   hex of the first bytes a TLS client sends
  tls_oracle.py fingerprint CRT    hex SHA-256 of the certificate's DER form
  tls_oracle.py certinfo CRT KEY   key=value lines that describe the pair
"""
import hashlib
import ssl
import subprocess
import sys
from datetime import datetime, timezone


def openssl(*args):
    return subprocess.run(("openssl",) + args, check=True, capture_output=True, text=True).stdout


def clienthello(host):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    client = context.wrap_bio(incoming, outgoing, server_hostname=host)
    try:
        client.do_handshake()
    except ssl.SSLWantReadError:
        pass
    print(outgoing.read().hex())


def fingerprint(crt):
    with open(crt) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read())
    print(hashlib.sha256(der).hexdigest())


def epoch(text):
    # openssl's dates look like "Dec 17 12:00:00 2026 GMT"
    return int(datetime.strptime(text, "%b %d %H:%M:%S %Y %Z").replace(tzinfo=timezone.utc).timestamp())


def certinfo(crt, key):
    fields = {}
    for line in openssl("x509", "-in", crt, "-noout", "-serial", "-startdate", "-enddate",
                        "-nameopt", "RFC2253", "-subject", "-issuer").splitlines():
        name, _, value = line.partition("=")
        fields[name.strip()] = value.strip()
    text = openssl("x509", "-in", crt, "-noout", "-text")
    algorithm = [l.strip() for l in text.splitlines() if "Signature Algorithm:" in l][0]
    key_text = openssl("pkey", "-in", key, "-noout", "-text")
    first = key_text.splitlines()[0]  # "Private-Key: (4096 bit, 2 primes)"
    bits = first.split("(")[1].split(" ")[0]
    key_type = "EC" if "ASN1 OID:" in key_text else ("RSA" if "publicExponent" in key_text else "other")
    curve = [l.split(":")[1].strip() for l in key_text.splitlines() if "ASN1 OID:" in l]
    exponent = [l.split(":")[1].strip().split(" ")[0] for l in key_text.splitlines() if "publicExponent" in l]
    matches = openssl("x509", "-in", crt, "-noout", "-pubkey") == openssl("pkey", "-in", key, "-pubout")
    print("serial=" + fields["serial"])
    print("subject=" + fields["subject"])
    print("issuer=" + fields["issuer"])
    print("not_before=%d" % epoch(fields["notBefore"]))
    print("not_after=%d" % epoch(fields["notAfter"]))
    print("signature=" + algorithm.split(":", 1)[1].strip())
    print("key_type=" + key_type)
    print("key_bits=" + bits)
    print("curve=" + (curve[0] if curve else ""))
    print("exponent=" + (exponent[0] if exponent else ""))
    print("key_matches=" + ("yes" if matches else "no"))


def main():
    command = sys.argv[1]
    if command == "clienthello":
        clienthello(sys.argv[2])
    elif command == "fingerprint":
        fingerprint(sys.argv[2])
    elif command == "certinfo":
        certinfo(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
