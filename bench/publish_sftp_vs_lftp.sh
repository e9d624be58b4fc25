#!/usr/bin/env bash
# corvane-cli publish over SFTP of a document of 100 articles (pictures of about 20 KB and
# three of about 1 MB) to OpenSSH's sshd on loopback, side by side in one run with lftp's
# "mirror -R" of the same files (the output of corvane-cli build) to sftp:// on the same
# server. Both log in with the same key; sshd runs as the user of the benchmark with its
# own host key and configuration in a temporary folder, on a free port, and serves SFTP
# only. Reports the median wall time of several runs of each and the ratio.
#
# Usage: bench/publish_sftp_vs_lftp.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR holds corvane-cli (a Release or RelWithDebInfo build; default build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
runs=${2:-5}
cli=$build/corvane-cli
python=/usr/bin/python3
[ -x "$cli" ] || { echo "publish_sftp_vs_lftp: $cli is missing" >&2; exit 1; }
for tool in lftp cjpeg bc ssh ssh-keygen /usr/sbin/sshd; do
  command -v $tool > /dev/null || { echo "publish_sftp_vs_lftp: $tool is not installed" >&2; exit 1; }
done

work=$(mktemp -d)
sshd_pid=
cleanup() {
  if [ -n "$sshd_pid" ]; then
    kill "$sshd_pid" 2> /dev/null || true
    wait "$sshd_pid" 2> /dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

user=$(id -un)
mkdir -p "$work/home/www" "$work/user/.ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/host"
ssh-keygen -q -t ed25519 -N '' -f "$work/user/.ssh/id_ed25519"
cp "$work/user/.ssh/id_ed25519.pub" "$work/authorized_keys"
[ "$(id -u)" -ne 0 ] || [ -d /run/sshd ] || mkdir -p -m 0755 /run/sshd
port=$($python -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/sshd_config" << CFG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
AllowUsers $user
Subsystem sftp internal-sftp
ForceCommand internal-sftp -d $work/home
CFG
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2> "$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do
  (echo > "/dev/tcp/127.0.0.1/$port") 2> /dev/null && break
  sleep 0.05
done
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host.pub")" > "$work/user/.ssh/known_hosts"

# The document: as bench/publish_vs_lftp.sh makes it, with the SFTP account.
$python - "$work" "$port" "$user" << 'PY'
import json, os, random, subprocess, sys
work, port, user = sys.argv[1], sys.argv[2], sys.argv[3]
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
    "FtpHost": "sftp://127.0.0.1", "FtpPort": port, "UserName": user, "PassWord": "",
    "BaseDir": "www", "HTMFileName": "news.htm", "CssName": "nd.css",
    "ImageDir": "images", "FrontCheckBox": True, "FrontName": "front.htm", "fHtm1": "<p>",
    "fHtm2": "</p>", "BitCheckBox": True, "MaxWidth": 0, "MaxHeight": 0, "JpegCompression": 90,
    "Htm1": "<html><body>", "Htm2": "<h2>", "Htm3": "</h2><p>", "Htm4": "</p>",
    "Htm6": "</body></html>", "SpinEdit1": 100, "ImageCounter": 100, "Articles": articles}
with open(os.path.join(work, "doc.json"), "w") as f:
    json.dump(doc, f)
PY
"$cli" import "$work/doc.json" -o "$work/site.wsu"
"$cli" build "$work/site.wsu" -o "$work/out" > /dev/null
files=$(find "$work/out" -type f | wc -l)
total=$(du -sb "$work/out" | cut -f1)

export HOME=$work/user
unset SSH_AUTH_SOCK
fresh_site() { rm -rf "$work/home/www" && mkdir "$work/home/www"; }
measure() {
  local start=$EPOCHREALTIME
  if ! "$@" > "$work/last.out" 2>&1; then
    echo "publish_sftp_vs_lftp: $* failed" >&2
    tail -5 "$work/last.out" >&2
    exit 1
  fi
  echo "$EPOCHREALTIME - $start" | bc -l
}
run_corvane() {
  fresh_site
  measure "$cli" publish --no-save "$work/site.wsu"
  awk '/^Sent / {print $(NF - 1)}' "$work/last.out" >> "$work/t.run"
}
run_lftp() {
  fresh_site
  measure lftp -u "$user," -p "$port" -e "set sftp:connect-program 'ssh -a -x -i $HOME/.ssh/id_ed25519 \
-o UserKnownHostsFile=$HOME/.ssh/known_hosts -o StrictHostKeyChecking=yes'; set net:max-retries 1; \
mirror -R --no-perms $work/out www; quit" sftp://127.0.0.1
}
check_site() {
  if ! diff -r "$work/out" "$work/home/www" > /dev/null; then
    echo "publish_sftp_vs_lftp: $1 did not land the same files" >&2
    exit 1
  fi
}

for ((i = 0; i < runs; ++i)); do
  run_corvane >> "$work/t.corvane"; check_site "corvane-cli publish"
  run_lftp >> "$work/t.lftp"; check_site lftp
done
median() { sort -n "$1" | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'; }
c=$(median "$work/t.corvane")
l=$(median "$work/t.lftp")
r=$(median "$work/t.run")

echo "$files files, $total bytes over SFTP to sshd; median of $runs runs"
printf '%-44s %9s %9s\n' "" "ms" "÷ lftp"
row() { printf '%-44s %9.0f %9.2f\n' "$1" "$(echo "$2 * 1000" | bc -l)" "$(echo "$2 / $l" | bc -l)"; }
row "corvane-cli publish, sftp:// (whole command)" "$c"
row "lftp mirror -R, sftp://" "$l"
row "corvane-cli publish (its run, as reported)" "$r"
met=$(awk -v c="$c" -v l="$l" 'BEGIN {print ((c <= l) ? "yes" : "no")}')
printf 'RESULT\tpublish over SFTP, %s files (whole command) vs lftp mirror -R sftp://\t%.0f ms\t%.0f ms\t%.2fx\t%s\t%s\n' \
  "$files" "$(echo "$c * 1000" | bc -l)" "$(echo "$l * 1000" | bc -l)" "$(echo "$c / $l" | bc -l)" \
  "<= 1.0x" "$met"
