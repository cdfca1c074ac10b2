"""Functional tests of kavreld: real nodes on loopback addresses, each with
its own data folder, driven over RPC and a scripted peer."""
