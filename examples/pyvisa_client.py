#!/usr/bin/env python3
"""Tamor's remote interface through PyVISA and its pure Python backend
(pyvisa-py), as a raw socket instrument: who answers, the token, laser 1 to
40 %, a wait until the unit has confirmed it, and the latest readings.

    examples/pyvisa_client.py [--host 127.0.0.1] [--port 5025] [--token-file PATH]

Needs PyVISA and pyvisa-py (Debian: python3-pyvisa python3-pyvisa-py).
"""

import argparse
import os
import sys
from pathlib import Path

import pyvisa

TokenName = "tamor-remote.token"


def defaultTokenFile():
    """The token of the build tree beside this folder, else the installed program's."""
    build = Path(__file__).resolve().parent.parent / "build" / TokenName
    if build.exists():
        return build
    config = os.environ.get("XDG_CONFIG_HOME", "")
    if not os.path.isabs(config):
        config = os.path.join(os.path.expanduser("~"), ".config")
    return Path(config) / "tamor" / TokenName


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--token-file", type=Path, default=defaultTokenFile())
    args = parser.parse_args()

    token = args.token_file.read_text(encoding="ascii").strip()
    manager = pyvisa.ResourceManager("@py")
    unit = manager.open_resource(f"TCPIP::{args.host}::{args.port}::SOCKET",
                                 read_termination="\n", write_termination="\n",
                                 timeout=15000)  # ms; *OPC? waits up to 10 s
    try:
        print("*IDN?", unit.query("*IDN?"))
        unit.write("SYST:AUTH " + token)
        unit.write("LAS1 40")
        error = unit.query("SYST:ERR?")
        if not error.startswith("0,"):
            print("error:", error, file=sys.stderr)
            return 1
        print("*OPC?", unit.query("*OPC?"))
        print("MEAS:ALL?", unit.query("MEAS:ALL?"))
    finally:
        unit.close()
        manager.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
