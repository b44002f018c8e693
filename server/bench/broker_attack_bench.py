#!/usr/bin/env python3
"""Measures a lumbro-broker build under load and under attack, on loopback.

    server/bench/broker_attack_bench.py --broker build/x/server/lumbro-broker [--seconds 20]

Run it on a build without sanitizers (Release). It starts the program with a
throw-away certificate and database and prints, one per line:

- throughput and errors of 128 keep-alive clients (each from its own
  loopback address) claiming and reporting progress for their own pairs;
- the time a new client's registration takes (20 of them, p50/p99/max)
  while 1,000 idle connections and 100 clients sending one byte a second
  are held open;
- the peak resident size above idle after a gzip bomb (60 MB of zeros),
  a brotli bomb (1 GB of zeros) and a 200 MB chunked body;
- the median time of a report naming an unknown code and of one with a
  wrong proof for a live code.

Not part of the test suite: it takes about a minute.
"""
import argparse
import ctypes
import hashlib
import hmac
import http.client
import json
import os
import re
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zlib

API = "/pc_lumbro_api.php"


def registration():
    return {"action": "create_old_pc_pair", "old_pc_name": "OLD-PC", "lan_ip": "10.77.0.1", "lan_port": 50123,
            "specs": {"cpu": "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz", "manufacturer": "Dell Inc.",
                      "model": "OptiPlex 7010", "gpu": "Intel(R) UHD Graphics 620", "ram_gb": 8, "disk_gb": 256,
                      "is_laptop": 0},
            "scan_summary": {"files_total": 1234, "bytes_total": 5678901234, "wifi_count": 3,
                             "chrome_bookmarks": 1, "edge_bookmarks": 0, "apps_mask": 4101}}


def proof(key, code):
    return hmac.new(key.encode(), ("TALVO-PCL-REPORT:" + code).encode(), hashlib.sha256).hexdigest()


def rss_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


class Broker:
    def __init__(self, program, folder):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                        "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
        self.log_path = os.path.join(folder, "broker.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([program, "--listen", "127.0.0.1:0", "--cert", cert, "--key", key,
                                         "--db", os.path.join(folder, "pairs.db")],
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        self.context = ssl.create_default_context(cafile=cert)
        for _ in range(2000):
            found = re.search(r"listening on [^\n]*:(\d+)\n", open(self.log_path).read())
            if found:
                self.port = int(found.group(1))
                return
            time.sleep(0.01)
        raise RuntimeError("the broker did not start")

    def client(self, source, timeout=30):
        return http.client.HTTPSConnection("127.0.0.1", self.port, context=self.context, timeout=timeout,
                                           source_address=(source, 0))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(30)
        self.log.close()


def post(connection, body):
    data = body if isinstance(body, (bytes, str)) else json.dumps(body)
    connection.request("POST", API, data, {"Content-Type": "application/json"})
    answer = connection.getresponse()
    return answer.status, answer.read()


def load(broker, clients, seconds):
    done, errors, latencies = [0] * clients, [0] * clients, [[] for _ in range(clients)]
    start = threading.Barrier(clients + 1)
    stop_at = [0.0]

    def run(i):
        source = f"127.0.20.{i + 1}"
        connection = broker.client(source)
        try:
            status, body = post(connection, registration())
            pair = json.loads(body)
        except Exception:
            pair = {}
        code, key = pair.get("pair_code", "000000"), pair.get("lan_key_hex", "")
        start.wait()
        n = 0
        while time.monotonic() < stop_at[0]:
            request = ({"action": "claim_pair_on_new_pc", "pair_code": code, "new_pc_name": "NEW-PC"} if n % 2 == 0
                       else {"action": "report_progress", "pair_code": code, "lan_proof": proof(key, code),
                             "bytes_transferred": n})
            asked = time.monotonic()
            try:
                status, _ = post(connection, request)
                ok = status == 200
            except Exception:
                ok = False
                connection.close()
                connection = broker.client(source)
            latencies[i].append(time.monotonic() - asked)
            done[i] += 1
            errors[i] += 0 if ok else 1
            n += 1

    threads = [threading.Thread(target=run, args=(i,)) for i in range(clients)]
    for thread in threads:
        thread.start()
    stop_at[0] = time.monotonic() + 1e9
    start.wait()
    began = time.monotonic()
    stop_at[0] = began + seconds
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - began
    every = sorted(x for per in latencies for x in per)
    p99 = every[int(len(every) * 0.99)] if every else 0
    print(f"load: {clients} clients, {sum(done)} requests in {elapsed:.1f} s = {sum(done) / elapsed:.0f} req/s, "
          f"{sum(errors)} errors, p99 {p99 * 1000:.0f} ms")


def newcomers_under_siege(broker, count=20):
    idle, slow = [], []
    for i in range(1000):
        s = socket.socket()
        s.bind((f"127.0.21.{i // 25 + 1}", 0))
        s.connect(("127.0.0.1", broker.port))
        idle.append(s)
    request = ("POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" %
               (API, len(json.dumps(registration())), json.dumps(registration()))).encode()
    for i in range(100):
        raw = socket.socket()
        raw.bind((f"127.0.22.{i // 10 + 1}", 0))
        raw.settimeout(30)
        try:
            raw.connect(("127.0.0.1", broker.port))
            slow.append(broker.context.wrap_socket(raw, server_hostname="127.0.0.1"))
        except Exception:
            slow.append(None)
    trickling = [True]

    def trickle():
        at = 0
        while trickling[0] and at < len(request):
            for s in slow:
                try:
                    if s is not None:
                        s.send(request[at:at + 1])
                except Exception:
                    pass
            at += 1
            time.sleep(1)

    trickler = threading.Thread(target=trickle)
    trickler.start()
    time.sleep(1)
    times, failures = [], 0
    for _ in range(count):
        asked = time.monotonic()
        try:
            connection = broker.client("127.0.23.1", timeout=30)
            status, _ = post(connection, registration())
            connection.close()
            failures += 0 if status == 200 else 1
        except Exception:
            failures += 1
        times.append(time.monotonic() - asked)
    trickling[0] = False
    trickler.join()
    for s in idle + [s for s in slow if s is not None]:
        s.close()
    times.sort()
    print(f"siege: 1000 idle + 100 slow connections; {count} new registrations: p50 {statistics.median(times):.3f} s, "
          f"p99 {times[-1]:.3f} s (max of {count}), {failures} failed")


def send_raw(broker, head, body_parts, source="127.0.0.1"):
    raw = socket.socket()
    raw.bind((source, 0))
    raw.settimeout(60)
    raw.connect(("127.0.0.1", broker.port))
    s = broker.context.wrap_socket(raw, server_hostname="127.0.0.1")
    answer = b""
    try:
        s.sendall(head)
        for part in body_parts:
            s.sendall(part)
        answer = s.recv(4096)
    except Exception:
        pass
    s.close()
    return answer.split(b"\r\n", 1)[0].decode(errors="replace")


def brotli_bomb(decoded_bytes):
    lib = ctypes.CDLL("libbrotlienc.so.1")
    lib.BrotliEncoderCreateInstance.restype = ctypes.c_void_p
    lib.BrotliEncoderCompressStream.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_size_t),
                                                ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t),
                                                ctypes.POINTER(ctypes.c_void_p), ctypes.c_void_p]
    lib.BrotliEncoderDestroyInstance.argtypes = [ctypes.c_void_p]
    lib.BrotliEncoderIsFinished.argtypes = [ctypes.c_void_p]
    encoder = lib.BrotliEncoderCreateInstance(None, None, None)
    zeros = ctypes.create_string_buffer(1 << 20)
    out = ctypes.create_string_buffer(1 << 20)
    result = b""
    left = decoded_bytes
    while True:
        take = min(left, 1 << 20)
        left -= take
        op = 2 if left == 0 else 0  # FINISH or PROCESS
        avail_in = ctypes.c_size_t(take)
        next_in = ctypes.c_void_p(ctypes.addressof(zeros))
        while True:
            avail_out = ctypes.c_size_t(len(out))
            next_out = ctypes.c_void_p(ctypes.addressof(out))
            lib.BrotliEncoderCompressStream(encoder, op, ctypes.byref(avail_in), ctypes.byref(next_in),
                                            ctypes.byref(avail_out), ctypes.byref(next_out), None)
            result += out.raw[:len(out) - avail_out.value]
            if avail_in.value == 0 and (op == 0 or lib.BrotliEncoderIsFinished(encoder)):
                break
        if left == 0:
            break
    lib.BrotliEncoderDestroyInstance(encoder)
    return result


def bombs(broker):
    pid = broker.process.pid
    idle = rss_kib(pid, "VmRSS:")
    gzip = zlib.compressobj(9, zlib.DEFLATED, 31)
    zeros = bytes(1 << 20)
    gz = b"".join(gzip.compress(zeros) for _ in range(60)) + gzip.flush()
    br = brotli_bomb(1 << 30)
    results = []
    for name, encoding, body in (("gzip bomb (60 MB)", "gzip", gz), ("brotli bomb (1 GB)", "br", br)):
        head = (f"POST {API} HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Encoding: {encoding}\r\n"
                f"Content-Length: {len(body)}\r\n\r\n").encode()
        status = send_raw(broker, head, [body])
        alive = broker.process.poll() is None
        results.append(f"{name}, {len(body)} bytes: answer '{status}', peak above idle "
                       f"{(rss_kib(pid, 'VmHWM:') - idle) / 1024:.1f} MB" if alive else f"{name}: the service died")
        if not alive:
            break
    if broker.process.poll() is None:
        head = f"POST {API} HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n".encode()
        chunk = b"100000\r\n" + bytes(1 << 20) + b"\r\n"
        status = send_raw(broker, head, [chunk] * 200 + [b"0\r\n\r\n"])
        alive = broker.process.poll() is None
        results.append(f"chunked 200 MB: answer '{status}', peak above idle "
                       f"{(rss_kib(pid, 'VmHWM:') - idle) / 1024:.1f} MB" if alive else "chunked: the service died")
    for line in results:
        print("bomb: " + line)


def report_timing(broker):
    connection = broker.client("127.0.25.1")
    _, body = post(connection, registration())
    pair = json.loads(body)
    code, key = pair["pair_code"], pair["lan_key_hex"]
    unknown = "000000" if code != "000000" else "000001"
    samples = {"unknown code": [], "live code, wrong proof": []}
    for i in range(200):
        for name, source, request in (
                ("unknown code", f"127.26.{i}.1", {"action": "report_progress", "pair_code": unknown,
                                                  "lan_proof": proof(key, unknown), "bytes_transferred": 1}),
                ("live code, wrong proof", f"127.27.{i}.1", {"action": "report_progress", "pair_code": code,
                                                            "lan_proof": proof("x" * 64, code),
                                                            "bytes_transferred": 1})):
            # A fresh address for each (none has failed before), its TLS
            # connection warmed up by a claim first.
            connection = broker.client(source)
            post(connection, {"action": "claim_pair_on_new_pc", "pair_code": code, "new_pc_name": "warm-up"})
            asked = time.perf_counter()
            status, body = post(connection, request)
            samples[name].append((time.perf_counter() - asked, status, body))
            connection.close()
    for name, rows in samples.items():
        answers = {(s, b) for _, s, b in rows}
        print(f"oracle: {name}: median {statistics.median(t for t, _, _ in rows) * 1e6:.0f} us, "
              f"answers {sorted((s, b.decode()) for s, b in answers)}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--broker", required=True)
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--skip", default="", help="comma-separated: load,siege,bombs,oracle")
    parser.add_argument("--siege-requests", type=int, default=20)
    options = parser.parse_args()
    skip = set(options.skip.split(","))
    with tempfile.TemporaryDirectory(prefix="broker-bench-") as folder:
        for part, run in (("load", lambda b: load(b, 128, options.seconds)), ("oracle", report_timing),
                          ("siege", lambda b: newcomers_under_siege(b, options.siege_requests)), ("bombs", bombs)):
            if part in skip:
                continue
            broker = Broker(options.broker, folder + "/" + part)  # a fresh service each
            try:
                run(broker)
            finally:
                broker.stop()


if __name__ == "__main__":
    os.makedirs(tempfile.gettempdir(), exist_ok=True)
    sys.exit(main())
