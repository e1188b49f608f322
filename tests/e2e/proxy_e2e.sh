#!/usr/bin/env bash
# Which requests of the real exe under Wine take the proxy that the environment names: the
# goodbye does (http_proxy for an http:// server, unless NO_PROXY lists the host); the report and
# the policy never do. A recording proxy on 127.0.0.1 notes every request line it receives.
source "$(dirname "$0")/lib.sh"
new_machine proxy
start_devserver
run_agent --configure --key "$DEVSERVER_KEY" --server "$DEVSERVER_URL"
expect_status 0
base=${DEVSERVER_URL%/api/report}

proxy_log="$E2E_OUT/proxy.log"
: >"$proxy_log"
python3 -u - "$proxy_log" >"$E2E_OUT/proxy.out" 2>&1 <<'PY' &
import http.server, sys

class Recorder(http.server.BaseHTTPRequestHandler):
    def answer(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        with open(sys.argv[1], "a") as log:
            log.write(f"{self.requestline} for {self.headers.get('Host')}\n")
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
print("port", server.server_address[1])
server.serve_forever()
PY
E2E_CLEANUP+=("kill $!")
await "$E2E_OUT/proxy.out" "port " 10
proxy="http://127.0.0.1:$(sed -n 's/^port //p' "$E2E_OUT/proxy.out")"

# The goodbye through the proxy, for the server's host. (Windows asks a proxy for the absolute
# URL; Wine sends the path alone.)
http_proxy=$proxy run_agent --uninstall
expect_status 0
expect_contains "$ERR" "Goodbye sent to server (status 200)"
grep -qxE "POST ($base)?/api/deregister HTTP/1\.1 for ${base#http://}" "$proxy_log" || fail "proxied: $(cat "$proxy_log")"
expect_lacks "$DEVSERVER_LOG" "/api/deregister"

# Straight to the server: when NO_PROXY names its host, and when only https_proxy is set.
HTTP_PROXY=$proxy NO_PROXY=localhost,127.0.0.1 run_agent --uninstall
https_proxy=$proxy run_agent --uninstall
[ "$(grep -c 'POST /api/deregister 200 ' "$DEVSERVER_LOG")" = 2 ] || fail "direct goodbyes: $(cat "$DEVSERVER_LOG")"
[ "$(wc -l <"$proxy_log")" = 1 ] || fail "proxied: $(cat "$proxy_log")"

# A cycle with the proxy set: the report and the policy go to the server directly.
export http_proxy=$proxy
start_agent
unset http_proxy
await "$DEVSERVER_LOG" "GET /api/commands 200 "
stop_agent
expect_contains "$ERR" "Report sent successfully"
expect_contains "$DEVSERVER_LOG" "POST /api/report 200 "
[ "$(wc -l <"$proxy_log")" = 1 ] || fail "a cycle went through the proxy: $(cat "$proxy_log")"

# A proxy that cannot be reached: the goodbye is lost, logged, and the option still ends well.
http_proxy=http://127.0.0.1:9 run_agent --uninstall
expect_status 0
expect_contains "$OUT" "Deregistered."
expect_contains "$ERR" "Goodbye send failed: Post \"$base/api/deregister\": "
pass
