#!/usr/bin/env bash
# corvane-cli publish of a document of 100 articles (pictures of about 20 KB and three of
# about 1 MB) to pyftpdlib on loopback, side by side in one run with two uploads of the same
# files (the output of corvane-cli build): lftp's "mirror -R", and Python's ftplib doing the
# site update's own command sequence over one connection. Reports the median wall time of
# several runs of each and the ratios. Besides the whole command, the time publish itself
# reports for its run (connect, generate the pages, send, disconnect) is compared: before
# it, the command opens the document and encodes the pictures for the web.
#
# With MODE ftps, all three publish over FTP over TLS (AUTH TLS, protected data connections
# resuming the session) to vsftpd with a certificate made for the run, as an anonymous user:
# corvane-cli trusts it by --trust-fingerprint, lftp with ftp:ssl-force, ftplib with
# FTP_TLS. (pyftpdlib's TLS handler loses the end of lftp's larger uploads, so it cannot
# serve as the ground for this comparison.)
#
# Usage: bench/publish_vs_lftp.sh [BUILD_DIR] [RUNS] [MODE: ftp (default) or ftps]
#   BUILD_DIR is a Release build (default build-release):
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_GUI=OFF
#   ninja -C build-release corvane-cli
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-release}
runs=${2:-7}
mode=${3:-ftp}
case $mode in ftp | ftps) ;; *) echo "publish_vs_lftp: MODE is ftp or ftps" >&2; exit 1 ;; esac
cli=$build/corvane-cli
python=/usr/bin/python3  # Debian's Python, where pyftpdlib lives
[ -x "$cli" ] || { echo "publish_vs_lftp: $cli is missing" >&2; exit 1; }
for tool in lftp cjpeg bc; do
  command -v $tool > /dev/null || { echo "publish_vs_lftp: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=
cleanup() {
  # The server's end by the signal is no failure of the script.
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2> /dev/null || true
    wait "$server_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The server: a home for the site, its port on the first line of its output.
mkdir -p "$work/home"
user=corv pass=secret
if [ "$mode" = ftps ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" \
    -out "$work/cert.pem" 2> /dev/null
  fingerprint=$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
  user=anonymous pass=
  mkdir -p "$work/empty"
  vport=$($python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat > "$work/vsftpd.conf" << EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$vport
background=NO
run_as_launching_user=YES
anonymous_enable=YES
local_enable=NO
no_anon_password=YES
anon_root=$work/home
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
secure_chroot_dir=$work/empty
seccomp_sandbox=NO
pasv_enable=YES
xferlog_enable=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
EOF
  /usr/sbin/vsftpd "$work/vsftpd.conf" < /dev/null > /dev/null 2>&1 &
  server_pid=$!
  echo "PORT $vport" > "$work/server.out"
  for _ in $(seq 100); do
    (exec 3<> /dev/tcp/127.0.0.1/$vport) 2> /dev/null && break
    sleep 0.05
  done
else
  $python tests/upload/ftp_server.py --home "$work/home" --time-limit 3600 > "$work/server.out" &
  server_pid=$!
fi
for _ in $(seq 100); do
  grep -q PORT "$work/server.out" 2> /dev/null && break
  sleep 0.05
done
port=$(awk '/PORT/ {print $2}' "$work/server.out")
[ -n "$port" ] || { echo "publish_vs_lftp: the FTP server did not start" >&2; exit 1; }

# The document: 100 articles, each with a picture (noise over a gradient, so its size
# follows its area), made into a WSU file by corvane-cli import.
$python - "$work" "$port" "$mode" "$user" "$pass" << 'PY'
import json, os, random, subprocess, sys
work, port, mode, user, password = sys.argv[1:6]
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
doc = {
    "FtpHost": "127.0.0.1", "FtpPort": port, "FtpPassive": True, "UserName": user,
    "PassWord": password, "BaseDir": "www", "HTMFileName": "news.htm", "CssName": "nd.css",
    "ImageDir": "images", "FrontCheckBox": True, "FrontName": "front.htm", "fHtm1": "<p>",
    "fHtm2": "</p>", "BitCheckBox": True, "MaxWidth": 0, "MaxHeight": 0, "JpegCompression": 90,
    "Htm1": "<html><body>", "Htm2": "<h2>", "Htm3": "</h2><p>", "Htm4": "</p>",
    "Htm6": "</body></html>", "SpinEdit1": 100, "ImageCounter": 100, "Articles": articles,
    "UseSSL": mode == "ftps"}
with open(os.path.join(work, "doc.json"), "w") as f:
    json.dump(doc, f)
PY
"$cli" import "$work/doc.json" -o "$work/site.wsu"
"$cli" build "$work/site.wsu" -o "$work/out" > /dev/null
# The order of the site update: the pictures (newest first), then the pages.
(cd "$work/out" && ls images/*.jpg | sort -V -r && ls news.htm nd.css front.htm) > "$work/order"
files=$(wc -l < "$work/order")
sizes() { find "$work/out/images" -type f -printf '%s\n'; }
small=$(sizes | awk '$1 < 100000 {n++; s += $1} END {printf "%d of %.0f KB", n, s / n / 1024}')
large=$(sizes | awk '$1 >= 100000 {n++; s += $1} END {printf "%d of %.2f MB", n, s / n / 1048576}')
total=$(du -sb "$work/out" | cut -f1)

fresh_site() { rm -rf "$work/home/www" && mkdir "$work/home/www"; }

# The wall seconds of one command.
measure() {
  local start=$EPOCHREALTIME
  if ! "$@" > "$work/last.out" 2>&1; then
    echo "publish_vs_lftp: $* failed" >&2
    tail -5 "$work/last.out" >&2
    exit 1
  fi
  echo "$EPOCHREALTIME - $start" | bc -l
}

# Also keeps the time the command reports for its run ("Sent ... in T s").
run_corvane() {
  fresh_site
  if [ "$mode" = ftps ]; then
    measure "$cli" publish --no-save --trust-fingerprint "$fingerprint" "$work/site.wsu"
  else
    measure "$cli" publish --no-save "$work/site.wsu"
  fi
  awk '/^Sent / {print $(NF - 1)}' "$work/last.out" >> "$work/t.run"
}
run_lftp() {
  fresh_site
  local ssl="set ftp:ssl-allow no"
  [ "$mode" = ftps ] && ssl="set ftp:ssl-force true; set ftp:ssl-protect-data true; \
set ssl:ca-file $work/cert.pem; set ssl:priority NORMAL:-VERS-TLS1.3"
  measure lftp -u "$user,$pass" -p "$port" -e "$ssl; set ftp:passive-mode on; \
set net:max-retries 1; mirror -R --no-perms $work/out www; quit" 127.0.0.1
}
run_ftplib() {
  fresh_site
  local ca=
  [ "$mode" = ftps ] && ca=$work/cert.pem
  measure sh -c "$python bench/ftplib_publish.py 127.0.0.1 $port '$user' '$pass' $work/out www $ca \
< $work/order"
}

check_site() {
  if ! diff -r "$work/out" "$work/home/www" > /dev/null; then
    echo "publish_vs_lftp: $1 did not land the same files" >&2
    exit 1
  fi
}

# Runs interleaved, so that a slow moment of the machine hits every contender alike.
for ((i = 0; i < runs; ++i)); do
  run_corvane >> "$work/t.corvane"; check_site "corvane-cli publish"
  run_lftp >> "$work/t.lftp"; check_site lftp
  run_ftplib >> "$work/t.ftplib"; check_site ftplib
done
median() { sort -n "$1" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
c=$(median "$work/t.corvane")
l=$(median "$work/t.lftp")
f=$(median "$work/t.ftplib")
r=$(median "$work/t.run")

echo "$files files, $total bytes: pictures $small, $large; median of $runs runs; over $mode"
printf '%-44s %9s %9s %9s\n' "" "ms" "÷ lftp" "÷ ftplib"
row() { printf '%-44s %9.0f %9.2f %9.2f\n' "$1" "$(echo "$2 * 1000" | bc -l)" \
  "$(echo "$2 / $l" | bc -l)" "$(echo "$2 / $f" | bc -l)"; }
row "corvane-cli publish (whole command)" "$c"
row "lftp mirror -R" "$l"
row "ftplib, the site update's sequence" "$f"
row "corvane-cli publish (its run, as reported)" "$r"
# Machine-readable lines for bench/run-all.
met=$(awk -v c="$c" -v l="$l" 'BEGIN {print ((c <= l) ? "yes" : "no")}')
printf 'RESULT\tpublish%s, %s files (whole command) vs lftp mirror -R\t%.0f ms\t%.0f ms\t%.2fx\t%s\t%s\n' \
  "$([ "$mode" = ftps ] && echo " over TLS")" "$files" "$(echo "$c * 1000" | bc -l)" "$(echo "$l * 1000" | bc -l)" "$(echo "$c / $l" | bc -l)" \
  "<= 1.0x" "$met"
printf 'RESULT\tpublish%s, %s files (whole command) vs Python ftplib\t%.0f ms\t%.0f ms\t%.2fx\t%s\t%s\n' \
  "$([ "$mode" = ftps ] && echo " over TLS")" "$files" "$(echo "$c * 1000" | bc -l)" "$(echo "$f * 1000" | bc -l)" "$(echo "$c / $f" | bc -l)" "-" "-"
