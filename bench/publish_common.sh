# What the publish benchmarks share (bench/publish_vs_lftp.sh over FTP and FTP over TLS,
# bench/publish_sftp_vs_lftp.sh over SFTP): the document of 100 articles with pictures, the
# timing of each contender's upload to a fresh site folder, the check that it landed the built
# files, the medians, and the lines of the table and the RESULT lines for bench/run-all.
#
# Sourced from the root of the checkout by a script that has set `name` (its name in
# messages), `cli` (corvane-cli) and `runs`; the script starts its server, then calls
# make_site with the document's account and run_rounds with its contenders.
# shellcheck shell=bash disable=SC2034,SC2154

python=/usr/bin/python3  # Debian's Python, where pyftpdlib lives

# Checks corvane-cli and the tools the script needs; makes the work folder, removed at the
# end with the server started into server_pid (whose end by the signal is no failure).
publish_start() {
  [ -x "$cli" ] || { echo "$name: $cli is missing" >&2; exit 1; }
  local tool
  for tool in "$@"; do
    command -v "$tool" > /dev/null || { echo "$name: $tool is not installed" >&2; exit 1; }
  done
  work=$(mktemp -d)
  server_pid=
  trap publish_cleanup EXIT
}
publish_cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}

free_port() {
  $python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to five seconds for a server to take connections on the port.
wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<> "/dev/tcp/127.0.0.1/$1") 2> /dev/null && return
    sleep 0.05
  done
}

# The document: 100 articles, each with a picture (noise over a gradient, so its size follows
# its area), made into a WSU file by corvane-cli import, then built into $work/out; `total`
# is the size of the built site in bytes. The arguments are the account's fields (the server's
# address, port and user): NAME=TEXT, or NAME:=JSON for a number or a truth value.
make_site() {
  $python - "$work" "$@" << 'PY'
import json, os, random, subprocess, sys
work, account = sys.argv[1], {}
for field in sys.argv[2:]:
    key, _, value = field.partition("=")
    if key.endswith(":"):
        account[key[:-1]] = json.loads(value)
    else:
        account[key] = value
rtf = ("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times "
       "New Roman;}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs24 %s\r\n\\par }\r\n")
random.seed(7)
os.makedirs(os.path.join(work, "pictures"))
articles = []
for i in range(100):
    big = i in (10, 50, 90)
    w, h = (1400, 1260) if big else (210, 160)
    pixels = bytearray()
    for y in range(h):
        for x in range(w):
            n = random.randrange(64)
            pixels += bytes(((x * 255 // w + n) & 255, (y * 255 // h + n) & 255, (i * 37 + n) & 255))
    ppm = os.path.join(work, "pictures", "p%d.ppm" % i)
    with open(ppm, "wb") as f:
        f.write(b"P6 %d %d 255\n" % (w, h) + bytes(pixels))
    jpg = ppm[:-4] + ".jpg"
    subprocess.run(["cjpeg", "-quality", "100", "-outfile", jpg, ppm], check=True)
    os.remove(ppm)
    articles.append({
        "Heading": "Article %d" % i, "NewsDate": 46000.0 + i, "Body": rtf % ("Body of article %d" % i),
        "CanHaveBitmap": True, "HasBitmap": True, "ImageUploaded": False,
        "ImageFilename": "Corv%d.jpg" % (i + 1), "ImageAlt": "Picture %d" % i,
        "Picture": {"file": jpg}})
doc = dict(account)
doc.update({
    "BaseDir": "www", "HTMFileName": "news.htm", "CssName": "nd.css",
    "ImageDir": "images", "FrontCheckBox": True, "FrontName": "front.htm", "fHtm1": "<p>",
    "fHtm2": "</p>", "BitCheckBox": True, "MaxWidth": 0, "MaxHeight": 0, "JpegCompression": 90,
    "Htm1": "<html><body>", "Htm2": "<h2>", "Htm3": "</h2><p>", "Htm4": "</p>",
    "Htm6": "</body></html>", "SpinEdit1": 100, "ImageCounter": 100, "Articles": articles})
with open(os.path.join(work, "doc.json"), "w") as f:
    json.dump(doc, f)
PY
  "$cli" import "$work/doc.json" -o "$work/site.wsu"
  "$cli" build "$work/site.wsu" -o "$work/out" > /dev/null
  total=$(du -sb "$work/out" | cut -f1)
}

fresh_site() { rm -rf "$work/home/www" && mkdir "$work/home/www"; }

# The wall seconds of one command.
measure() {
  local start=$EPOCHREALTIME
  if ! "$@" > "$work/last.out" 2>&1; then
    echo "$name: $* failed" >&2
    tail -5 "$work/last.out" >&2
    exit 1
  fi
  echo "$EPOCHREALTIME - $start" | bc -l
}

# corvane-cli publish with the options in publish_options; also keeps the time the command
# reports for its run ("Sent ... in T s") in $work/t.run.
publish_options=()
run_corvane() {
  fresh_site
  measure "$cli" publish --no-save "${publish_options[@]}" "$work/site.wsu"
  awk '/^Sent / {print $(NF - 1)}' "$work/last.out" >> "$work/t.run"
}

check_site() {
  if ! diff -r "$work/out" "$work/home/www" > /dev/null; then
    echo "$name: $1 did not land the same files" >&2
    exit 1
  fi
}

# Rounds of one upload by each contender ("key:label", uploaded by run_KEY, its seconds kept
# in $work/t.KEY), interleaved so that a slow moment of the machine hits every contender alike.
run_rounds() {
  local i contender
  for ((i = 0; i < runs; ++i)); do
    for contender in "$@"; do
      "run_${contender%%:*}" >> "$work/t.${contender%%:*}"
      check_site "${contender#*:}"
    done
  done
}

median() { sort -n "$1" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }

# A line of the table: its label, the milliseconds of `seconds`, and their ratio to each of
# the medians in the array `references`.
row() {
  local line reference
  line=$(printf '%-44s %9.0f' "$1" "$(echo "$2 * 1000" | bc -l)")
  for reference in "${references[@]}"; do
    line+=$(printf ' %9.2f' "$(echo "$2 / $reference" | bc -l)")
  done
  echo "$line"
}

# A machine-readable line for bench/run-all: what is compared, corvane's median seconds and
# the reference's, and with a fourth argument "goal", whether corvane took no longer.
result() {
  local goal=- met=-
  if [ "${4:-}" = goal ]; then
    goal="<= 1.0x"
    met=$(awk -v c="$2" -v r="$3" 'BEGIN {print ((c <= r) ? "yes" : "no")}')
  fi
  printf 'RESULT\t%s\t%.0f ms\t%.0f ms\t%.2fx\t%s\t%s\n' "$1" "$(echo "$2 * 1000" | bc -l)" \
    "$(echo "$3 * 1000" | bc -l)" "$(echo "$2 / $3" | bc -l)" "$goal" "$met"
}
