#!/usr/bin/env bash
# How the record-reader fixtures were made (lz4 v1.9.4 CLI, python3).
# Kept for the record; the tests read the committed files.
set -euo pipefail
cd "$(dirname "$0")"

# deal.cdi: a comment ended by CR LF, a tab, a record continued over lines
# 3 to 5, a line of blanks, an empty line, an empty line after "_", a word
# joined across lines without a blank, carriage returns inside a line.
printf '%s' \
  $'! Deal reader fixture\r\n' \
  $'DEAL\tNAME "Test1"\r\n' \
  $'TRANCHE "A1" _\n' \
  $'  BALANCE 1000 _\n' \
  $'  COUPON 5.25\n' \
  $'   \n' \
  $'\n' \
  $'DEAL_NAME "Ab" _\n' \
  $'\n' \
  $'  TYPE x\n' \
  $'COLL_\n' \
  $'ATERAL 5\n' \
  $'E\rND\r\n' > deal.cdi

# LZ4 copies: a bare frame, and a frame behind a "$" line that holds a
# comment record.
lz4 -q -f -c deal.cdi > deal_lz4.cdi
{ printf '$! stored copy of deal.cdi\n'; cat deal_lz4.cdi; } > deal_dollar.cdi

# Lines of 16,383 and 16,384 characters ("A" then digits of the position
# mod 10), each followed by a line feed and a short record.
python3 - <<'PY'
for n in (16383, 16384):
    line = "A" + "".join(str(i % 10) for i in range(1, n))
    with open("long_%d.cdi" % n, "w") as f:
        f.write(line + "\nNEXT\n")
PY

# Torpedo files: "TORPEDO" on the first line at 99, 150 and 200 bytes; in
# lower case at 150 bytes; at 150 bytes on the second line only.
python3 - <<'PY'
def make(name, first, size, second=""):
    body = first + "\n" + second
    body += "x" * (size - len(body) - 1) + "\n"
    assert len(body) == size
    open(name, "w").write(body)
make("torpedo_99.cdi", "TORPEDO", 99)
make("torpedo_150.cdi", "TORPEDO", 150)
make("torpedo_200.cdi", "TORPEDO", 200)
make("torpedo_lower.cdi", "torpedo", 150)
make("torpedo_later.cdi", "NOT HERE", 150, "TORPEDO\n")
PY
