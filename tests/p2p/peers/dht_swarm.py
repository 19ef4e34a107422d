#!/usr/bin/python3
"""A DHT swarm for the rendezvous tests (on loopback, or in a namespace of the NAT test network), on
Debian's python3-libtorrent.

usage: dht_swarm.py NODES [FIRST_PORT [IP]]

Starts NODES sessions on IP, 127.0.0.1 by default (the first on FIRST_PORT when given and not 0,
the others on ports the system picks; with IP written "a.b.c.d+", node i on address a.b.c.(d+i),
all of them addresses of this host) with LSD, UPnP and NAT-PMP off and the DHT's address restrictions
lifted, links every node to every other, waits until their routing tables have settled and prints
"READY ip:port ..." (every node's address). Then it answers one command per line on stdin,
using node 0 (the last node of the swarm with "via last"):

  put SEED_HEX VALUE_HEX             mutable item, no salt -> "PUT <seq> <num_success>"
  get SEED_HEX                       -> "ITEM <seq> <value hex>" or "NONE"
  open SEED_HEX KEY_HEX LABEL        get, then ChaCha20-Poly1305 open of the value (nonce first,
                                     LABEL as associated data) -> "PLAIN <seq> <text hex>" or "NONE"/"BAD"
  seal SEED_HEX KEY_HEX LABEL TEXT_HEX  seal TEXT with a fresh nonce, put it -> "PUT <seq> <num_success>"
  bench COUNT                        COUNT puts to fresh keys, then COUNT gets of them, each timed
                                     -> "BENCH <put median> <put p95> <get median> <get p95>" (ms)
  quit

The binding's put sets the item's sequence number to the stored one plus one, so a text that
must carry its own sequence number is written after a get ("next SEED_HEX" -> "NEXT <seq>").
"""
import faulthandler
import os
import select
import sys
import time

import hashlib
import ipaddress
import socket

import libtorrent as lt
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305


def load_factor():
    """How much slower than an idle machine this run may be: QUORVANT_TEST_LOAD, as the C++ tests read it."""
    try:
        return min(max(float(os.environ.get('QUORVANT_TEST_LOAD', '1')), 1.0), 100.0)
    except ValueError:
        return 1.0


# A minute for each step, as the C++ tests wait.
WAIT = 60.0 * load_factor()


def crc32c(data):
    crc = 0xffffffff
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ (0x82F63B78 if crc & 1 else 0)
    return crc ^ 0xffffffff


def is_local(ip):
    """Whether libtorrent counts the IPv4 address as local (no node ID derived from it)."""
    address = ipaddress.ip_address(ip)
    nets = ('127.0.0.0/8', '10.0.0.0/8', '172.16.0.0/12', '192.168.0.0/16', '169.254.0.0/16')
    return any(address in ipaddress.ip_network(net) for net in nets)


def fits_address(node_id, ip):
    """Whether the node ID is one BEP 42 derives from the IPv4 address, as libtorrent checks."""
    if is_local(ip):
        return True
    masked = bytearray(ipaddress.ip_address(ip).packed)
    for i, mask in enumerate((0x03, 0x0f, 0x3f, 0xff)):
        masked[i] &= mask
    masked[0] |= (node_id[19] & 7) << 5
    crc = crc32c(bytes(masked))
    return node_id[0] == crc >> 24 and node_id[1] == crc >> 16 & 0xff and node_id[2] & 0xf8 == crc >> 8 & 0xf8


def node_id(ses):
    return ses.save_state()[b'dht state'][b'node-id'][0][:20]


def make_session(ip, port, learn_from=''):
    """A node on ip:port; with `learn_from`, read-only and starting from that node only."""
    ses = lt.session({
        'listen_interfaces': '%s:%d' % (ip, port),
        'enable_dht': True,
        'enable_lsd': False,
        'enable_upnp': False,
        'enable_natpmp': False,
        'dht_bootstrap_nodes': learn_from,
        'dht_read_only': bool(learn_from),
        'dht_restrict_routing_ips': False,
        'dht_restrict_search_ips': False,
        'dht_ignore_dark_internet': False,
        'dht_enforce_node_id': False,
        # nodes may share one address, which the per-address limits would ban
        'dht_block_ratelimit': 1000000,
        'dht_upload_rate_limit': 100000000,
        # a node stores nothing on disk: one thread each keeps a swarm of a hundred nodes light
        'aio_threads': 1,
        'hashing_threads': 1,
        'alert_mask': lt.alert.category_t.dht_notification | lt.alert.category_t.dht_operation_notification,
    })
    # Alerts are waited for on a pipe the library writes to when its queue fills again: the binding's
    # wait_for_alert wraps a pointer into that queue after letting go of its lock, while the
    # library's own thread may move the queue, and the swarm crashed in it.
    ses.alert_pipe, notify = os.pipe()
    os.set_blocking(ses.alert_pipe, False)
    os.set_blocking(notify, False)
    ses.set_alert_fd(notify)
    ses.alert_poll = select.poll()  # a swarm holds more descriptors than select() takes
    ses.alert_poll.register(ses.alert_pipe, select.POLLIN)
    return ses


def wait_alert(ses, kind, match, deadline):
    while True:
        for a in ses.pop_alerts():
            if isinstance(a, kind) and match(a):
                return a
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        if ses.alert_poll.poll(min(left, 0.2) * 1000):
            try:
                os.read(ses.alert_pipe, 4096)
            except BlockingIOError:
                pass


def table_size(ses, deadline):
    ses.post_dht_stats()
    a = wait_alert(ses, lt.dht_stats_alert, lambda a: True, deadline)
    if a is None:
        return 0
    return sum(b['num_nodes'] for b in a.routing_table)


def node_addresses(count, ip):
    if not ip.endswith('+'):
        return [ip] * count
    first = int.from_bytes(socket.inet_aton(ip[:-1]), 'big')
    return [socket.inet_ntoa((first + i).to_bytes(4, 'big')) for i in range(count)]


def link_all(sessions, nodes):
    for i, s in enumerate(sessions):
        for j, node in enumerate(nodes):
            if i != j:
                s.add_dht_node(node)


def wait_until(done, what):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if done(deadline):
            return
        time.sleep(0.2)
    print('FAILED ' + what, flush=True)
    sys.exit(1)


def start_swarm(count, first_port, ip):
    ips = node_addresses(count, ip)
    # On a public address a node starts with a random ID and takes one derived from the address
    # (BEP 42) once an answer names that address; nodes that had listed the old ID keep it, and
    # lookups then stray. So each node first learns its address, read-only (listed by nobody),
    # from a throwaway node it only uses to start from, and the swarm is linked afterwards.
    learn = not is_local(ips[0])
    if learn:
        teacher = make_session(ips[-1], 0)
        teacher_node = '%s:%d' % (ips[-1], teacher.listen_port())
    sessions = [make_session(ips[i], first_port if i == 0 else 0, teacher_node if learn else '') for i in range(count)]
    nodes = [(ips[i], s.listen_port()) for i, s in enumerate(sessions)]
    if learn:
        wait_until(lambda _: all(fits_address(node_id(s), node[0]) for s, node in zip(sessions, nodes)),
                   'nodes did not learn their addresses')
        del teacher
        for s in sessions:
            s.apply_settings({'dht_read_only': False})
    link_all(sessions, nodes)
    want = min(count - 1, 8)
    wait_until(lambda deadline: all(table_size(s, deadline) >= want for s in sessions), 'routing tables did not settle')
    return sessions, nodes


def keys(seed_hex):
    """RFC 8032 key pair of a 32-byte seed: the public key, and the expanded secret key
    (clamped SHA-512 of the seed) in the 64-byte form the binding signs with."""
    seed = bytes.fromhex(seed_hex)
    public = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    h = bytearray(hashlib.sha512(seed).digest())
    h[0] &= 248
    h[31] &= 63
    h[31] |= 64
    return public, bytes(h)


def get_item(ses, seed_hex):
    public, _ = keys(seed_hex)
    ses.dht_get_mutable_item(public, b'')
    a = wait_alert(ses, lt.dht_mutable_item_alert,
                   lambda a: bytes(a.key) == public and a.authoritative, time.monotonic() + WAIT)
    try:
        value = a.item.get('value') if a is not None and a.seq > 0 else None
    except RuntimeError:  # the binding refuses to convert the empty item of a key nobody stored
        value = None
    if not isinstance(value, bytes):
        return None
    return a.seq, value


def put_item(ses, seed_hex, value):
    public, secret = keys(seed_hex)
    ses.dht_put_mutable_item(secret, public, value, b'')
    a = wait_alert(ses, lt.dht_put_alert, lambda a: bytes(a.public_key) == public, time.monotonic() + WAIT)
    return 'PUT %d %d' % (a.seq, a.num_success) if a else 'PUT 0 0'


def command(ses, words):
    op = words[0]
    if op == 'put':
        return put_item(ses, words[1], bytes.fromhex(words[2]))
    if op == 'get':
        got = get_item(ses, words[1])
        return 'ITEM %d %s' % (got[0], got[1].hex()) if got else 'NONE'
    if op == 'next':
        got = get_item(ses, words[1])
        return 'NEXT %d' % ((got[0] if got else 0) + 1)
    if op == 'open':
        got = get_item(ses, words[1])
        if not got or len(got[1]) < 28:
            return 'NONE'
        try:
            plain = ChaCha20Poly1305(bytes.fromhex(words[2])).decrypt(got[1][:12], got[1][12:], words[3].encode())
        except Exception:
            return 'BAD'
        return 'PLAIN %d %s' % (got[0], plain.hex())
    if op == 'seal':
        nonce = os.urandom(12)
        sealed = ChaCha20Poly1305(bytes.fromhex(words[2])).encrypt(nonce, bytes.fromhex(words[4]), words[3].encode())
        return put_item(ses, words[1], nonce + sealed)
    if op == 'bench':
        return bench(ses, int(words[1]))
    return 'ERROR unknown command'


def percentiles(times):
    times = sorted(times)
    return times[len(times) // 2], times[min(len(times) - 1, (len(times) * 95 + 99) // 100 - 1)]


def bench(ses, count):
    seeds = [os.urandom(32).hex() for _ in range(count)]
    puts, gets = [], []
    for seed in seeds:
        start = time.monotonic()
        put_item(ses, seed, b'x' * 80)
        puts.append((time.monotonic() - start) * 1000)
    for seed in seeds:
        start = time.monotonic()
        get_item(ses, seed)
        gets.append((time.monotonic() - start) * 1000)
    return 'BENCH %.2f %.2f %.2f %.2f' % (percentiles(puts) + percentiles(gets))


def main():
    count = int(sys.argv[1])
    first_port = int(sys.argv[2]) if len(sys.argv) > 2 else 0
    ip = sys.argv[3] if len(sys.argv) > 3 else '127.0.0.1'
    sessions, nodes = start_swarm(count, first_port, ip)
    print('READY ' + ' '.join('%s:%d' % node for node in nodes), flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == 'quit':
            break
        ses = sessions[0]
        if words[0] == 'via' and len(words) > 2 and words[1] == 'last':
            ses, words = sessions[-1], words[2:]
        print(command(ses, words), flush=True)


if __name__ == '__main__':
    # a crash inside the library would otherwise end the swarm without a word
    faulthandler.enable()
    main()
