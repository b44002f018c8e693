#!/usr/bin/env python3
"""Compares lumbro-broker builds under load, taking turns in one session.

    server/bench/broker_load_compare.py --client build/x/server/broker_load_client \\
        --broker old=/tmp/broker-old/build/server/lumbro-broker --broker new=build/x/server/lumbro-broker \\
        [--rounds 5] [--seconds 20] [--clients 128]

Each round runs every build once, in the order given, each time a fresh
service with a throw-away certificate and database, driven by
broker_load_client (128 keep-alive HTTPS clients, each from its own
loopback address, alternating a claim and a progress report of their own
pair). Taking turns spreads the noise of a shared machine over all builds
alike. Prints one line per run, then per build the median, lowest and
highest requests/s, the errors, how many clients got any answer, and the
service's CPU time per request.

Build both without sanitizers (Release). Not part of the test suite.
"""
import argparse
import importlib.util
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("broker_attack_bench", os.path.join(HERE, "broker_attack_bench.py"))
attack_bench = importlib.util.module_from_spec(spec)
spec.loader.exec_module(attack_bench)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_model():
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "unknown"


def run_once(client, program, folder, clients, seconds):
    broker = attack_bench.Broker(program, folder)
    try:
        threads = len(os.listdir(f"/proc/{broker.process.pid}/task"))
        before = cpu_seconds(broker.process.pid)
        done = subprocess.run([client, "--port", str(broker.port), "--ca", os.path.join(folder, "cert.pem"),
                               "--clients", str(clients), "--seconds", str(seconds)],
                              capture_output=True, text=True, timeout=seconds + 120)
        used = cpu_seconds(broker.process.pid) - before
        if done.returncode != 0:
            raise RuntimeError(f"broker_load_client failed: {done.stderr.strip()}")
        result = json.loads(done.stdout)
        result["threads_at_start"] = threads
        # Includes the registrations and any wait before the window opened.
        result["service_cpu_ms_per_request"] = used * 1000 / max(1, result["ok"] + result["errors"])
        return result
    finally:
        broker.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--broker", action="append", required=True, help="NAME=PROGRAM, repeatable")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--clients", type=int, default=128)
    options = parser.parse_args()
    builds = [item.split("=", 1) for item in options.broker]
    print(f"CPU: {cpu_model()}, {os.cpu_count()} cores; load average at start "
          f"{' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    runs = {name: [] for name, _ in builds}
    with tempfile.TemporaryDirectory(prefix="broker-load-") as folder:
        for round_number in range(1, options.rounds + 1):
            for name, program in builds:
                result = run_once(options.client, program, os.path.join(folder, f"{name}-{round_number}"),
                                  options.clients, options.seconds)
                runs[name].append(result)
                print(f"round {round_number} {name}: {result['requests_per_second']:.0f} req/s, "
                      f"{result['errors']} errors, {result['clients_served']} of {result['clients']} clients served, "
                      f"p50 {result['p50_ms']:.1f} ms, p99 {result['p99_ms']:.1f} ms, "
                      f"service {result['service_cpu_ms_per_request']:.3f} CPU ms/request, "
                      f"client {result['client_cpu_seconds']:.1f} CPU s", flush=True)
    for name, results in runs.items():
        rates = [r["requests_per_second"] for r in results]
        print(f"{name}: median {statistics.median(rates):.0f} req/s (lowest {min(rates):.0f}, "
              f"highest {max(rates):.0f}, {len(rates)} runs), errors {sum(r['errors'] for r in results)} in all, "
              f"clients served {min(r['clients_served'] for r in results)} to "
              f"{max(r['clients_served'] for r in results)} of {options.clients}, service median "
              f"{statistics.median(r['service_cpu_ms_per_request'] for r in results):.3f} CPU ms/request")


if __name__ == "__main__":
    sys.exit(main())
