#!/usr/bin/env python3
"""Writes the starting seeds of the fuzz corpus: for each export one input
that calls it on an open port (port 0, every argument byte 0, every driver
answer "1" with zero bytes) and one that calls it on a closed port; digest
messages around the block edges; pool files of several lengths and kinds;
the regression seeds of findings (the new PIN "123456" is the first six
characters of the development AdminPassphrase).
The fuzzer's own finds are merged in beside them (scripts/fuzz-long.sh)."""
import os
import sys

# The order of the operations in fuzz_exports.cpp (the export table's).
EXPORTS = """InitICcard WriteICcard VerifyPasswd ModifyPasswd UEA_C ModifyP ReadID ReadUK
ReadP SignData SignDatawithHead VerifySign GenerateRSAKey WriteCER ReadCER softDHA softMD5
softUEA_M WritePublickey PublicDecryptUsePKFile VerifySignUsePKFile InitComPort CloseCom
GetReaderStatus ReadTMdata WriteTMdata ResetIC GetAllComStatus FAUnlockPass FAreloadPass
FAModifyPasswd GetICR ReadCERwithoffset ICExternAuth ReadLog ResetLog BackupLog PublicDecrypt
SelectICDF GetICSerialNum GetRandom SetRandom rsaPrivateEncrypt GetDllList""".split()
assert len(EXPORTS) == 44

# InitComPort: port 0, one port, the unused word; InitCommA answers "1", mode 2.
OPEN_PORT_0 = bytes([EXPORTS.index("InitComPort"), 0, 0, 0, 0, 0, 0, 0x00, 0x02])
ANSWERS = bytes(700)


def write(directory, name, data):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as seed:
        seed.write(data)


def main(root):
    exports = os.path.join(root, "exports")
    for index, name in enumerate(EXPORTS):
        write(exports, f"seed-{name}-open", OPEN_PORT_0 + bytes([index]) + ANSWERS)
        write(exports, f"seed-{name}-closed", bytes([index]) + bytes(64))
    # Findings, kept as regression seeds.
    write(exports, "regression-FAModifyPasswd-reads-past-new-pin",
          OPEN_PORT_0 + bytes([EXPORTS.index("FAModifyPasswd")]) + b"OLDPIN" + b"123456" +
          bytes([0]) + bytes(8))
    digests = os.path.join(root, "digests")
    for length in (0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000):
        write(digests, f"seed-{length}", bytes((i * 7 + 1) & 0xFF for i in range(length)))
    write(digests, "seed-abc", b"abc")
    pool = os.path.join(root, "pool")
    for kind, length in ((0, 16), (0, 5), (0, 0), (0, 40), (6, 0), (7, 0)):
        operations = bytes([0, 1]) + bytes(range(16)) + bytes([0, 2, 0, 3]) + bytes(3) + bytes([0])
        write(pool, f"seed-kind{kind}-{length}",
              bytes([kind, length]) + bytes(range(0x40, 0x40 + length)) + operations)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__)))
