#!/usr/bin/env python3
"""https servers on loopback for the Windows program's TLS tests under Wine, which has no OpenSSL of
its own to serve with: a certificate authority made at the start, and one server per state a test
needs (a good certificate, an expired one, one for another host, one of an unknown authority, a
server that closes at the handshake, one that never answers). Writes the authority's PEM file and
`servers.txt` ("name port" lines) into the folder given, records each request it reads in
`requests.txt` ("name target"), and serves until killed."""
import argparse
import datetime
import os
import pathlib
import socket
import ssl
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.x509.oid import NameOID

NOW = datetime.datetime.now(datetime.timezone.utc)
DAY = datetime.timedelta(days=1)
HOUR = datetime.timedelta(hours=1)


def name(common):
    return x509.Name([x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Vestrel tests"),
                      x509.NameAttribute(NameOID.COMMON_NAME, common)])


def new_key():
    # RSA: Wine's certificate chain engine at times refuses a valid ECDSA signature (seen in about
    # one run in four), which would make the tests flaky for a fault that is not the program's.
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def authority(common):
    key = new_key()
    cert = (x509.CertificateBuilder().subject_name(name(common)).issuer_name(name(common))
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(NOW - DAY).not_valid_after(NOW + 2 * DAY)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False, False), critical=True)
            .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), critical=False)
            .sign(key, hashes.SHA256()))
    return key, cert


def server_cert(folder, label, hosts, start, end, ca_key, ca_cert):
    import ipaddress
    key = new_key()
    alt = [x509.IPAddress(ipaddress.ip_address(h)) if h[0].isdigit() else x509.DNSName(h) for h in hosts]
    cert = (x509.CertificateBuilder().subject_name(name(hosts[0])).issuer_name(ca_cert.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    cert_file, key_file = folder / f"{label}.pem", folder / f"{label}.key"
    cert_file.write_bytes(cert.public_bytes(serialization.Encoding.PEM))
    key_file.write_bytes(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                           serialization.NoEncryption()))
    return cert_file, key_file


def serve(label, listener, context, mode, log, lock):
    held = []
    while True:
        conn, _ = listener.accept()
        if mode == "close":
            conn.close()
            continue
        if mode == "silent":
            held.append(conn)
            continue
        threading.Thread(target=answer, args=(label, conn, context, log, lock), daemon=True).start()


def answer(label, conn, context, log, lock):
    try:
        conn.settimeout(10)
        tls = context.wrap_socket(conn, server_side=True)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = tls.recv(65536)
            if not chunk:
                return
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        length = 0
        for line in head.split(b"\r\n")[1:]:
            key, _, value = line.partition(b":")
            if key.strip().lower() == b"content-length":
                length = int(value.strip())
        while len(body) < length:
            chunk = tls.recv(65536)
            if not chunk:
                break
            body += chunk
        target = head.split(b"\r\n")[0].split(b" ")[1].decode()
        with lock, open(log, "a") as out:
            out.write(f"{label} {target}\n")
        reply = b'{"ok":1}'
        # A HEAD's answer names the length of the body it does not carry, as HTTP has it.
        tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: "
                    + str(len(reply)).encode() + b"\r\n\r\n" + (b"" if head.startswith(b"HEAD ") else reply))
        tls.close()
    except (OSError, ssl.SSLError):
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    folder = pathlib.Path(parser.parse_args().folder)
    folder.mkdir(parents=True, exist_ok=True)
    for stale in ("servers.txt", "requests.txt"):
        (folder / stale).unlink(missing_ok=True)
    ca_key, ca_cert = authority("Vestrel Test CA")
    (folder / "ca.pem").write_bytes(ca_cert.public_bytes(serialization.Encoding.PEM))
    other_key, other_cert = authority("Untrusted Test CA")
    loopback = ["localhost", "127.0.0.1"]
    certs = {
        "good": server_cert(folder, "good", loopback, NOW - HOUR, NOW + DAY, ca_key, ca_cert),
        "expired": server_cert(folder, "expired", loopback, NOW - 2 * DAY, NOW - HOUR, ca_key, ca_cert),
        "wrong-host": server_cert(folder, "wrong-host", ["other.example"], NOW - HOUR, NOW + DAY, ca_key, ca_cert),
        "other-ca": server_cert(folder, "other-ca", loopback, NOW - HOUR, NOW + DAY, other_key, other_cert),
    }
    lock = threading.Lock()
    lines = []
    for label, mode in [("good", "answer"), ("expired", "answer"), ("wrong-host", "answer"), ("other-ca", "answer"),
                        ("close", "close"), ("silent", "silent")]:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        cert_file, key_file = certs.get(label, certs["good"])
        context.load_cert_chain(cert_file, key_file)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        lines.append(f"{label} {listener.getsockname()[1]}\n")
        threading.Thread(target=serve, args=(label, listener, context, mode, folder / "requests.txt", lock),
                         daemon=True).start()
    partial = folder / "servers.txt.part"
    partial.write_text("".join(lines))
    os.replace(partial, folder / "servers.txt")
    threading.Event().wait()


if __name__ == "__main__":
    main()
