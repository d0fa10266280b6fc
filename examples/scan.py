#!/usr/bin/env python3
"""A scan as a script: steps a laser from a start to a stop position, waits
at each step until the unit has confirmed it and a settle time has passed,
collects the photodiode readings of a dwell time with DATA:READ? and prints
their averages as CSV on standard output.

    examples/scan.py [--laser 1] [--start 20] [--stop 60] [--step 5]
                     [--settle 0.5] [--dwell 1] [--host 127.0.0.1]
                     [--port 5025] [--token-file PATH] > scan.csv

Positions are percent in steps of 0.1, within the laser's limit (LIM?). A
move further than one step ramps at the slew limit; the scan waits for it.
"""

import argparse
import os
import socket
import sys
import time
from pathlib import Path

TokenName = "tamor-remote.token"
Photodiodes = ("PDL", "PDH")
# *OPC? answers 0 after 10 s; a ramp across the whole range at a slow slew
# takes longer, so the wait asks again while the link stays ready.
SettleLimitS = 300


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

    def __init__(self, host, port):
        self.sock_ = socket.create_connection((host, port), timeout=15)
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
        error = self.query("SYST:ERR?")
        if not error.startswith("0,"):
            raise RuntimeError(error)

    def waitSettled(self):
        end = time.monotonic() + SettleLimitS
        while self.query("*OPC?") != "1":
            # 0 queued why: the link ended (-240), or 10 s passed (-300).
            error = self.query("SYST:ERR?")
            if not error.startswith("-300,") or time.monotonic() > end:
                raise RuntimeError("not settled: " + error)

    def readings(self):
        """Every reading since the previous call: (time, channel, value) tuples."""
        answer = self.query("DATA:READ?").split(";")
        count = int(answer[0])
        rows = [tuple(item.split(",")) for item in answer[1:] if item]
        if len(rows) != count:
            raise RuntimeError(f"DATA:READ? announced {count} readings and held {len(rows)}")
        return rows

    def close(self):
        self.stream_.close()
        self.sock_.close()


def positions(start, stop, step):
    """start, start + step, ... up to stop, in tenths so that no rounding drifts."""
    first, last, stride = (round(v * 10) for v in (start, stop, abs(step)))
    if stride == 0:
        raise ValueError("the step is smaller than 0.1")
    stride = stride if last >= first else -stride
    return [tenths / 10 for tenths in range(first, last + (1 if stride > 0 else -1), stride)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--laser", type=int, choices=(1, 2), default=1)
    parser.add_argument("--start", type=float, default=20)
    parser.add_argument("--stop", type=float, default=60)
    parser.add_argument("--step", type=float, default=5)
    parser.add_argument("--settle", type=float, default=0.5, help="seconds after *OPC? before collecting")
    parser.add_argument("--dwell", type=float, default=1, help="seconds of readings averaged per step")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=5025)
    parser.add_argument("--token-file", type=Path, default=defaultTokenFile())
    args = parser.parse_args()

    token = args.token_file.read_text(encoding="ascii").strip()
    unit = Instrument(args.host, args.port)
    try:
        unit.write("SYST:AUTH " + token)
        unit.checkErrors()
        if unit.query("POLL?") != "1":
            unit.write("POLL ON")
        print("laser,position," + ",".join(f"{c},{c}_readings" for c in Photodiodes))
        for position in positions(args.start, args.stop, args.step):
            unit.write(f"LAS{args.laser} {position:.1f}")
            unit.checkErrors()
            unit.waitSettled()
            time.sleep(args.settle)
            unit.readings()  # what came while it moved and settled
            time.sleep(args.dwell)
            values = {c: [] for c in Photodiodes}
            for _, channel, value in unit.readings():
                if channel in values and value:
                    values[channel].append(float(value))
            cells = []
            for channel in Photodiodes:
                got = values[channel]
                cells += [f"{sum(got) / len(got):.4g}" if got else "", str(len(got))]
            print(f"{args.laser},{position:.1f}," + ",".join(cells), flush=True)
        lost = unit.query("DATA:LOST?")
        if lost != "0":
            print(f"{lost} readings were lost to the queue's bound", file=sys.stderr)
    except (RuntimeError, ValueError) as error:
        print("error:", error, file=sys.stderr)
        return 1
    finally:
        unit.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
