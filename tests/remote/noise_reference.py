#!/usr/bin/python3
"""Independent reference of Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s, written from the rules of the
Noise Protocol Framework (revision 34) on Python's hashlib/hmac and the `cryptography` package.

It shares no code with the C++ handshake; it writes the vectors that the C++ tests must
reproduce byte for byte:  /usr/bin/python3 noise_reference.py > fixtures/noise_nnpsk0_vectors.json
"""
import hashlib
import hmac
import json
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

NAME = b"Noise_NNpsk0_25519_ChaChaPoly_BLAKE2s"
HASHLEN = 32


def blake2s(data):
    return hashlib.blake2s(data).digest()


def hmac_hash(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def hkdf(ck, ikm, n):
    temp = hmac_hash(ck, ikm)
    out1 = hmac_hash(temp, b"\x01")
    out2 = hmac_hash(temp, out1 + b"\x02")
    if n == 2:
        return out1, out2
    return out1, out2, hmac_hash(temp, out2 + b"\x03")


def public_of(private):
    key = X25519PrivateKey.from_private_bytes(private)
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def dh(private, public):
    return X25519PrivateKey.from_private_bytes(private).exchange(X25519PublicKey.from_public_bytes(public))


class Cipher:
    def __init__(self, key=None):
        self.k, self.n = key, 0

    def encrypt(self, ad, pt):
        if self.k is None:
            return pt
        ct = ChaCha20Poly1305(self.k).encrypt(b"\0" * 4 + struct.pack("<Q", self.n), pt, ad)
        self.n += 1
        return ct

    def decrypt(self, ad, ct):
        if self.k is None:
            return ct
        pt = ChaCha20Poly1305(self.k).decrypt(b"\0" * 4 + struct.pack("<Q", self.n), ct, ad)
        self.n += 1
        return pt


class Symmetric:
    def __init__(self, prologue):
        self.h = NAME.ljust(HASHLEN, b"\0") if len(NAME) <= HASHLEN else blake2s(NAME)
        self.ck = self.h
        self.c = Cipher()
        self.mix_hash(prologue)

    def mix_hash(self, data):
        self.h = blake2s(self.h + data)

    def mix_key(self, ikm):
        self.ck, k = hkdf(self.ck, ikm, 2)
        self.c = Cipher(k)

    def mix_key_and_hash(self, ikm):
        self.ck, th, k = hkdf(self.ck, ikm, 3)
        self.mix_hash(th)
        self.c = Cipher(k)

    def encrypt_and_hash(self, pt):
        ct = self.c.encrypt(self.h, pt)
        self.mix_hash(ct)
        return ct

    def decrypt_and_hash(self, ct):
        pt = self.c.decrypt(self.h, ct)
        self.mix_hash(ct)
        return pt

    def split(self):
        k1, k2 = hkdf(self.ck, b"", 2)
        return Cipher(k1), Cipher(k2)


def run(prologue, psk, init_e, resp_e, payloads):
    """Both sides in lock step; message 1 initiator->responder, 2 back, then alternating."""
    i, r = Symmetric(prologue), Symmetric(prologue)
    messages = []

    # -> psk, e
    i.mix_key_and_hash(psk)
    ie_pub = public_of(init_e)
    i.mix_hash(ie_pub)
    i.mix_key(ie_pub)
    m1 = ie_pub + i.encrypt_and_hash(payloads[0])
    r.mix_key_and_hash(psk)
    r.mix_hash(m1[:32])
    r.mix_key(m1[:32])
    assert r.decrypt_and_hash(m1[32:]) == payloads[0]
    messages.append((payloads[0], m1))

    # <- e, ee
    re_pub = public_of(resp_e)
    r.mix_hash(re_pub)
    r.mix_key(re_pub)
    r.mix_key(dh(resp_e, m1[:32]))
    m2 = re_pub + r.encrypt_and_hash(payloads[1])
    i.mix_hash(m2[:32])
    i.mix_key(m2[:32])
    i.mix_key(dh(init_e, m2[:32]))
    assert i.decrypt_and_hash(m2[32:]) == payloads[1]
    messages.append((payloads[1], m2))
    assert i.h == r.h

    i_send, i_recv = i.split()
    r_recv, r_send = r.split()
    for index, payload in enumerate(payloads[2:]):
        sender, receiver = (i_send, r_recv) if index % 2 == 0 else (r_send, i_recv)
        ct = sender.encrypt(b"", payload)
        assert receiver.decrypt(b"", ct) == payload
        messages.append((payload, ct))
    return i.h, messages


CASES = [
    # What the session itself sends: empty prologue, the protocol id, an empty reply, then chunks.
    dict(prologue=b"", psk=bytes(range(32)), init_e=bytes(range(0x20, 0x40)), resp_e=bytes(range(0x40, 0x60)),
         payloads=[b"quorvant-service-2", b"", b"\x00{\"hello\":true}", b"\x00{\"ok\":true}"]),
    # A non-empty prologue, payloads both ways after the handshake.
    dict(prologue=b"a prologue", psk=hashlib.sha256(b"psk").digest(),
         init_e=hashlib.sha256(b"initiator").digest(), resp_e=hashlib.sha256(b"responder").digest(),
         payloads=[b"first", b"second", b"third", b"fourth", b"fifth", b"sixth \xf0\x9f\x94\x91"]),
    dict(prologue=b"", psk=b"\xff" * 32, init_e=b"\x01" * 32, resp_e=b"\x02" * 32,
         payloads=[b"", b"x" * 1000, b"\x01" + b"y" * 2000, b""]),
]


def main():
    vectors = []
    for case in CASES:
        h, messages = run(case["prologue"], case["psk"], case["init_e"], case["resp_e"], case["payloads"])
        vectors.append({
            "protocol_name": NAME.decode(),
            "init_prologue": case["prologue"].hex(),
            "init_psks": [case["psk"].hex()],
            "init_ephemeral": case["init_e"].hex(),
            "resp_prologue": case["prologue"].hex(),
            "resp_psks": [case["psk"].hex()],
            "resp_ephemeral": case["resp_e"].hex(),
            "handshake_hash": h.hex(),
            "messages": [{"payload": p.hex(), "ciphertext": c.hex()} for p, c in messages],
        })
    print(json.dumps({"vectors": vectors}, indent=1))


if __name__ == "__main__":
    main()
