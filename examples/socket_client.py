#!/usr/bin/env python3
"""Tamor's remote interface over a plain TCP socket: who answers, the token,
laser 1 to 40 % through the guard, a wait until the unit has confirmed it,
and the latest readings.

    examples/socket_client.py [--host 127.0.0.1] [--port 5025] [--token-file PATH]

Start Tamor with --remote (or check Data > Remote control) and connect it to
the unit first.
"""

import argparse
import os
import socket
import sys
from pathlib import Path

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


class Instrument:
    """One connection: a line out, a line back."""

    def __init__(self, host, port, timeout):
        # *OPC? waits up to 10 s for the unit.
        self.sock_ = socket.create_connection((host, port), timeout=timeout)
        self.stream_ = self.sock_.makefile("rw", encoding="ascii", newline="\n")

    def write(self, command):
        self.stream_.write(command + "\n")
        self.stream_.flush()

    def query(self, command):
        self.write(command)
        line = self.stream_.readline()
        if not line:
            raise ConnectionError("the connection closed")
        return line.rstrip("\r\n")

    def checkErrors(self):
        """Raises on the first entry of this connection's error queue."""
        error = self.query("SYST:ERR?")
        if not error.startswith("0,"):
            raise RuntimeError(error)

    def close(self):
        self.stream_.close()
        self.sock_.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--token-file", type=Path, default=defaultTokenFile())
    args = parser.parse_args()

    token = args.token_file.read_text(encoding="ascii").strip()
    unit = Instrument(args.host, args.port, timeout=15)
    try:
        print("*IDN?", unit.query("*IDN?"))
        print("LINK?", unit.query("LINK?"))
        unit.write("SYST:AUTH " + token)
        unit.write("LAS1 40")
        unit.checkErrors()
        # 1 once the unit has confirmed every set-point asked for; 0 when the
        # link ended or 10 s passed.
        print("*OPC?", unit.query("*OPC?"))
        print("MEAS:ALL?", unit.query("MEAS:ALL?"))
    except RuntimeError as error:
        print("error:", error, file=sys.stderr)
        return 1
    finally:
        unit.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
