#!/usr/bin/env python3
"""A PyVISA client (pyvisa-py, a raw socket resource) against the real program
offscreen, connected to the simulated unit and polling it: who answers, the
latest readings, a change refused without the token and taken with it, the
wait for the unit's confirmation, and the set-point on the unit's line.

    tst_pyvisa.py --tamor PATH --unit PATH --version VERSION

Exit code 77 (skipped) where PyVISA or pyvisa-py cannot be imported.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  the "@py" backend
except ImportError as missing:
    print(f"no PyVISA ({missing}): skipped")
    sys.exit(77)

# Generous: a loaded machine running the sanitizer builds is slow.
WaitS = 30
IsoTime = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)")


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Output:
    """What a child writes to a pipe, collected by a thread."""

    def __init__(self, pipe):
        self.text_ = ""
        self.lock_ = threading.Lock()
        threading.Thread(target=self.collect_, args=(pipe,), daemon=True).start()

    def collect_(self, pipe):
        for chunk in iter(lambda: pipe.read1(65536), b""):
            with self.lock_:
                self.text_ += chunk.decode("utf-8", "replace")

    def text(self):
        with self.lock_:
            return self.text_


def waitUntil(condition, seconds=WaitS):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def freePort():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def talk(args, work, port, unitLog, programLog):
    check(waitUntil(lambda: listening(port)), f"the program never listened on 127.0.0.1:{port}")
    tokenFile = work / "tamor-remote.token"
    check(tokenFile.exists(), "no token file beside the program")
    check(stat.S_IMODE(tokenFile.stat().st_mode) == 0o600, "the token file is not mode 0600")
    token = tokenFile.read_text(encoding="ascii").strip()
    check(re.fullmatch(r"[0-9a-f]{64}", token), f"the token file holds {token!r}")

    manager = pyvisa.ResourceManager("@py")
    instrument = manager.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET", read_termination="\n",
                                 write_termination="\n", timeout=WaitS * 1000)
    try:
        idn = instrument.query("*IDN?").split(",")
        check(len(idn) == 4 and idn[:2] == ["Tamor", "Tamor"] and idn[2] and idn[3] == args.version,
              f"*IDN? answered {','.join(idn)}")

        check(waitUntil(lambda: instrument.query("LINK?") == "READY"), "the link never became READY")
        # Polling fills every channel within a few cycles.
        def allChannels():
            fields = instrument.query("MEAS:ALL?").split(",")
            return fields if len(fields) == 7 and all(fields) else None

        latest = waitUntil(allChannels)
        check(latest, f"MEAS:ALL? never had all six channels: {instrument.query('MEAS:ALL?')!r}")
        check(IsoTime.fullmatch(latest[0]), f"MEAS:ALL?'s time is {latest[0]!r}")
        for value in latest[1:]:
            float(value)

        # A change on loopback needs the token; a query does not.
        instrument.write("LAS1 40")
        error = instrument.query("SYST:ERR?")
        check(error.startswith("-203,"), f"LAS1 without the token left {error!r}")

        instrument.write("SYST:AUTH " + token)
        instrument.write("LAS1 40")
        opc = instrument.query("*OPC?")
        check(opc == "1", f"*OPC? answered {opc!r} after LAS1 40")
        error = instrument.query("SYST:ERR?")
        check(error == '0,"No error"', f"LAS1 40 with the token left {error!r}")
        # The unit logs a command as it answers it.
        check(waitUntil(lambda: '<- "AB010400" -> "Laser 1 set "' in unitLog.text(), 5),
              "the unit never got AB010400")
    finally:
        instrument.close()
        manager.close()
    check(waitUntil(lambda: "LAS1 40.0 from 127.0.0.1:" in programLog.text(), 5),
          "no LAS1 40.0 in the program's event log")
    check(token not in programLog.text(), "the program logged the token")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tamor", required=True)
    parser.add_argument("--unit", required=True)
    parser.add_argument("--version", required=True)
    args = parser.parse_args()

    work = Path(tempfile.mkdtemp(prefix="tst_pyvisa."))
    children = []
    unitLog = programLog = None
    try:
        link = work / "unit"
        unit = subprocess.Popen([args.unit, "--link", str(link), "--verbose"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        children.append(unit)
        unitLog = Output(unit.stderr)
        check(unit.stdout.readline(), "tamor-unit printed no path")

        # A copy in a folder of its own: its settings file and the token land
        # there, and HOME and the XDG folders point into it too.
        shutil.copy2(args.tamor, work / "tamor")
        runtime = work / "xdg"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=str(work), XDG_CONFIG_HOME=str(work / "config"),
                   XDG_RUNTIME_DIR=str(runtime))
        port = freePort()
        program = subprocess.Popen([str(work / "tamor"), "--port", str(link), "--connect", "--poll",
                                    f"--remote=127.0.0.1:{port}"], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        children.append(program)
        programLog = Output(program.stdout)

        talk(args, work, port, unitLog, programLog)
        print("PASS: *IDN?, MEAS:ALL?, -203 without the token, SYST:AUTH, LAS1 40, *OPC? 1, AB010400 on the line")
        return 0
    except (Failure, pyvisa.errors.VisaIOError, ValueError, OSError) as failure:
        print(f"FAIL: {failure}")
        for name, log in (("unit", unitLog), ("program", programLog)):
            if log:
                print(f"--- {name} log\n{log.text()[-20000:]}")
        return 1
    finally:
        for child in reversed(children):
            stop(child)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
