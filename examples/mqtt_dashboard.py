#!/usr/bin/env python3
"""Every Tamor station on a broker at a glance: its status, link and port,
each channel's latest reading, the lasers' set-points and the scan, drawn
again once a second. It only reads: a viewer account is enough.

    examples/mqtt_dashboard.py [--host localhost] [--port 1883] [--tls]
                               [--cafile PATH] [--user NAME]
                               [--password-file PATH] [--once SECONDS]

Debian: python3-paho-mqtt (1.6). --once prints the table a single time after
that many seconds and ends, for a script or a cron job.
"""

import argparse
import json
import os
import sys
import threading
import time

import paho.mqtt.client as mqtt

Channels = ["PDL", "PDH", "ILD2", "PLD2", "ILD1", "PLD1"]


class Stations:
    """The latest of each station, as the messages come (paho's thread)."""

    def __init__(self):
        self.lock_ = threading.Lock()
        self.stations_ = {}

    def take(self, topic, payload):
        parts = topic.split("/")
        if len(parts) < 3 or parts[0] != "tamor":
            return
        station, what = parts[1], "/".join(parts[2:])
        try:
            value = json.loads(payload.decode("utf-8")) if payload else None
        except (UnicodeDecodeError, ValueError):
            return
        with self.lock_:
            entry = self.stations_.setdefault(station, {"readings": {}, "count": 0})
            if what == "reading" and isinstance(value, dict):
                entry["readings"][value.get("ch")] = value
                entry["count"] += 1
            elif what in ("status", "scan", "setpoint/1", "setpoint/2", "reply"):
                entry[what] = value

    def table(self):
        with self.lock_:
            stations = json.loads(json.dumps(self.stations_))
        lines = []
        header = f"{'station':<16} {'status':<8} {'link':<10}" + "".join(f"{c:>10}" for c in Channels)
        lines.append(header + f" {'laser 1':>8} {'laser 2':>8}  scan")
        for name in sorted(stations):
            entry = stations[name]
            status = entry.get("status") or {}
            row = f"{name:<16} {status.get('state', '-'):<8} {status.get('link') or '-':<10}"
            for channel in Channels:
                reading = entry["readings"].get(channel)
                value = reading.get("value") if reading else None
                row += f"{value if value is not None else '-':>10}"
            for laser in ("setpoint/1", "setpoint/2"):
                point = entry.get(laser) or {}
                percent = point.get("percent")
                row += f" {percent if percent is not None else '-':>8}"
            scan = entry.get("scan") or {}
            state = scan.get("state", "-")
            if "point" in scan:
                state += f" {scan['point']}/{scan.get('points', '?')}"
            lines.append(row + "  " + state)
            if status.get("port"):
                lines.append(f"{'':<16} port {status['port']}, {entry['count']} readings seen")
        if not stations:
            lines.append("(no station has published yet)")
        return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int)
    parser.add_argument("--tls", action="store_true", help="mqtts (default port 8883)")
    parser.add_argument("--cafile", help="the broker's CA for --tls (default: the system's)")
    parser.add_argument("--user")
    parser.add_argument("--password-file", help="its first line is the password")
    parser.add_argument("--once", type=float, metavar="SECONDS")
    args = parser.parse_args()

    stations = Stations()
    client = mqtt.Client(client_id=f"tamor-dashboard-{os.getpid()}", clean_session=True)
    if args.user:
        password = None
        if args.password_file:
            with open(args.password_file, encoding="utf-8") as f:
                password = f.readline().rstrip("\r\n")
        client.username_pw_set(args.user, password)
    if args.tls:
        client.tls_set(ca_certs=args.cafile)

    def onConnect(client, userdata, flags, rc):
        if rc != 0:
            print(f"The broker refused the connection: {mqtt.connack_string(rc)}", file=sys.stderr)
            return
        client.subscribe("tamor/+/#")

    client.on_connect = onConnect
    client.on_message = lambda client, userdata, message: stations.take(message.topic, message.payload)
    client.connect(args.host, args.port or (8883 if args.tls else 1883))
    client.loop_start()
    try:
        if args.once is not None:
            time.sleep(args.once)
            print(stations.table())
            return
        while True:
            # Clear the terminal and draw again.
            sys.stdout.write("\x1b[H\x1b[2J" + stations.table() + "\n")
            sys.stdout.flush()
            time.sleep(1)
    except KeyboardInterrupt:
        pass
    finally:
        client.loop_stop()
        client.disconnect()


if __name__ == "__main__":
    main()
