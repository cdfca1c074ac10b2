"""Prints the system name, kernel version and release as uname reports them."""
import os

u = os.uname()
print(u.sysname, u.version, u.release)
