#!/usr/bin/env python3
"""bench-remote: what the remote interface costs the real program while it
polls the simulated unit (paced at 19200 Bd), offscreen. Prints figures and
asserts nothing.

    bench_remote.py --tamor PATH --unit PATH [--seconds 20] [--rounds 2]
                    [--samples 200] [--keep]

Rounds of two windows, interleaved so that slow drifts of the machine hit
both alike: polling with no client connected, then polling while four
clients drain DATA:READ? every 100 ms and a fifth asks MEAS:ALL? 100 times
a second. Printed per window: the program's CPU (utime + stime of
/proc/PID/stat, all threads); for the loaded one the round trips of both
queries. For reference, the same five clients against a bare Python server
that answers every line at once with a fixed line: what the sockets and
the wake-ups alone cost a process on this machine. Then, polling with one client, the time from sending "LAS1 x" to
the unit's verbose log line for its AB01 command, stamped as this script
reads the unit's standard error; x alternates by half a percent, within one
step of the guard, a random 150 to 250 ms apart so that the requests fall
anywhere in the polling ticks.
"""

import argparse
import os
import random
import selectors
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

WaitS = 30
SettleS = 3
WarmUpS = 1
ClockTick = os.sysconf("SC_CLK_TCK")


def cpuSeconds(pid):
    """utime + stime of the whole process."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ClockTick


def percentile(values, p):
    if not values:
        return float("nan")
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


class UnitLog:
    """The unit's standard error, each line stamped when this process read it."""

    def __init__(self, pipe):
        self.lines_ = []
        self.changed_ = threading.Condition()
        threading.Thread(target=self.collect_, args=(pipe,), daemon=True).start()

    def collect_(self, pipe):
        rest = b""
        for chunk in iter(lambda: os.read(pipe.fileno(), 65536), b""):
            now = time.monotonic_ns()
            rest += chunk
            *whole, rest = rest.split(b"\n")
            with self.changed_:
                self.lines_ += [(now, line.decode("utf-8", "replace")) for line in whole]
                self.changed_.notify_all()

    def waitFor(self, needle, since, seconds):
        """The stamp of the first line holding needle read at or after since (ns)."""
        end = time.monotonic() + seconds
        seen = 0
        with self.changed_:
            while True:
                for stamp, line in self.lines_[seen:]:
                    if stamp >= since and needle in line:
                        return stamp
                seen = len(self.lines_)
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.changed_.wait(left)


class Client:
    """A blocking connection for the set-up and the set-point phase."""

    def __init__(self, port):
        self.sock_ = socket.create_connection(("127.0.0.1", port), timeout=WaitS)
        self.sock_.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.rest_ = b""

    def write(self, command):
        self.sock_.sendall(command.encode() + b"\n")

    def query(self, command):
        self.write(command)
        while b"\n" not in self.rest_:
            chunk = self.sock_.recv(65536)
            if not chunk:
                raise ConnectionError("the program closed the connection")
            self.rest_ += chunk
        line, self.rest_ = self.rest_.split(b"\n", 1)
        return line.decode().rstrip("\r")

    def close(self):
        self.sock_.close()


def waitUntil(condition, seconds=WaitS):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(0.1)


def readLineWithin(pipe, seconds=WaitS):
    """A child's next line, or what came of it once seconds have passed."""
    end = time.monotonic() + seconds
    line = b""
    with selectors.DefaultSelector() as selector:
        selector.register(pipe, selectors.EVENT_READ)
        while not line.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not selector.select(left):
                break
            chunk = os.read(pipe.fileno(), 1)
            if not chunk:
                break
            line += chunk
    return line


def connectWhenListening(port):
    def attempt():
        try:
            return Client(port)
        except OSError:
            return None

    return waitUntil(attempt)


def loadedWindow(pid, port, seconds):
    """Four DATA:READ? drainers at 10/s and one MEAS:ALL? asker at 100/s, all on
    one thread; answers CPU seconds, wall seconds and the round trips in ms."""
    plan = [("DATA:READ?", 0.1)] * 4 + [("MEAS:ALL?", 0.01)]
    selector = selectors.DefaultSelector()
    clients = []
    for command, period in plan:
        sock = socket.create_connection(("127.0.0.1", port), timeout=WaitS)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.setblocking(False)
        client = {"sock": sock, "command": command.encode() + b"\n", "period": period, "due": time.monotonic(),
                  "sent": None, "rest": b"", "trips": []}
        selector.register(sock, selectors.EVENT_READ, client)
        clients.append(client)
    start = time.monotonic()
    measureFrom = start + WarmUpS
    end = measureFrom + seconds
    cpuStart = wallStart = None
    while True:
        now = time.monotonic()
        if cpuStart is None and now >= measureFrom:
            cpuStart, wallStart = cpuSeconds(pid), now
            for client in clients:
                client["trips"].clear()
        if now >= end:
            break
        for client in clients:
            if client["sent"] is None and now >= client["due"]:
                client["sent"] = time.monotonic_ns()
                client["sock"].sendall(client["command"])
                # Keep the cadence; after a late answer, go on from now.
                client["due"] = max(client["due"] + client["period"], now)
        waiting = [c["due"] for c in clients if c["sent"] is None]
        timeout = max(0.0, min(waiting + [end]) - time.monotonic())
        for key, _ in selector.select(timeout):
            client = key.data
            chunk = client["sock"].recv(1 << 20)
            if not chunk:
                raise ConnectionError("the program closed a client's connection")
            client["rest"] += chunk
            while b"\n" in client["rest"]:
                _, client["rest"] = client["rest"].split(b"\n", 1)
                if client["sent"] is not None:
                    client["trips"].append((time.monotonic_ns() - client["sent"]) / 1e6)
                    client["sent"] = None
    cpu, wall = cpuSeconds(pid) - cpuStart, time.monotonic() - wallStart
    for client in clients:
        selector.unregister(client["sock"])
        client["sock"].close()
    drains = [t for c in clients[:4] for t in c["trips"]]
    return cpu, wall, clients[4]["trips"], drains


def referenceServer(port):
    """A bare server for the same load: one thread, each line answered at once
    with a fixed line the size of a MEAS:ALL? answer. What any process pays
    here for the sockets and the wake-ups alone."""
    answer = b"2026-12-25T10:21:07.418+01:00,156.082,31.41,0.00,0.0,48.0,10.437\n"
    selector = selectors.DefaultSelector()
    listener = socket.create_server(("127.0.0.1", port))
    selector.register(listener, selectors.EVENT_READ)
    print("ready", flush=True)
    rests = {}
    while True:
        for key, _ in selector.select():
            if key.fileobj is listener:
                sock, _ = listener.accept()
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                selector.register(sock, selectors.EVENT_READ)
                rests[sock] = b""
                continue
            sock = key.fileobj
            chunk = sock.recv(65536)
            if not chunk:
                selector.unregister(sock)
                sock.close()
                del rests[sock]
                continue
            rests[sock] += chunk
            lines = rests[sock].count(b"\n")
            rests[sock] = rests[sock].rsplit(b"\n", 1)[-1]
            sock.sendall(answer * lines)


def idleWindow(pid, seconds):
    cpuStart, wallStart = cpuSeconds(pid), time.monotonic()
    time.sleep(seconds)
    return cpuSeconds(pid) - cpuStart, time.monotonic() - wallStart


def setPointLatencies(port, token, unitLog, samples):
    client = Client(port)
    try:
        client.write("SYST:AUTH " + token)
        client.write("LAS1 50")
        if client.query("*OPC?") != "1":
            raise RuntimeError("LAS1 50 was never confirmed: " + client.query("SYST:ERR?"))
        latencies = []
        missed = 0
        for i in range(samples):
            tenths = 505 if i % 2 == 0 else 500
            time.sleep(random.uniform(0.15, 0.25))
            sent = time.monotonic_ns()
            client.write(f"LAS1 {tenths / 10:.1f}")
            stamp = unitLog.waitFor(f'<- "AB01{tenths:04d}"', sent, 5)
            if stamp is None:
                missed += 1
            else:
                latencies.append((stamp - sent) / 1e6)
        error = client.query("SYST:ERR?")
        return latencies, missed, error
    finally:
        client.close()


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(15)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tamor", required=True)
    parser.add_argument("--unit", required=True)
    parser.add_argument("--seconds", type=float, default=20, help="length of each measured window")
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--samples", type=int, default=200, help="LAS1 requests timed")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, settings)")
    parser.add_argument("--reference-server", type=int, metavar="PORT", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.reference_server:
        referenceServer(args.reference_server)
        return 0

    work = Path(tempfile.mkdtemp(prefix="bench-remote."))
    children = []
    try:
        link = work / "unit"
        unit = subprocess.Popen([args.unit, "--link", str(link), "--verbose"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        children.append(unit)
        unitLog = UnitLog(unit.stderr)
        if not readLineWithin(unit.stdout).endswith(b"\n"):
            raise RuntimeError("tamor-unit printed no path")

        # A copy in a folder of its own: its settings file and token land there.
        shutil.copy2(args.tamor, work / "tamor")
        runtime = work / "xdg"
        runtime.mkdir(mode=0o700)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=str(work), XDG_CONFIG_HOME=str(work / "config"),
                   XDG_RUNTIME_DIR=str(runtime))
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        with open(work / "tamor.log", "wb") as log:
            program = subprocess.Popen([str(work / "tamor"), "--port", str(link), "--connect", "--poll",
                                        f"--remote=127.0.0.1:{port}"], stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT, env=env)
        children.append(program)

        setup = connectWhenListening(port)
        if not setup:
            raise RuntimeError(f"the program never listened on 127.0.0.1:{port}")
        if not waitUntil(lambda: setup.query("LINK?") == "READY"):
            raise RuntimeError("the link never became READY")
        if not waitUntil(lambda: all(setup.query("MEAS:ALL?").split(",")[1:])):
            raise RuntimeError("polling never filled every channel")
        setup.close()
        token = (work / "tamor-remote.token").read_text().strip()
        time.sleep(SettleS)

        print(f"bench-remote: {args.rounds} rounds of {args.seconds:g} s per window, "
              f"{args.samples} set-points; tamor pid {program.pid}")
        idle, loaded, queries, drains = [], [], [], []
        for r in range(args.rounds):
            cpu, wall = idleWindow(program.pid, args.seconds)
            idle.append(100 * cpu / wall)
            cpu, wall, trips, drainTrips = loadedWindow(program.pid, port, args.seconds)
            loaded.append(100 * cpu / wall)
            queries += trips
            drains += drainTrips
            print(f"round {r + 1}: CPU no client {idle[-1]:.2f} %, five clients {loaded[-1]:.2f} % of one core; "
                  f"MEAS:ALL? {len(trips) / wall:.0f}/s")
            # The sockets closed: let the program forget them before the next idle window.
            time.sleep(1)
        extra = [b - a for a, b in zip(idle, loaded)]
        print(f"CPU polling, no client: {statistics.median(idle):.2f} % of one core (median of rounds)")
        print(f"CPU polling, five clients: {statistics.median(loaded):.2f} %")
        print(f"extra CPU of the clients: {statistics.median(extra):.2f} % of one core "
              f"({min(extra):.2f} to {max(extra):.2f}; goal <= 0.5 %)")
        print(f"MEAS:ALL? round trip ms: p50 {percentile(queries, 0.5):.3f}, p99 {percentile(queries, 0.99):.3f}, "
              f"max {max(queries):.3f} over {len(queries)} (goal p99 < 2 ms)")
        print(f"DATA:READ? round trip ms: p50 {percentile(drains, 0.5):.3f}, p99 {percentile(drains, 0.99):.3f}, "
              f"max {max(drains):.3f} over {len(drains)}")

        latencies, missed, error = setPointLatencies(port, token, unitLog, args.samples)
        print(f"LAS1 to the unit's line ms: p50 {percentile(latencies, 0.5):.2f}, "
              f"p99 {percentile(latencies, 0.99):.2f}, max {max(latencies):.2f} over {len(latencies)}"
              f"{f', {missed} never seen' if missed else ''} (goal p99 < 30 ms); SYST:ERR? {error}")

        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            referencePort = probe.getsockname()[1]
        reference = subprocess.Popen([sys.executable, __file__, "--tamor", "-", "--unit", "-", "--reference-server",
                                      str(referencePort)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        children.append(reference)
        if readLineWithin(reference.stdout).strip() != b"ready":
            raise RuntimeError("the reference server did not start")
        costs, trips = [], []
        for _ in range(args.rounds):
            cpu, wall, meas, _ = loadedWindow(reference.pid, referencePort, args.seconds)
            costs.append(100 * cpu / wall)
            trips += meas
        print(f"reference, a bare Python server on one thread answering the same clients with a fixed line: "
              f"CPU {statistics.median(costs):.2f} % of one core ({min(costs):.2f} to {max(costs):.2f}); "
              f"round trip ms p50 {percentile(trips, 0.5):.3f}, p99 {percentile(trips, 0.99):.3f}")
        return 0
    except (RuntimeError, OSError) as failure:
        print(f"bench-remote: {failure}", file=sys.stderr)
        return 1
    finally:
        for child in reversed(children):
            stop(child)
        if args.keep:
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
