#!/usr/bin/python3
"""Side by side: the disk speed test and the system benchmark next to fio, mbw and stress-ng on
the same machine, in the same folder, in one run.

    bench/perf_compare.py <build-bench folder> [<scratch folder>]

The scratch folder (default: <build-bench>/perf-scratch) holds the stand-in machine whose C: the
disk test measures, the data directory of the benchmark's bench.tmp, and fio's files; it needs
about 1 GiB free. Prints one line per figure: ours, theirs and ours / theirs."""
import json
import os
import re
import shutil
import subprocess
import sys


def run(args, env=None):
    return subprocess.run(args, check=True, capture_output=True, text=True, env=env).stdout


def ours(build, scratch):
    env = dict(os.environ, QUORVANT_MACHINE=os.path.join(scratch, 'machine'), LOCALAPPDATA=os.path.join(scratch, 'local'))
    os.makedirs(env['LOCALAPPDATA'], exist_ok=True)
    out = run([os.path.join(build, 'bench', 'perf_bench'), '--benchmark_format=json'], env)
    figures = {}
    for b in json.loads(out)['benchmarks']:
        if 'error_message' in b:
            sys.exit(f"{b['name']}: {b['error_message']}")
        figures.update({k: v for k, v in b.items() if isinstance(v, (int, float))})
    return figures


def fio(folder, name, *args):
    path = os.path.join(folder, 'fio.tmp')
    out = run(['fio', '--name=' + name, '--filename=' + path, '--size=1G', '--ioengine=psync', '--iodepth=1',
               '--direct=1', '--output-format=json', *args])
    job = json.loads(out)['jobs'][0]
    side = job['write'] if job['write']['io_bytes'] else job['read']
    return side['bw_bytes'] / 1048576, side['iops']


def mbw_gbs():
    out = run(['mbw', '-t0', '-n', '10', '256'])
    mib_s = float(re.search(r'AVG\s+Method: MEMCPY.*?Copy: ([\d.]+) MiB/s', out).group(1))
    return mib_s * 1048576 / 1e9


def stress_ng_ops(workers):
    out = subprocess.run(['stress-ng', '--cpu', str(workers), '--cpu-method', 'int64', '--metrics-brief', '-t', '7'],
                         capture_output=True, text=True, check=True)
    text = out.stdout + out.stderr
    # "stress-ng: info: [pid] cpu  <bogo ops> <real s> <usr s> <sys s> <bogo ops/s real> <bogo ops/s usr+sys>"
    m = re.search(r'\]\s+cpu\s+(\d+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)\s+([\d.]+)', text)
    return float(m.group(5))


def line(name, mine, theirs, tool):
    ratio = mine / theirs if theirs else float('nan')
    print(f'{name:<34} {mine:>12.2f} {theirs:>12.2f} {ratio:>8.3f}   {tool}')


def main():
    build = sys.argv[1]
    scratch = sys.argv[2] if len(sys.argv) > 2 else os.path.join(build, 'perf-scratch')
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    q = ours(build, scratch)
    drive = os.path.join(scratch, 'machine', 'drives', 'C')

    seq_w, _ = fio(drive, 'seqwrite', '--rw=write', '--bs=1M', '--sync=dsync', '--end_fsync=1')
    seq_r, _ = fio(drive, 'seqread', '--rw=read', '--bs=1M')
    _, rnd_r = fio(drive, 'randread', '--rw=randread', '--bs=4k', '--time_based', '--runtime=5')
    _, rnd_w = fio(drive, 'randwrite', '--rw=randwrite', '--bs=4k', '--sync=dsync', '--time_based', '--runtime=5')
    data = os.path.join(scratch, 'local')
    big_w, _ = fio(data, 'write4m', '--rw=write', '--bs=4M', '--sync=dsync', '--end_fsync=1')
    big_r, _ = fio(data, 'read4m', '--rw=read', '--bs=4M')
    gbs = mbw_gbs()
    threads = int(q['threads'])
    one, many = stress_ng_ops(1), stress_ng_ops(threads)
    shutil.rmtree(scratch, ignore_errors=True)

    print(f'{"figure":<34} {"ours":>12} {"theirs":>12} {"ratio":>8}   tool')
    line('disk_mark seqWrite MiB/s', q['seqWrite'], seq_w, 'fio write 1M dsync end_fsync')
    line('disk_mark seqRead MiB/s', q['seqRead'], seq_r, 'fio read 1M')
    line('disk_mark rndReadIops', q['rndReadIops'], rnd_r, 'fio randread 4k 5 s')
    line('disk_mark rndWriteIops', q['rndWriteIops'], rnd_w, 'fio randwrite 4k dsync 5 s')
    line('run_benchmark diskWrite MiB/s', q['diskWrite'], big_w, 'fio write 4M dsync end_fsync')
    line('run_benchmark diskRead MiB/s', q['diskRead'], big_r, 'fio read 4M')
    line('run_benchmark ramGbs', q['ramGbs'], gbs, 'mbw -t0 256 MiB MEMCPY')
    line(f'scaling cpuMulti/cpuSingle ({threads})', q['cpuMulti'] / q['cpuSingle'], many / one,
         f'stress-ng int64 {threads} vs 1 worker')


if __name__ == '__main__':
    main()
