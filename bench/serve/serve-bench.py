#!/usr/bin/env python3
"""Figures of the development server on loopback: answer latency and throughput, memory after a
page load and after hostile load, and the processor time it spends while out of descriptors.

    serve-bench.py SERVE_EXECUTABLE [REQUESTS]
"""
import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time


def start(serve, descriptor_limit=None):
    def limit():
        if descriptor_limit:
            resource.setrlimit(resource.RLIMIT_NOFILE, (descriptor_limit, descriptor_limit))

    child = subprocess.Popen([serve, '--port', '0'], stdout=subprocess.PIPE, preexec_fn=limit, close_fds=True)
    address = child.stdout.readline().decode().strip()
    port = int(address.rsplit(':', 1)[1].rstrip('/'))
    return child, port


def stop(child):
    child.terminate()
    try:
        child.wait(timeout=30)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


def status(pid, field):
    with open(f'/proc/{pid}/status') as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1])
    return -1


def cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def read_answer(sock, buffered=b''):
    """Reads one answer with a content-length; returns (status line, body, bytes left over)."""
    data = buffered
    while b'\r\n\r\n' not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError('closed before the head')
        data += chunk
    head, rest = data.split(b'\r\n\r\n', 1)
    lines = head.decode('latin1').split('\r\n')
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(':')
        if name.strip().lower() == 'content-length':
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise ConnectionError('closed in the body')
        rest += chunk
    return lines[0], rest[:length], rest[length:]


def request(port, path, close=False):
    extra = 'Connection: close\r\n' if close else ''
    return f'GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n{extra}\r\n'.encode()


def latency(port, path, count):
    sock = socket.create_connection(('127.0.0.1', port))
    times = []
    left = b''
    for _ in range(count):
        start = time.perf_counter()
        sock.sendall(request(port, path))
        line, body, left = read_answer(sock, left)
        times.append((time.perf_counter() - start) * 1000)
        assert line.startswith('HTTP/1.1 200'), line
    sock.close()
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.95) - 1], len(body)


def throughput(port, path, clients, count):
    done = [0] * clients

    def run(k):
        sock = socket.create_connection(('127.0.0.1', port))
        left = b''
        for _ in range(count // clients):
            sock.sendall(request(port, path))
            _, _, left = read_answer(sock, left)
            done[k] += 1
        sock.close()

    start = time.perf_counter()
    threads = [threading.Thread(target=run, args=(k,)) for k in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(done) / (time.perf_counter() - start)


def page_load(port):
    for path in ['/', '/assets/page.css', '/assets/page.js', '/logo.png', '/favicon.ico', '/dictionary.json']:
        sock = socket.create_connection(('127.0.0.1', port))
        sock.sendall(request(port, path, close=True))
        read_answer(sock)
        sock.close()


def hostile(port):
    """Four 64 MiB bodies, 24 clients that stop reading a 3.4 MB answer, 200 idle connections."""
    def body():
        try:
            sock = socket.create_connection(('127.0.0.1', port))
            sock.sendall(f'POST / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nTransfer-Encoding: chunked\r\n\r\n'.encode())
            chunk = b'100000\r\n' + b'x' * (1 << 20) + b'\r\n'
            for _ in range(64):
                sock.sendall(chunk)
            sock.sendall(b'0\r\n\r\n')
            sock.settimeout(30)
            sock.recv(100)
        except OSError:
            pass

    senders = [threading.Thread(target=body) for _ in range(4)]
    for t in senders:
        t.start()
    stalled = []
    for _ in range(24):
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(('127.0.0.1', port))
        sock.sendall(request(port, '/dictionary.json'))
        stalled.append(sock)
    idle = [socket.create_connection(('127.0.0.1', port)) for _ in range(200)]
    for t in senders:
        t.join()
    return stalled + idle


def main():
    serve = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300

    child, port = start(serve)
    base = status(child.pid, 'VmRSS')
    median, p95, size = latency(port, '/', count)
    print(f'latency, page document ({size} bytes), one keep-alive connection: median {median:.2f} ms, p95 {p95:.2f} ms')
    median, p95, size = latency(port, '/assets/page.js', max(20, count // 10))
    print(f'latency, page script ({size} bytes): median {median:.2f} ms, p95 {p95:.2f} ms')
    for clients in (1, 4, 16):
        rate = throughput(port, '/', clients, count * 2)
        print(f'throughput, page document, {clients:2d} clients: {rate:.0f} answers/s')
    page_load(port)
    print(f'memory: {base / 1024:.1f} MiB at start, peak {status(child.pid, "VmHWM") / 1024:.1f} MiB after the page\'s files')
    held = hostile(port)
    peak = status(child.pid, 'VmHWM') / 1024
    threads = status(child.pid, 'Threads')
    # Serve a normal request while the hostile clients hold on.
    sock = socket.create_connection(('127.0.0.1', port))
    sock.settimeout(60)
    t0 = time.perf_counter()
    sock.sendall(request(port, '/', close=True))
    line, _, _ = read_answer(sock)
    answered = (time.perf_counter() - t0) * 1000
    sock.close()
    print(f'hostile load (four 64 MiB bodies, 24 stalled readers, 200 idle): peak {peak:.1f} MiB, '
          f'{threads} thread(s), a normal request answered "{line}" in {answered:.1f} ms')
    for s in held:
        s.close()
    stop(child)

    child, port = start(serve, descriptor_limit=20)
    idle = [socket.create_connection(('127.0.0.1', port)) for _ in range(40)]
    wall = time.perf_counter()
    before = cpu_seconds(child.pid)
    time.sleep(3)
    used = cpu_seconds(child.pid) - before
    wall = time.perf_counter() - wall
    sock = socket.create_connection(('127.0.0.1', port))
    sock.settimeout(70)
    t0 = time.perf_counter()
    try:
        sock.sendall(request(port, '/', close=True))
        line, _, _ = read_answer(sock)
    except OSError as error:
        line = f'no answer ({error})'
    answered = (time.perf_counter() - t0) * 1000
    print(f'out of descriptors (limit 20, 40 connections): {100 * used / wall:.0f} % of a core over {wall:.1f} s; '
          f'a new client got "{line}" in {answered:.0f} ms')
    for s in idle + [sock]:
        s.close()
    stop(child)


if __name__ == '__main__':
    main()
