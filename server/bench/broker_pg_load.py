#!/usr/bin/env python3
"""Two lumbro-broker instances on PostgreSQL behind HAProxy against one on SQLite.

    server/bench/broker_pg_load.py --client build/x/server/broker_load_client \\
        --broker build/x/server/lumbro-broker [--seconds 20] [--clients 128]

Makes a private PostgreSQL cluster in a temporary folder (initdb as the user
"nobody", the server on a free loopback port, default settings), starts two
instances on it with --proxy-from 127.0.0.1/32 and HAProxy in TCP mode before
them (PROXY protocol v2, round robin), and drives the balancer with
broker_load_client (128 keep-alive HTTPS clients, each from its own loopback
address, alternating a claim and a progress report of their own pair). Then
one instance on a SQLite file, driven the same way directly. Prints one line
per setup: requests/s, errors, p50 and p99 latency. Stops and removes
everything it started on the way out. Build without sanitizers (Release).
Needs root (to run the cluster as another user). Not part of the test suite.
"""
import argparse
import json
import os
import pwd
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

POSTGRES_BIN = sorted(d for d in (os.path.join("/usr/lib/postgresql", v, "bin")
                                  for v in os.listdir("/usr/lib/postgresql")) if os.path.isdir(d))[-1]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=20):
    give_up = time.time() + seconds
    while time.time() < give_up:
        try:
            socket.create_connection(("127.0.0.1", port), 1).close()
            return
        except OSError:
            time.sleep(0.1)
    raise RuntimeError(f"nothing listens on port {port}")


def start_broker(program, folder, name, db, extra=()):
    log_path = os.path.join(folder, f"{name}.log")
    log = open(log_path, "w")
    process = subprocess.Popen([program, "--listen", "127.0.0.1:0", "--cert", os.path.join(folder, "cert.pem"),
                                "--key", os.path.join(folder, "key.pem"), "--db", db, *extra],
                               stdout=subprocess.DEVNULL, stderr=log)
    for _ in range(3000):
        found = re.search(r"listening on [^\n]*:(\d+)\n", open(log_path).read())
        if found:
            return process, int(found.group(1))
        if process.poll() is not None:
            break
        time.sleep(0.01)
    raise RuntimeError(f"{name} did not start: {open(log_path).read()}")


def drive(client, folder, port, clients, seconds):
    done = subprocess.run([client, "--port", str(port), "--ca", os.path.join(folder, "cert.pem"),
                           "--clients", str(clients), "--seconds", str(seconds)],
                          capture_output=True, text=True, timeout=seconds + 180)
    if done.returncode != 0:
        raise RuntimeError(f"broker_load_client failed: {done.stderr.strip()}")
    return json.loads(done.stdout)


def report(name, result):
    print(f"{name}: {result['requests_per_second']:.0f} req/s, {result['errors']} errors, "
          f"{result['clients_served']} of {result['clients']} clients served, "
          f"p50 {result['p50_ms']:.1f} ms, p99 {result['p99_ms']:.1f} ms", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--broker", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--clients", type=int, default=128)
    options = parser.parse_args()
    nobody = pwd.getpwnam("nobody")
    started = []
    folder = tempfile.mkdtemp(prefix="broker-pg-load-")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", os.path.join(folder, "key.pem"), "-out", os.path.join(folder, "cert.pem"),
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        os.chown(folder, nobody.pw_uid, nobody.pw_gid)
        data = os.path.join(folder, "data")
        as_nobody = dict(user=nobody.pw_uid, group=nobody.pw_gid, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run([os.path.join(POSTGRES_BIN, "initdb"), "-D", data, "-U", "lumbro", "--auth=trust"],
                       check=True, **as_nobody)
        pg_port = free_port()
        started.append(subprocess.Popen([os.path.join(POSTGRES_BIN, "postgres"), "-D", data, "-p", str(pg_port),
                                         "-k", folder, "-c", "listen_addresses=127.0.0.1"], **as_nobody))
        wait_for_port(pg_port)
        time.sleep(1)
        subprocess.run(["psql", "-h", "127.0.0.1", "-p", str(pg_port), "-U", "lumbro", "-d", "postgres", "-c",
                        "CREATE DATABASE pairs"], check=True, capture_output=True)
        url = f"postgresql://lumbro@127.0.0.1:{pg_port}/pairs"
        ports = []
        for name in ("instance-a", "instance-b"):
            process, port = start_broker(options.broker, folder, name, url, ["--proxy-from", "127.0.0.1/32"])
            started.append(process)
            ports.append(port)
        front = free_port()
        config = os.path.join(folder, "haproxy.cfg")
        with open(config, "w") as out:
            out.write("global\n    maxconn 4000\ndefaults\n    mode tcp\n    timeout connect 5s\n"
                      "    timeout client 60s\n    timeout server 60s\n"
                      f"frontend broker\n    bind 127.0.0.1:{front}\n    default_backend brokers\n"
                      "backend brokers\n    balance roundrobin\n    default-server send-proxy-v2 check check-send-proxy\n"
                      f"    server a 127.0.0.1:{ports[0]}\n    server b 127.0.0.1:{ports[1]}\n")
        started.append(subprocess.Popen(["haproxy", "-db", "-f", config], stdout=subprocess.DEVNULL,
                                        stderr=open(os.path.join(folder, "haproxy.log"), "w")))
        wait_for_port(front)
        report("two instances on PostgreSQL behind HAProxy",
               drive(options.client, folder, front, options.clients, options.seconds))
        sqlite, port = start_broker(options.broker, folder, "sqlite", os.path.join(folder, "pairs.db"))
        started.append(sqlite)
        report("one instance on SQLite", drive(options.client, folder, port, options.clients, options.seconds))
    finally:
        for process in reversed(started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(30)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
