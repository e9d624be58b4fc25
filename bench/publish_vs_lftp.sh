#!/usr/bin/env bash
# corvane-cli publish of a document of 100 articles (pictures of about 20 KB and three of
# about 1 MB) to pyftpdlib on loopback, side by side in one run with two uploads of the same
# files (the output of corvane-cli build): lftp's "mirror -R", and Python's ftplib doing the
# site update's own command sequence over one connection. Both send each file under a
# temporary name and rename it once whole, as publish does (lftp's xfer:use-temp-file). Reports the median wall time of
# several runs of each and the ratios. Besides the whole command, the time publish itself
# reports for its run (connect, generate the pages, send, disconnect) is compared: before
# it, the command opens the document and encodes the pictures for the web.
#
# With MODE ftps, all three publish over FTP over TLS (AUTH TLS, protected data connections
# resuming the session) to vsftpd with a certificate made for the run, as an anonymous user:
# corvane-cli trusts it by --trust-fingerprint, lftp with ftp:ssl-force, ftplib with
# FTP_TLS. (pyftpdlib's TLS handler loses the end of lftp's larger uploads, so it cannot
# serve as the ground for this comparison.) corvane-cli and lftp both take TLS 1.3 there.
# A second pair runs the same on TLS 1.2: lftp with TLS 1.3 left out of its priorities,
# corvane-cli capped by an OpenSSL configuration file. Every lftp run has a time limit, so
# that a stalled data connection cannot hold up the benchmark; the median of the runs takes
# no notice of one slow run.
#
# Usage: bench/publish_vs_lftp.sh [BUILD_DIR] [RUNS] [MODE: ftp (default) or ftps]
#   BUILD_DIR is a Release build (default build-release):
#   cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_GUI=OFF
#   ninja -C build-release corvane-cli
set -euo pipefail
cd "$(dirname "$0")/.."

name=publish_vs_lftp
build=${1:-build-release}
runs=${2:-7}
mode=${3:-ftp}
case $mode in ftp | ftps) ;; *) echo "publish_vs_lftp: MODE is ftp or ftps" >&2; exit 1 ;; esac
cli=$build/corvane-cli
source bench/publish_common.sh
publish_start lftp cjpeg bc

# The server: a home for the site, its port on the first line of its output.
mkdir -p "$work/home"
user=corv pass=secret
if [ "$mode" = ftps ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=bench -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" \
    -out "$work/cert.pem" 2> /dev/null
  fingerprint=$(openssl x509 -in "$work/cert.pem" -noout -fingerprint -sha256 | cut -d= -f2)
  publish_options=(--trust-fingerprint "$fingerprint")
  user=anonymous pass=
  mkdir -p "$work/empty"
  vport=$(free_port)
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
  wait_for_port "$vport"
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

ssl=false
[ "$mode" = ftps ] && ssl=true
make_site FtpHost=127.0.0.1 FtpPort="$port" FtpPassive:=true UserName="$user" PassWord="$pass" \
  UseSSL:=$ssl
# The order of the site update: the pictures (newest first), then the pages.
(cd "$work/out" && ls images/*.jpg | sort -V -r && ls news.htm nd.css front.htm) > "$work/order"
files=$(wc -l < "$work/order")
sizes() { find "$work/out/images" -type f -printf '%s\n'; }
small=$(sizes | awk '$1 < 100000 {n++; s += $1} END {printf "%d of %.0f KB", n, s / n / 1024}')
large=$(sizes | awk '$1 >= 100000 {n++; s += $1} END {printf "%d of %.2f MB", n, s / n / 1048576}')

# lftp's upload; the first argument adds settings (over TLS, the priorities).
lftp_upload() {
  fresh_site
  local ssl="set ftp:ssl-allow no"
  [ "$mode" = ftps ] && ssl="set ftp:ssl-force true; set ftp:ssl-protect-data true; \
set ssl:ca-file $work/cert.pem"
  measure timeout 120 lftp -u "$user,$pass" -p "$port" -e "$ssl; $1 set ftp:passive-mode on; \
set net:max-retries 1; set xfer:use-temp-file yes; mirror -R --no-perms $work/out www; quit" 127.0.0.1
}
run_lftp() { lftp_upload ""; }
run_lftp12() { lftp_upload "set ssl:priority NORMAL:-VERS-TLS1.3;"; }
run_ftplib() {
  fresh_site
  local ca=
  [ "$mode" = ftps ] && ca=$work/cert.pem
  measure sh -c "$python bench/ftplib_publish.py 127.0.0.1 $port '$user' '$pass' $work/out www $ca \
< $work/order"
}

# corvane-cli with the system's TLS policy capped at 1.2 by an OpenSSL configuration file.
run_tls12() {
  fresh_site
  OPENSSL_CONF=$work/tls12.cnf measure "$cli" publish --no-save "${publish_options[@]}" \
    "$work/site.wsu"
  grep -q "TLS established (TLSv1.2" "$work/last.out" ||
    { echo "$name: the run capped at TLS 1.2 used another version" >&2; exit 1; }
}
# The same run with --all: every file goes without the look at the server's folders first, so
# the difference between the two runs (as they report themselves) is what that look costs.
run_all() {
  fresh_site
  measure "$cli" publish --no-save --all "${publish_options[@]}" "$work/site.wsu" > /dev/null
  awk '/^Sent / {print $(NF - 1)}' "$work/last.out"
}
contenders=("corvane:corvane-cli publish" lftp:lftp ftplib:ftplib "all:corvane-cli publish --all")
if [ "$mode" = ftps ]; then
  printf '%s\n' "openssl_conf = settings" "[settings]" "ssl_conf = ssl" "[ssl]" \
    "system_default = tls" "[tls]" "MaxProtocol = TLSv1.2" > "$work/tls12.cnf"
  contenders+=("tls12:corvane-cli publish at TLS 1.2" "lftp12:lftp at TLS 1.2")
fi
run_rounds "${contenders[@]}"
c=$(median "$work/t.corvane")
l=$(median "$work/t.lftp")
f=$(median "$work/t.ftplib")
r=$(median "$work/t.run")

echo "$files files, $total bytes: pictures $small, $large; median of $runs runs; over $mode"
printf '%-44s %9s %9s %9s\n' "" "ms" "÷ lftp" "÷ ftplib"
references=("$l" "$f")
row "corvane-cli publish (whole command)" "$c"
row "lftp mirror -R" "$l"
row "ftplib, the site update's sequence" "$f"
row "corvane-cli publish (its run, as reported)" "$r"
a=$(median "$work/t.all")
row "  the same with --all (no look at the server)" "$a"
if [ "$mode" = ftps ]; then
  t=$(median "$work/t.tls12")
  l12=$(median "$work/t.lftp12")
  row "corvane-cli publish at TLS 1.2" "$t"
  row "lftp mirror -R at TLS 1.2" "$l12"
fi
what=publish
if [ "$mode" = ftps ]; then what+=" over TLS"; fi
what+=", $files files (whole command)"
result "$what vs lftp mirror -R" "$c" "$l" goal
result "$what vs Python ftplib" "$c" "$f"
# The look at the server's folders as a share of the run (goal: at most a tenth).
share=$(echo "($r - $a) / $r" | bc -l)
printf 'the look at the server: %.1f %% of the run (goal <= 10 %%)\n' "$(echo "$share * 100" | bc -l)"
if [ "$mode" = ftps ]; then
  result "publish over TLS 1.2, $files files (whole command) vs lftp mirror -R at TLS 1.2" \
    "$t" "$l12"
fi
