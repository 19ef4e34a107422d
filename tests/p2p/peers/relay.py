#!/usr/bin/python3
"""A relay server stand-in for the connection search tests.

usage: relay.py IP PORT

Both sides of a pairing code register from their shared UDP sockets with 21-byte probes of kind
"R" (0x00 "QVP" "R" and the 16-byte room id). The first two source addresses that register the
same room id are paired; a later "R" from either keeps the pair (nothing expires while a test
runs), and a third address of the room is not taken. Every other datagram from one of
a pair goes to the other unchanged; datagrams from anyone else are dropped. Prints "READY" once
bound and "PAIRED <a> <b>" when a pair forms; ends when stdin closes.
"""
import select
import socket
import sys

MAGIC = b"\x00QVPR"


def main():
    ip, port = sys.argv[1], int(sys.argv[2])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((ip, port))
    rooms = {}     # room id -> [address, ...] (at most two), in registration order
    partner = {}   # address -> the other address of its pair
    print("READY", flush=True)
    while True:
        readable, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in readable and not sys.stdin.buffer.read1(4096):
            return
        if sock not in readable:
            continue
        data, source = sock.recvfrom(65536)
        if len(data) == 21 and data.startswith(MAGIC):
            members = rooms.setdefault(data[5:], [])
            if source not in members and len(members) < 2:
                members.append(source)
                if len(members) == 2:
                    partner[members[0]], partner[members[1]] = members[1], members[0]
                    print("PAIRED %s:%d %s:%d" % (members[0] + members[1]), flush=True)
            continue
        if source in partner:
            sock.sendto(data, partner[source])


if __name__ == "__main__":
    main()
