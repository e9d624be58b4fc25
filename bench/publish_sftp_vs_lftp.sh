#!/usr/bin/env bash
# corvane-cli publish over SFTP of a document of 100 articles (pictures of about 20 KB and
# three of about 1 MB) to OpenSSH's sshd on loopback, side by side in one run with lftp's
# "mirror -R" of the same files (the output of corvane-cli build) to sftp:// on the same
# server. Both log in with the same key; sshd runs as the user of the benchmark with its
# own host key and configuration in a temporary folder, on a free port, and serves SFTP
# only. Both send each file under a temporary name and rename it once whole (lftp's
# xfer:use-temp-file). Reports the median wall time of several runs of each and the ratio.
#
# Usage: bench/publish_sftp_vs_lftp.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR holds corvane-cli (a Release or RelWithDebInfo build; default build)
set -euo pipefail
cd "$(dirname "$0")/.."

name=publish_sftp_vs_lftp
build=${1:-build}
runs=${2:-5}
cli=$build/corvane-cli
source bench/publish_common.sh
publish_start lftp cjpeg bc ssh ssh-keygen /usr/sbin/sshd

user=$(id -un)
mkdir -p "$work/home/www" "$work/user/.ssh"
ssh-keygen -q -t ed25519 -N '' -f "$work/host"
ssh-keygen -q -t ed25519 -N '' -f "$work/user/.ssh/id_ed25519"
cp "$work/user/.ssh/id_ed25519.pub" "$work/authorized_keys"
[ "$(id -u)" -ne 0 ] || [ -d /run/sshd ] || mkdir -p -m 0755 /run/sshd
port=$(free_port)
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
server_pid=$!
wait_for_port "$port"
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$work/host.pub")" > "$work/user/.ssh/known_hosts"

make_site FtpHost=sftp://127.0.0.1 FtpPort="$port" UserName="$user" PassWord=
files=$(find "$work/out" -type f | wc -l)

export HOME=$work/user
unset SSH_AUTH_SOCK
run_lftp() {
  fresh_site
  measure lftp -u "$user," -p "$port" -e "set sftp:connect-program 'ssh -a -x -i $HOME/.ssh/id_ed25519 \
-o UserKnownHostsFile=$HOME/.ssh/known_hosts -o StrictHostKeyChecking=yes'; set net:max-retries 1; \
set xfer:use-temp-file yes; mirror -R --no-perms $work/out www; quit" sftp://127.0.0.1
}

run_rounds "corvane:corvane-cli publish" lftp:lftp
c=$(median "$work/t.corvane")
l=$(median "$work/t.lftp")
r=$(median "$work/t.run")

echo "$files files, $total bytes over SFTP to sshd; median of $runs runs"
printf '%-44s %9s %9s\n' "" "ms" "÷ lftp"
references=("$l")
row "corvane-cli publish, sftp:// (whole command)" "$c"
row "lftp mirror -R, sftp://" "$l"
row "corvane-cli publish (its run, as reported)" "$r"
result "publish over SFTP, $files files (whole command) vs lftp mirror -R sftp://" "$c" "$l" goal
