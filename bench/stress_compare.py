#!/usr/bin/python3
"""Side by side: the stress test's ticks and the system measurement next to the system's own
readings, in one run on the same folder.

    bench/stress_compare.py <build-bench folder> [<scratch folder>]

During one real stress run with all three loads, each tick is set beside `vmstat 1` (busy =
100 - id - wa), the /proc/diskstats deltas of the device holding the drive's folder (MiB per
second) and /proc/meminfo (used = MemTotal - MemAvailable, decimal GB), each taken nearest the
tick's arrival, as mean absolute differences. Then the drive worker alone against fio writing
then reading 512 MiB in 1 MiB blocks with --direct=1 --sync=dsync on the same folder, and
measure_system's cpuIdle against vmstat's busy share over the same 4.5 s. The memory load takes
half the available memory (at most 8 GB) for the run's length."""
import json
import os
import shutil
import subprocess
import sys
import threading
import time


class Sampler:
    """vmstat 1 lines and once-a-second /proc readings, each stamped with its arrival time."""

    def __init__(self, device):
        self.device = device
        self.vmstat, self.proc = [], []
        self.done = threading.Event()
        self.vm = subprocess.Popen(['vmstat', '-n', '1'], stdout=subprocess.PIPE, text=True)
        self.threads = [threading.Thread(target=self.read_vmstat), threading.Thread(target=self.read_proc)]
        for t in self.threads:
            t.start()

    def read_vmstat(self):
        header = None
        for line in self.vm.stdout:
            fields = line.split()
            if 'id' in fields:
                header = fields
                continue
            if header and len(fields) == len(header) and fields[0].isdigit():
                row = dict(zip(header, map(int, fields)))
                self.vmstat.append((time.time(), 100 - row['id'] - row['wa']))
        # the first data line is the average since boot
        self.vmstat = self.vmstat[1:]

    def read_proc(self):
        while not self.done.is_set():
            self.proc.append((time.time(), disk_bytes(self.device), mem_used_gb()))
            self.done.wait(1.0)

    def stop(self):
        self.done.set()
        self.vm.terminate()
        for t in self.threads:
            t.join()


def disk_bytes(device):
    with open('/proc/diskstats') as f:
        for line in f:
            p = line.split()
            if (int(p[0]), int(p[1])) == device:
                return (int(p[5]) + int(p[9])) * 512
    return 0


def mem_used_gb():
    values = {}
    with open('/proc/meminfo') as f:
        for line in f:
            key, rest = line.split(':', 1)
            values[key] = int(rest.split()[0]) * 1024
    return (values['MemTotal'] - values['MemAvailable']) / 1e9


def device_of(folder):
    st = os.stat(folder)
    return os.major(st.st_dev), os.minor(st.st_dev)


def nearest(samples, t):
    return min(samples, key=lambda s: abs(s[0] - t))


def mean(values):
    values = list(values)
    return sum(values) / len(values) if values else float('nan')


def bench(build, env, name):
    out = subprocess.run([os.path.join(build, 'bench', 'stress_bench'), '--benchmark_format=json',
                          '--benchmark_filter=' + name], check=True, capture_output=True, text=True, env=env).stdout
    b = json.loads(out)['benchmarks'][0]
    if 'error_message' in b:
        sys.exit(f"{b['name']}: {b['error_message']}")
    return b


def stress_run(build, env, loads, log):
    bench(build, dict(env, QUORVANT_STRESS_LOADS=loads, QUORVANT_STRESS_LOG=log), 'BM_StressRun')
    with open(log) as f:
        return [json.loads(line) for line in f]


def fio_write_read(folder):
    path = os.path.join(folder, 'fio.tmp')
    out = subprocess.run(['fio', '--filename=' + path, '--size=512M', '--bs=1M', '--ioengine=psync', '--direct=1',
                          '--sync=dsync', '--output-format=json', '--name=write', '--rw=write', '--name=read',
                          '--stonewall', '--rw=read'], check=True, capture_output=True, text=True).stdout
    os.remove(path)
    jobs = json.loads(out)['jobs']
    seconds = jobs[0]['write']['runtime'] / 1000 + jobs[1]['read']['runtime'] / 1000
    return 1024 / seconds


def main():
    build = sys.argv[1]
    scratch = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, 'stress-scratch'))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(os.path.join(scratch, 'local'))
    env = dict(os.environ, QUORVANT_MACHINE=os.path.join(scratch, 'machine'),
               LOCALAPPDATA=os.path.join(scratch, 'local'))
    # The first measurement creates the default machine, whose C: is the drive under test.
    measure = bench(build, env, 'BM_MeasureSystem')
    drive = os.path.join(scratch, 'machine', 'drives', 'C')

    sampler = Sampler(device_of(drive))
    measure = bench(build, env, 'BM_MeasureSystem')
    ticks = stress_run(build, env, 'cpu,ram,disk', os.path.join(scratch, 'all.jsonl'))
    time.sleep(1.5)
    sampler.stop()

    cpu_d, disk_d, ram_d = [], [], []
    for tick in ticks[1:-1]:  # the first and last ticks straddle the start and the joins
        t = tick['wall']
        cpu_d.append(abs(tick['cpu'] - nearest(sampler.vmstat, t)[1]))
        i = sampler.proc.index(nearest(sampler.proc, t))
        if i > 0:
            (t0, b0, _), (t1, b1, m1) = sampler.proc[i - 1], sampler.proc[i]
            disk_d.append(abs(tick['diskMbs'] - (b1 - b0) / 1048576 / (t1 - t0)))
            ram_d.append(abs(tick['ramUsed'] - m1))
    window = [busy for t, busy in sampler.vmstat if measure['start'] < t <= measure['end'] + 0.5]

    alone = stress_run(build, env, 'disk', os.path.join(scratch, 'disk.jsonl'))
    ours_disk = mean(t['diskMbs'] for t in alone[1:-1])
    theirs_disk = fio_write_read(drive)
    shutil.rmtree(scratch, ignore_errors=True)

    print(f'ticks compared: {len(cpu_d)}')
    print(f'cpu (percent)          mean |ours - vmstat busy|     {mean(cpu_d):8.2f}')
    print(f'diskMbs (MiB/s)        mean |ours - diskstats|       {mean(disk_d):8.2f}'
          f'   (ours mean {mean(t["diskMbs"] for t in ticks[1:-1]):.1f})')
    print(f'ramUsed (GB)           mean |ours - meminfo|         {mean(ram_d):8.3f}')
    print(f'drive worker alone     {ours_disk:8.1f} MiB/s   fio write+read 512 MiB 1M dsync {theirs_disk:8.1f} MiB/s'
          f'   ratio {ours_disk / theirs_disk:.3f}')
    print(f'measure_system cpuIdle {measure["cpuIdle"]:8.1f}   vmstat busy over the same 4.5 s {mean(window):8.1f}'
          f'   difference {measure["cpuIdle"] - mean(window):+.1f}')


if __name__ == '__main__':
    main()
