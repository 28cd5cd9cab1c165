#!/usr/bin/env bash
# How the LZ4 fixtures of the reader's tests were made (lz4 v1.9.4 CLI).
# Kept for the record; the tests read the committed files.
set -euo pipefail
cd "$(dirname "$0")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# 200,000 bytes: 200 lines of 1,000 bytes, each "NNNNN:" and the alphabet
# repeated, cut to 999 characters, then a line feed.
python3 - "$tmp/chunks.txt" <<'PY'
import sys
with open(sys.argv[1], "w") as f:
    for i in range(200):
        f.write(("%05d:" % i + "abcdefghijklmnopqrstuvwxyz" * 40)[:999] + "\n")
PY

lz4 -q -f -c text.txt > text.lz4                       # one frame, content checksum
{ printf '$STORED text.txt\n'; cat text.lz4; } > dollar_text.lz4
cat text.lz4 text.lz4 > two_frames.lz4
lz4 -q -f -c -B4 "$tmp/chunks.txt" > chunks_b4.lz4        # four independent 64 KB blocks
lz4 -q -f -c -B4 -BD -BX "$tmp/chunks.txt" > chunks_b4dx.lz4  # linked blocks, block checksums
lz4 -q -f -c "$tmp/chunks.txt" > chunks_b7.lz4            # one 4 MB block holding it all

# Damaged frames.
flip() { # file offset: xor the byte at offset with 0x55
    python3 - "$1" "$2" <<'PY'
import sys
p, off = sys.argv[1], int(sys.argv[2])
b = bytearray(open(p, "rb").read()); b[off] ^= 0x55; open(p, "wb").write(b)
PY
}
cp text.lz4 bad_header.lz4; flip bad_header.lz4 6        # header checksum byte (no content size)
lz4 -q -f -c -BX text.txt > "$tmp/textx.lz4"
cp "$tmp/textx.lz4" bad_block.lz4; flip bad_block.lz4 20  # inside the first block's data
head -c 900 chunks_b4.lz4 > truncated_block.lz4           # cut inside the blocks
head -c "$(( $(stat -c %s text.lz4) - 4 ))" text.lz4 > truncated_end.lz4  # content checksum missing
