"""Prints where the voralin package goes below the install prefix given as the argument."""

import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
debian = "/usr/lib/python3/dist-packages" in sys.path
version = f"python{sys.version_info.major}.{sys.version_info.minor}"
if debian and prefix == "/usr":
    print("lib/python3/dist-packages")
elif debian and prefix == "/usr/local":
    print(f"lib/{version}/dist-packages")
else:
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"platbase": ".", "base": "."})
    print(os.path.relpath(path))
