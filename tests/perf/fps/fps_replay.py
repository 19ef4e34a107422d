#!/usr/bin/python3
"""Checks the frame figures of a replay against the definitions, computed here from the same CSV.

    fps_replay.py <capture.csv> <figures.jsonl>

Each CSV data line arrives at its CPUStartTime (ms); each figures line is {"t" (ms), "app",
"fps", "low1", "low01", "frametime", "graph"} as the product computed them at t. Exit 0 when
every figure agrees within a relative 1e-9, else 1 with the first difference."""
import csv
import json
import math
import sys


def replay(capture):
    with open(capture, newline='') as f:
        rows = list(csv.reader(f))
    header = [h.lower() for h in rows[0]]
    a, p, m, t = header.index('application'), header.index('processid'), header.index('frametime'), header.index('cpustarttime')
    return [(float(r[t]), int(r[p]), r[a], float(r[m])) for r in rows[1:]]


def figures(windows, names, now, chosen):
    recent = {pid: sum(1 for at, _ in w if now - at <= 2000) for pid, w in windows.items()}
    best = max(recent.values(), default=0)
    if best == 0:
        return {'app': None}
    # equal counts may go either way: the product's choice stands when it is one of them
    tied = [pid for pid, n in recent.items() if n == best]
    pid = next((p for p in tied if names[p] == chosen), tied[0])
    w = windows[pid]
    out = {'app': names[pid]}
    last = [ms for at, ms in w if now - at <= 1000]
    if not last:
        return dict(out, fps=None, low1=None, low01=None, frametime=None, graph=[])
    frametime = sum(last) / len(last)
    ordered = sorted((ms for _, ms in w), reverse=True)
    k1, k01 = max(len(ordered) // 100, 1), max(len(ordered) // 1000, 1)
    return dict(out, frametime=frametime, fps=1000 / frametime, low1=1000 / (sum(ordered[:k1]) / k1),
                low01=1000 / (sum(ordered[:k01]) / k01), graph=[ms for _, ms in w][-120:])


def close(a, b):
    if a is None or b is None:
        return a is b
    if isinstance(a, list):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, str):
        return a == b
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=0)


def main():
    frames = replay(sys.argv[1])
    with open(sys.argv[2]) as f:
        ticks = [json.loads(line) for line in f]
    windows, names, i = {}, {}, 0
    for tick in ticks:
        while i < len(frames) and frames[i][0] <= tick['t']:
            at, pid, app, ms = frames[i]
            names.setdefault(pid, app)
            w = windows.setdefault(pid, [])
            w.append((at, ms))
            while w and at - w[0][0] > 10000:
                w.pop(0)
            i += 1
        want = figures(windows, names, tick['t'], tick.get('app'))
        for key, value in want.items():
            if not close(value, tick.get(key)):
                print(f"t={tick['t']}: {key} is {tick.get(key)!r}, the definition gives {value!r}")
                return 1
    print(f'{len(ticks)} ticks agree')
    return 0


if __name__ == '__main__':
    sys.exit(main())
