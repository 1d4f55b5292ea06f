#!/usr/bin/python3
"""Reference peer of the LAN protocol's records, written from the protocol's
description alone: its own packet heads and its own msgpack encoder (string
headers written here, as msgpack-c writes them), decoding with raw=True.

Usage: lan_reference_peer.py PORT

It connects to 127.0.0.1:PORT and speaks plain packets:
1. The other end sends a record kind's name and a body it packed; this peer
   decodes the body by the kind's member table, checks every member's type
   and range, packs the values again itself and sends that body back (or
   "ERR " and the reason). "END" ends this part.
2. This peer sends its own cases the same way (name, body); the other end
   unpacks and packs them again and sends the result back, which must be the
   same bytes. Then it sends "END".
Exit status 0 when every case agreed; the disagreements go to stderr.
"""
import socket
import struct
import sys

import msgpack

CHUNK = 8096
MAX_PLAIN = 64 << 10

# ---- packets ---------------------------------------------------------------


def recv_exact(sock, n):
    data = b""
    while len(data) < n:
        piece = sock.recv(n - len(data))
        if not piece:
            raise ConnectionError("connection closed")
        data += piece
    return data


def send_packet(sock, body):
    if not body or len(body) > MAX_PLAIN:
        raise ValueError("body length %d" % len(body))
    head = struct.pack("<IIII", len(body), len(body), CHUNK, (len(body) + CHUNK - 1) // CHUNK)
    sock.sendall(head)
    for offset in range(0, len(body), CHUNK):
        sock.sendall(body[offset:offset + CHUNK])


def read_packet(sock):
    plain, wire, chunk, count = struct.unpack("<IIII", recv_exact(sock, 16))
    if not (0 < plain <= MAX_PLAIN and wire == plain and chunk == CHUNK and count == (wire + CHUNK - 1) // CHUNK):
        raise ValueError("bad head %r" % ((plain, wire, chunk, count),))
    return recv_exact(sock, wire)

# ---- encoder ---------------------------------------------------------------


def enc_str(b):
    n = len(b)
    if n < 32:
        head = bytes([0xA0 | n])
    elif n < 0x100:
        head = b"\xd9" + struct.pack(">B", n)
    elif n < 0x10000:
        head = b"\xda" + struct.pack(">H", n)
    else:
        head = b"\xdb" + struct.pack(">I", n)
    return head + b


def enc_map(n):
    if n < 16:
        return bytes([0x80 | n])
    if n < 0x10000:
        return b"\xde" + struct.pack(">H", n)
    return b"\xdf" + struct.pack(">I", n)


def enc_array(n):
    if n < 16:
        return bytes([0x90 | n])
    if n < 0x10000:
        return b"\xdc" + struct.pack(">H", n)
    return b"\xdd" + struct.pack(">I", n)


RANGES = {
    "i32": (-(1 << 31), (1 << 31) - 1),
    "i64": (-(1 << 63), (1 << 63) - 1),
    "u64": (0, (1 << 64) - 1),
    "u8": (0, 255),
}


def check(kind, value):
    if kind == "str":
        if not isinstance(value, bytes):
            raise TypeError("str member holds %r" % type(value))
    elif kind == "bool":
        if not isinstance(value, bool):
            raise TypeError("bool member holds %r" % type(value))
    else:
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError("%s member holds %r" % (kind, type(value)))
        low, high = RANGES[kind]
        if not low <= value <= high:
            raise ValueError("%s member out of range: %d" % (kind, value))


def enc_value(kind, value):
    check(kind, value)
    if kind == "str":
        return enc_str(value)
    return msgpack.packb(value)

# ---- records ---------------------------------------------------------------


RECORDS = {
    "CKVNetPacketCommand": [("m_Head", "str"), ("m_Command", "i32")],
    "CKVNetActionConfirm": [("m_Head", "str"), ("m_Code", "i32"), ("m_Message", "str"), ("m_Status", "i32")],
    "CKVNetUpdateSettings": [("m_AssignedVersion", "u64"), ("m_ForceUpdateDate", "i64"),
                             ("m_PerformDbBackup", "bool"), ("m_Key", "str"), ("m_xKey", "u8"),
                             ("m_AppToRun", "str")],
    "CKVNetFileRequest": [("m_FileName", "str"), ("m_Offset", "u64")],
    "CKVNetFileInfo": [("m_FileName", "str"), ("m_MD5", "str"), ("m_SizeByte", "u64"), ("m_Modified", "i64")],
    "CKVNetDateTime": [("m_DateTime", "u64")],
    "CKVNetTableInfo": [("m_TableName", "str"), ("m_RowCount", "u64")],
    "CKVNetDBTableIDandLastUpdate": [("m_ID", "u64"), ("m_LastUpdate", "u64")],
    "CKVNetDBTableFieldsInfo": [("m_cid", "i32"), ("m_name", "str"), ("m_type", "str"), ("m_notnull", "i32"),
                                ("m_dflt_value", "str"), ("m_pk", "i32")],
    "CKVNetTableUpdate": [("m_ToDelete", "i32"), ("m_ToUpdate", "i32")],
}


def encode_record(name, values):
    members = RECORDS[name]
    out = enc_map(len(members))
    for (key, kind), value in zip(members, values):
        out += enc_str(key.encode()) + enc_value(kind, value)
    return out


def decode_record(name, body):
    members = RECORDS[name]
    obj = msgpack.unpackb(body, raw=True)
    if not isinstance(obj, dict):
        raise TypeError("not a map")
    keys = list(obj.keys())
    expected = [key.encode() for key, _ in members]
    if keys != expected:
        raise ValueError("keys %r, expected %r" % (keys, expected))
    values = [obj[key.encode()] for key, _ in members]
    for (_, kind), value in zip(members, values):
        check(kind, value)
    return values


def encode_id_list(ids):
    return enc_array(len(ids)) + b"".join(enc_value("i64", i) for i in ids)


def decode_id_list(body):
    ids = msgpack.unpackb(body, raw=True)
    if not isinstance(ids, list):
        raise TypeError("not an array")
    for i in ids:
        check("i64", i)
    return ids


def encode_count(n):
    return struct.pack("<i", n)


def decode_count(body):
    if len(body) != 4:
        raise ValueError("count of %d bytes" % len(body))
    return struct.unpack("<i", body)[0]

# Rows: column count, then name, kind, length per column, then the values.
# Kinds: 1 integer, 2 float, 3 text (UTF-8 str), 4 blob (bin), 5 null.


def encode_row(columns):
    out = msgpack.packb(len(columns))
    for name, kind, length, _ in columns:
        out += enc_str(name) + msgpack.packb(kind) + msgpack.packb(length)
    for _, kind, _, value in columns:
        if value is None:
            out += b"\xc0"
        elif kind == 1:
            out += enc_value("i64", value)
        elif kind == 2:
            out += struct.pack(">Bd", 0xCB, value)
        elif kind == 3:
            out += enc_str(value.encode("utf-8"))
        elif kind == 4:
            out += msgpack.packb(bytes(value), use_bin_type=True)
        else:
            raise ValueError("kind %d with a value" % kind)
    return out


def decode_row(body):
    unpacker = msgpack.Unpacker(raw=True)
    unpacker.feed(body)
    objects = list(unpacker)
    count = objects[0]
    check("i32", count)
    heads = objects[1:1 + 3 * count]
    values = objects[1 + 3 * count:]
    if len(heads) != 3 * count or len(values) != count:
        raise ValueError("%d objects for %d columns" % (len(objects), count))
    columns = []
    for i in range(count):
        name, kind, length = heads[3 * i:3 * i + 3]
        check("str", name)
        check("i32", kind)
        check("i32", length)
        value = values[i]
        if value is not None:
            if kind == 1:
                check("i64", value)
            elif kind == 2:
                if not isinstance(value, float):
                    raise TypeError("float column holds %r" % type(value))
            elif kind in (3, 4):
                check("str", value)
                if kind == 3:
                    value = value.decode("utf-8")
                elif length != len(value):
                    raise ValueError("blob length %d for %d bytes" % (length, len(value)))
            else:
                raise ValueError("kind %d with a value" % kind)
        columns.append((name, kind, length, value))
    return columns


def reencode(name, body):
    if name in RECORDS:
        return encode_record(name, decode_record(name, body))
    if name == "IdList":
        return encode_id_list(decode_id_list(body))
    if name == "Count":
        return encode_count(decode_count(body))
    if name == "Row":
        return encode_row(decode_row(body))
    raise ValueError("unknown kind " + name)

# ---- this peer's own cases ------------------------------------------------


def ansi(text):
    return text.encode("cp1251")


MAGIC = b"KVPACKET"
CASES = [
    ("CKVNetPacketCommand", encode_record("CKVNetPacketCommand", [MAGIC, 0])),
    ("CKVNetPacketCommand", encode_record("CKVNetPacketCommand", [MAGIC, 10])),
    ("CKVNetPacketCommand", encode_record("CKVNetPacketCommand", [MAGIC, -1])),
    ("CKVNetPacketCommand", encode_record("CKVNetPacketCommand", [b"", 11])),
    ("CKVNetActionConfirm", encode_record("CKVNetActionConfirm", [MAGIC, 0, ansi("Без ошибок."), 0])),
    ("CKVNetActionConfirm", encode_record("CKVNetActionConfirm",
                                          [MAGIC, -1, ansi("Нет авторизации, комманда не может быть выполнена."), 1])),
    ("CKVNetActionConfirm", encode_record("CKVNetActionConfirm", [MAGIC, -3, ansi("Таблица отсутствует."), 1])),
    ("CKVNetActionConfirm", encode_record("CKVNetActionConfirm", [b"KVPACKEX", 0, b"", 2])),
    ("CKVNetUpdateSettings", encode_record("CKVNetUpdateSettings",
                                           [(1 << 64) - 1, -(1 << 63), True, b"k" * 31, 1, b"Kolvane"])),
    ("CKVNetUpdateSettings", encode_record("CKVNetUpdateSettings", [0, 0, False, b"", 0, b""])),
    ("CKVNetUpdateSettings", encode_record("CKVNetUpdateSettings",
                                           [0x0003003E00000001, 1504828800, False, b"x" * 32, 255, ansi("я") * 256])),
    ("CKVNetFileRequest", encode_record("CKVNetFileRequest", [b"Kolvane", 0])),
    ("CKVNetFileRequest", encode_record("CKVNetFileRequest", [ansi("Обновление.dll"), 1 << 40])),
    ("CKVNetFileInfo", encode_record("CKVNetFileInfo", [b"a", b"d41d8cd98f00b204e9800998ecf8427e", 0, -1])),
    ("CKVNetFileInfo", encode_record("CKVNetFileInfo", [b"b" * 255, b"", (1 << 32) + 1, 1 << 40])),
    ("CKVNetDateTime", encode_record("CKVNetDateTime", [0])),
    ("CKVNetDateTime", encode_record("CKVNetDateTime", [(1 << 64) - 1])),
    ("CKVNetTableInfo", encode_record("CKVNetTableInfo", [b"Company", 127])),
    ("CKVNetTableInfo", encode_record("CKVNetTableInfo", [b"t" * 300, 128])),
    ("CKVNetDBTableIDandLastUpdate", encode_record("CKVNetDBTableIDandLastUpdate", [1, 65535])),
    ("CKVNetDBTableIDandLastUpdate", encode_record("CKVNetDBTableIDandLastUpdate", [1 << 63, 65536])),
    ("CKVNetDBTableIDandLastUpdate", encode_record("CKVNetDBTableIDandLastUpdate", [4294967295, 4294967296])),
    ("CKVNetDBTableFieldsInfo", encode_record("CKVNetDBTableFieldsInfo", [0, b"id", b"integer", 0, b"", 1])),
    ("CKVNetDBTableFieldsInfo", encode_record("CKVNetDBTableFieldsInfo", [-1, b"", b"", -1, b"", -1])),
    ("CKVNetDBTableFieldsInfo", encode_record("CKVNetDBTableFieldsInfo",
                                              [1999, b"Name", b"text", 1, b"'a''b'", 0])),
    ("CKVNetTableUpdate", encode_record("CKVNetTableUpdate", [0, 0])),
    ("CKVNetTableUpdate", encode_record("CKVNetTableUpdate", [5, 100000])),
    ("CKVNetTableUpdate", encode_record("CKVNetTableUpdate", [-1, (1 << 31) - 1])),
    ("IdList", encode_id_list([])),
    ("IdList", encode_id_list([1, -1, 300, -129, 32767, -32769, (1 << 63) - 1, -(1 << 63)])),
    ("Count", encode_count(0)),
    ("Count", encode_count(-1)),
    ("Count", encode_count((1 << 31) - 1)),
    ("Row", encode_row([(b"a", 1, -1, 5), (b"b", 2, -1, 2.5), (b"c", 3, -1, "abc"), (b"d", 4, 3, b"\x01\x02\x03"),
                        (b"e", 5, -1, None)])),
    ("Row", encode_row([(b"id", 1, -1, -(1 << 63)), (b"Name", 3, -1, "Аптека №1 \U0001F48A"),
                        (b"Note", 3, -1, ""), (b"Stamp", 1, -1, None), (b"Pic", 4, 0, b""),
                        (b"Price", 2, -1, -0.1), (b"Big", 4, 300, bytes(range(256)) + bytes(44))])),
    ("Row", encode_row([(b"Whole", 2, -1, 3.0), (b"Zero", 2, -1, 0.0), (b"Huge", 2, -1, float(1 << 64))])),
]

# ---- the conversation ------------------------------------------------------


def main():
    sock = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=60)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    failures = []
    checked = 0
    while True:
        name = read_packet(sock).decode()
        if name == "END":
            break
        body = read_packet(sock)
        try:
            reply = reencode(name, body)
        except Exception as error:  # the reason goes back to the other end
            reply = ("ERR %s: %s" % (type(error).__name__, error)).encode()
        send_packet(sock, reply)
        checked += 1
    for name, body in CASES:
        send_packet(sock, name.encode())
        send_packet(sock, body)
        back = read_packet(sock)
        if back != body:
            failures.append("%s: sent %s, got back %s" % (name, body.hex(), back.hex()))
    send_packet(sock, b"END")
    sock.close()
    for failure in failures:
        print(failure, file=sys.stderr)
    print("answered %d cases, sent %d cases, %d disagreements" % (checked, len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
