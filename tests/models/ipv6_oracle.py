#!/usr/bin/env python3
# For each IPv6 text of the input file (one a line): the compressed text,
# whether the address is publicly routable (not unspecified, loopback,
# multicast, link-local, site-local, unique-local or IPv4-mapped), its /64
# network, and its value as a 128-bit decimal number, separated by spaces.
import ipaddress
import sys

UNIQUE_LOCAL = ipaddress.ip_network("fc00::/7")

with open(sys.argv[1]) as cases:
    for line in cases:
        text = line.strip()
        if not text:
            continue
        a = ipaddress.IPv6Address(text)
        public = not (a.is_unspecified or a.is_loopback or a.is_multicast or a.is_link_local
                      or a.is_site_local or a in UNIQUE_LOCAL or a.ipv4_mapped is not None)
        net64 = ipaddress.ip_network((a, 64), strict=False).network_address
        print(a.compressed, int(public), net64.compressed, int(a))
