#!/usr/bin/env bash
# The preview server (corvane-cli serve) side by side with nginx serving the same site: wrk
# asks both for the home page built from two includes (one of them the ~50 KB news page),
# the style sheet and a picture, at 1, 10, 14 and 15 connections, and the script prints
# requests per second and latency of both with their ratios, plus any errors. Connections
# are kept alive, or with MODES="keep-alive close" also closed after every answer (wrk's
# -H "Connection: close"), the way a browser without keep-alive asks.
#
#   bench/preview_vs_nginx.sh            builds a Release corvane-cli in build-bench/
#   CORVANE_CLI=path bench/preview_vs_nginx.sh
#   DURATION=10 CONNECTIONS="1 10 14 15" NGINX_WORKERS=auto bench/preview_vs_nginx.sh
#   ROUNDS=3 bench/preview_vs_nginx.sh   every case asked of each server three times in turn;
#                                        the table gives the median of each figure
#   MODES="keep-alive close" PATHS="/index.htm /nd.css" bench/preview_vs_nginx.sh
#   BARE_RESPONDER=build/bench/bare_responder bench/preview_vs_nginx.sh
#   WRK_CPUS=10-14 SERVER_CPUS=0-9 bench/preview_vs_nginx.sh
#                                        wrk on cores of its own with one thread a core (at
#                                        most one a connection), the servers on the others,
#                                        each with as many workers as it has cores
#
# With BARE_RESPONDER, the style sheet is also asked of that yardstick (bench/bare_responder.cpp):
# a server that answers every request with the style sheet's bytes and does nothing else. Its
# figure is about the most any server reaches on this machine, where wrk shares the cores with
# it; the results then also give the preview against it and it against nginx.
#
# Needs Debian's wrk, nginx-light, curl and python3. Everything it starts listens on
# 127.0.0.1 on free ports and is stopped by its process id when the script ends.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
duration=${DURATION:-5}
connections=${CONNECTIONS:-"1 10 14 15"}
nginx_workers=${NGINX_WORKERS:-auto}
modes=${MODES:-keep-alive}
rounds=${ROUNDS:-1}
paths=${PATHS:-"/index.htm /nd.css /images/Corv2.jpg"}
# Pinning: wrk and the servers on cores apart, or (without) both anywhere as the system puts them.
wrk_cpus=${WRK_CPUS:-} server_cpus=${SERVER_CPUS:-}
on_servers=() on_wrk=() wrk_threads=2
if [ -n "$wrk_cpus" ] && [ -n "$server_cpus" ]; then
  on_servers=(taskset -c "$server_cpus") on_wrk=(taskset -c "$wrk_cpus")
  wrk_threads=$(taskset -c "$wrk_cpus" nproc)
  [ "$nginx_workers" = auto ] && nginx_workers=$(taskset -c "$server_cpus" nproc)
fi

cli=${CORVANE_CLI:-}
if [ -z "$cli" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANE_GUI=OFF \
    -DCORVANE_BENCH=OFF >/dev/null
  cmake --build build-bench --target corvane-cli >/dev/null
  cli=$root/build-bench/corvane-cli
fi

work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers may run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# --- The site: the demo's articles repeated into a news page of about 50 KB, and a home page
# made of a header include and the news page include.
python3 - "$root/examples/demo" "$work/site" <<'EOF'
import copy, json, os, shutil, sys
demo, site = sys.argv[1:]
os.makedirs(os.path.join(site, "WorkDir"))
with open(os.path.join(demo, "news.json")) as f:
    doc = json.load(f)
for article in doc["Articles"]:
    if "Picture" in article:
        article["Picture"]["file"] = os.path.join(demo, article["Picture"]["file"])
plain = [a for a in doc["Articles"] if not a.get("HasBitmap")]
extra = []
for i in range(97):  # with the demo's three: the 100 articles a page can show
    a = copy.deepcopy(plain[i % len(plain)])
    a["Heading"] += " (%d): news from the harbour office, the market and the quay" % i
    a["NewsDate"] -= 30 + i
    extra.append(a)
doc["Articles"] = extra[::-1] + doc["Articles"]
doc["SpinEdit1"] = len(doc["Articles"])
doc["ServerPort"] = "10088"
with open(os.path.join(site, "bench.json"), "w") as f:
    json.dump(doc, f)
shutil.copy(os.path.join(demo, "WorkDir", "site.css"), os.path.join(site, "WorkDir"))
with open(os.path.join(site, "WorkDir", "head.htm"), "w") as f:
    f.write('<header><h1>Harbour Town</h1><p>The tourist office of a small harbour town.</p>'
            '<nav><a href="index.htm">Home</a> | <a href="velm.htm">News</a></nav></header>\n')
with open(os.path.join(site, "WorkDir", "index.htm"), "w") as f:
    f.write('<!DOCTYPE html>\n<html>\n<head>\n<meta charset="windows-1252">\n'
            '<title>Harbour Town</title>\n'
            '<link rel="stylesheet" type="text/css" href="site.css" />\n</head>\n<body>\n'
            '<!--#include virtual="/head.htm" -->\n<main>\n'
            '<!--#include virtual="/news.htm" -->\n</main>\n</body>\n</html>\n')
EOF
"$cli" import "$work/site/bench.json" -o "$work/site/news.wsu"

# --- The preview server.
"${on_servers[@]}" "$cli" serve "$work/site/news.wsu" --port 0 >"$work/serve.out" 2>"$work/serve.err" &
pids+=($!)
for _ in $(seq 100); do
  grep -q velm.htm "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
corvane_port=$(sed -n 's|^http://localhost:\([0-9]*\)/velm.htm$|\1|p' "$work/serve.out" | head -1)
[ -n "$corvane_port" ] || { cat "$work/serve.err"; exit 1; }

# --- nginx on the same files, with the generated pages taken from the running preview.
site=$work/nginx-root
cp -r "$work/site/WorkDir" "$site"
mkdir -p "$site/images"
for f in news.htm nd.css images/Corv1.jpg images/Corv2.jpg; do
  curl -sf -o "$site/$f" "http://127.0.0.1:$corvane_port/$f"
done
chmod -R a+rX "$site"
nginx_port=$(free_port)
mkdir -p "$work/nginx-tmp"
cat >"$work/nginx.conf" <<EOF
worker_processes $nginx_workers;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nodelay on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx-tmp/body;
  proxy_temp_path $work/nginx-tmp/proxy;
  fastcgi_temp_path $work/nginx-tmp/fastcgi;
  uwsgi_temp_path $work/nginx-tmp/uwsgi;
  scgi_temp_path $work/nginx-tmp/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $site;
    ssi on;
  }
}
EOF
"${on_servers[@]}" nginx -c "$work/nginx.conf" -p "$work" -e "$work/nginx-error.log" &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$nginx_port/index.htm" && break
  sleep 0.1
done

# Both must serve the same bytes.
for f in index.htm nd.css images/Corv2.jpg; do
  curl -sf "http://127.0.0.1:$corvane_port/$f" >"$work/a"
  curl -sf "http://127.0.0.1:$nginx_port/$f" >"$work/b"
  cmp -s "$work/a" "$work/b" || { echo "the two servers differ on $f" >&2; exit 1; }
done
picture_size=$(stat -c %s "$work/a")

# --- The yardstick, answering every request with the style sheet.
bare_port=
if [ -n "${BARE_RESPONDER:-}" ]; then
  "${on_servers[@]}" "$BARE_RESPONDER" "$site/nd.css" text/css 3600 >"$work/bare.out" &
  pids+=($!)
  for _ in $(seq 100); do
    bare_port=$(sed -n 's/^PORT //p' "$work/bare.out" 2>/dev/null)
    [ -n "$bare_port" ] && break
    sleep 0.05
  done
  [ -n "$bare_port" ] || { echo "the bare responder did not start" >&2; exit 1; }
  curl -sf "http://127.0.0.1:$bare_port/nd.css" >"$work/a"
  cmp -s "$work/a" "$site/nd.css" || { echo "the bare responder answers other bytes" >&2; exit 1; }
fi
index_size=$(curl -sf "http://127.0.0.1:$corvane_port/index.htm" | wc -c)
echo "home page with two includes: $index_size bytes; picture: $picture_size bytes;" \
  "$duration s a run; nginx workers: $nginx_workers;" \
  "$([ -n "$wrk_cpus" ] && echo "wrk on cores $wrk_cpus with $wrk_threads threads, servers on cores $server_cpus" || echo "wrk and the servers on all cores")"

# --- The runs, each case on the servers one after the other, the rounds in turn, so that a
# slow or fast spell of the machine falls on all of them alike.
mkdir -p "$work/runs"
for mode in $modes; do
  for c in $connections; do
    threads=$((c < wrk_threads ? c : wrk_threads))
    for path in $paths; do
      servers="corvane nginx"
      [ -n "$bare_port" ] && [ "$path" = /nd.css ] && servers+=" bare"
      for round in $(seq "$rounds"); do
        for server in $servers; do
          port=$corvane_port
          [ $server = nginx ] && port=$nginx_port
          [ $server = bare ] && port=$bare_port
          name=$(echo "$server-$mode-$c-$path.$round" | tr '/' '_')
          "${on_wrk[@]}" wrk -t"$threads" -c"$c" -d"${duration}s" --latency -H "Connection: $mode" \
            "http://127.0.0.1:$port$path" >"$work/runs/$name" 2>&1 || true
        done
      done
    done
  done
done

python3 - "$work/runs" "$connections" "$modes" "$paths" "$rounds" <<'EOF'
import itertools, os, re, statistics, sys
runs, connections, modes, paths = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), sys.argv[4].split()
rounds = int(sys.argv[5])
# The goals: with connections closed after every answer 1.2 times as many answers as nginx
# on the home page and the style sheet; with connections kept alive, twice as many.
GOAL = {"keep-alive": 2.0, "close": 1.2}
# The style sheet kept alive against the bare responder, the most this machine gives.
BARE_GOAL = {"keep-alive": 0.8}
UNIT = {"us": 1.0, "ms": 1000.0, "s": 1e6, "m": 6e7}

def latency(us):
    return "%.0f us" % us if us < 10000 else "%.1f ms" % (us / 1000)

def figures(r):
    """Requests a second with the median and 99th percentile latency, for a table cell."""
    return "%.0f r/s, p50 %s, p99 %s" % (r["rps"], latency(r["p50"]), latency(r["p99"]))

def parse(path):
    """The median of each figure over the rounds of a case; the errors of all of them."""
    each = [parse_one("%s.%d" % (path, i)) for i in range(1, rounds + 1)]
    r = {k: statistics.median(x[k] for x in each) for k in ("rps", "avg", "p50", "p99")}
    r["errors"] = sum(x["errors"] for x in each)
    return r

def parse_one(path):
    text = open(path).read()
    r = {"rps": 0.0, "avg": 0.0, "p50": 0.0, "p99": 0.0, "errors": 0}
    m = re.search(r"Requests/sec:\s+([\d.]+)", text)
    if m:
        r["rps"] = float(m.group(1))
    m = re.search(r"Latency\s+([\d.]+)(us|ms|s|m)", text)
    if m:
        r["avg"] = float(m.group(1)) * UNIT[m.group(2)]
    m = re.search(r"50%\s+([\d.]+)(us|ms|s|m)", text)
    if m:
        r["p50"] = float(m.group(1)) * UNIT[m.group(2)]
    m = re.search(r"99%\s+([\d.]+)(us|ms|s|m)", text)
    if m:
        r["p99"] = float(m.group(1)) * UNIT[m.group(2)]
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
    if m:
        r["errors"] += sum(int(x) for x in m.groups())
    m = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
    if m:
        r["errors"] += int(m.group(1))
    if not re.search(r"Requests/sec", text):
        r["errors"] += 1
    return r

print("%-10s %-18s %5s | %9s %9s %6s | %9s %9s %6s | %9s %9s %6s | %6s %6s" % (
    "connection", "path", "conns", "corv r/s", "nginx r/s", "ratio", "corv avg", "nginx avg", "ratio",
    "corv p99", "nginx p99", "ratio", "c.err", "n.err"))
problems = 0
results = []
for mode, c, path in itertools.product(modes, connections, paths):
    name = lambda s: os.path.join(runs, ("%s-%s-%s-%s" % (s, mode, c, path)).replace("/", "_"))
    a, b = parse(name("corvane")), parse(name("nginx"))
    ratio = lambda x, y: (x / y) if y else float("nan")
    print("%-10s %-18s %5s | %9.0f %9.0f %6.2f | %7.0fus %7.0fus %6.2f | %7.0fus %7.0fus %6.2f | %6d %6d" % (
        mode, path, c, a["rps"], b["rps"], ratio(a["rps"], b["rps"]), a["avg"], b["avg"],
        ratio(a["avg"], b["avg"]), a["p99"], b["p99"], ratio(a["p99"], b["p99"]),
        a["errors"], b["errors"]))
    if int(c) <= 15 and a["errors"]:
        problems += 1
    # One machine-readable line a case for bench/run-all.
    r = ratio(a["rps"], b["rps"])
    goal = GOAL.get(mode) if path in ("/index.htm", "/nd.css") else None
    results.append("RESULT\tpreview %s, Connection: %s, %s conns, vs nginx\t%s\t%s\t%.2fx\t%s\t%s" % (
        path, mode, c, figures(a), figures(b), r, (">= %.1fx" % goal) if goal else "-",
        ("yes" if r >= goal and not a["errors"] else "no") if goal else "-"))
    if os.path.exists(name("bare") + ".1"):
        y = parse(name("bare"))
        print("%-10s %-18s %5s | %9.0f r/s of the bare responder: the preview %.2fx of it, "
              "it %.2fx nginx" % (mode, path, c, y["rps"], ratio(a["rps"], y["rps"]),
                                  ratio(y["rps"], b["rps"])))
        bare_goal = BARE_GOAL.get(mode) if path == "/nd.css" else None
        results.append("RESULT\tpreview %s, Connection: %s, %s conns, vs a bare responder\t"
                       "%s\t%s\t%.2fx\t%s\t%s" % (
                           path, mode, c, figures(a), figures(y), ratio(a["rps"], y["rps"]),
                           (">= %.1fx" % bare_goal) if bare_goal else "-",
                           ("yes" if ratio(a["rps"], y["rps"]) >= bare_goal and not a["errors"]
                            else "no") if bare_goal else "-"))
        results.append("RESULT\tbare responder (answers, nothing else) %s, Connection: %s, %s conns, vs nginx"
                       "\t%s\t%s\t%.2fx\t-\t-" % (path, mode, c, figures(y), figures(b),
                                                    ratio(y["rps"], b["rps"])))
print("r/s ratio: corvane / nginx (above 1: the preview answers more); latency ratio: corvane / nginx "
      "(below 1: the preview answers sooner)")
print("\n".join(results))
if problems:
    print("ERROR: the preview server had errors or dropped connections at 15 connections or fewer")
    sys.exit(1)
EOF
