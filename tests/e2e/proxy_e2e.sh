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

# serve NAME ARG: the Python request handler class `Handler` given on standard input, served on a
# free port of 127.0.0.1 with ARG as its argument until the script ends; SERVED is its URL.
serve() {
  { cat; printf '%s\n' 'server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)' \
    'print("port", server.server_address[1])' 'server.serve_forever()'; } >"$E2E_OUT/$1.py"
  python3 -u "$E2E_OUT/$1.py" "$2" >"$E2E_OUT/$1.out" 2>&1 &
  E2E_CLEANUP+=("kill $!")
  await "$E2E_OUT/$1.out" "port " 10
  SERVED="http://127.0.0.1:$(sed -n 's/^port //p' "$E2E_OUT/$1.out")"
}

proxy_log="$E2E_OUT/proxy.log"
: >"$proxy_log"
serve proxy "$proxy_log" <<'PY'
import http.server, sys

class Handler(http.server.BaseHTTPRequestHandler):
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
PY
proxy=$SERVED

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

# A cycle with the proxy set: the report and the policy go to the server directly. (Wine's
# WinHttpGetDefaultProxyConfiguration, unlike Windows', takes http_proxy for the machine's WinHTTP
# setting when the registry holds none, but only with a lower-case "http://": the scheme written
# in capitals keeps the variable the agent's alone.)
export http_proxy=HTTP://${proxy#http://}
start_agent
unset http_proxy
await "$DEVSERVER_LOG" "GET /api/commands 200 "
stop_agent
expect_contains "$ERR" "Report sent successfully"
expect_contains "$DEVSERVER_LOG" "POST /api/report 200 "
[ "$(wc -l <"$proxy_log")" = 1 ] || fail "a cycle went through the proxy: $(cat "$proxy_log")"

# A proxy that demands credentials, in front of the devserver: a request without them gets a 407
# offering Negotiate and NTLM; one with them is passed on. Every request line is noted with its
# User-Agent and what it carried.
auth_log="$E2E_OUT/auth-proxy.log"
: >"$auth_log"
serve auth-proxy "$auth_log" <<'PY'
import http.client, http.server, sys, urllib.parse

class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        creds = self.headers.get("Proxy-Authorization")
        with open(sys.argv[1], "a") as log:
            shown = creds.split()[0] if creds else "none"
            log.write(f"{self.requestline} agent={self.headers.get('User-Agent')} credentials={shown}\n")
        if not creds:
            self.send_response(407)
            self.send_header("Proxy-Authenticate", "Negotiate")
            self.send_header("Proxy-Authenticate", "NTLM")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        target = urllib.parse.urlsplit(self.path)
        host = target.netloc or self.headers.get("Host")
        upstream = http.client.HTTPConnection(host, timeout=10)
        headers = {k: v for k, v in self.headers.items() if k.lower() != "proxy-authorization"}
        upstream.request(self.command, target.path or self.path, body, headers)
        reply = upstream.getresponse()
        data = reply.read()
        self.send_response(reply.status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    do_GET = do_POST = answer
    def log_message(self, *args):
        pass
PY
auth_proxy=$SERVED

# Wine's trace of the two calls that show what the agent asked of WinHTTP: the session's proxy
# mode and agent name, and the credentials handed over after a 407.
wine reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
  /d 'winhttp.WinHttpOpen;winhttp.WinHttpSetCredentials' /f >/dev/null 2>&1
WINEDEBUG=+relay http_proxy=$auth_proxy run_agent --uninstall
expect_status 1  # the proxy's 407 stands: the server never heard the goodbye
# The first request names the agent and carries no credentials; the 407 is answered once, with
# the machine's own (target proxy, Negotiate, no user name and no password), and never again.
head -1 "$auth_log" | grep -qxE "POST ($base)?/api/deregister HTTP/1\.1 agent=BrindlecapAgent/1\.0\.0 credentials=none" ||
  fail "first request: $(cat "$auth_log")"
[ "$(wc -l <"$auth_log")" -le 2 ] || fail "asked again and again: $(cat "$auth_log")"
echo "the demanding proxy saw:"; cat "$auth_log"
grep -qE 'Call winhttp\.WinHttpSetCredentials\([0-9a-f]+,00000001,00000010,00000000,00000000,00000000\)' "$ERR" ||
  fail "no machine credentials for the proxy: $(grep -a WinHttp "$ERR")"
[ "$(grep -c 'Call winhttp\.WinHttpSetCredentials' "$ERR")" = 1 ] || fail "credentials more than once"
grep -qE 'Call winhttp\.WinHttpOpen\([0-9a-f]+ L"BrindlecapAgent/1\.0\.0",00000003,' "$ERR" ||
  fail "the session was not opened with the named proxy: $(grep -a 'WinHttpOpen' "$ERR")"
# Wine can make no Negotiate token for the machine: the proxy's refusal is the answer, logged.
grep -qE "Goodbye (sent to server \(status 407\)|send failed: )" "$ERR" || fail "no outcome logged"

# With no proxy variable the session takes the machine's own setting (automatic proxy); Wine's
# machine has none, so the goodbye goes straight to the devserver.
WINEDEBUG=+relay run_agent --uninstall
expect_status 0
grep -qE 'Call winhttp\.WinHttpOpen\([0-9a-f]+ L"BrindlecapAgent/1\.0\.0",00000004,' "$ERR" ||
  fail "the session did not take the automatic proxy: $(grep -a 'WinHttpOpen' "$ERR")"
expect_contains "$ERR" "Goodbye sent to server (status 200)"

# The machine's WinHTTP setting (what `netsh winhttp set proxy` writes) naming the demanding proxy:
# the administrator's, so its 407 gets the machine's credentials, once.
hex() { printf '%08x' "$1" | sed 's/\(..\)\(..\)\(..\)\(..\)/\4\3\2\1/'; }
settings='HKLM\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections'
named=${auth_proxy#http://}
blob="18000000$(hex 0)$(hex 3)$(hex ${#named})$(printf '%s' "$named" | od -An -tx1 | tr -d ' \n')$(hex 0)"
wine reg add "$settings" /v WinHttpSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
: >"$auth_log"
WINEDEBUG=+relay run_agent --uninstall
expect_status 1  # as above: the 407 stands
head -1 "$auth_log" | grep -qE "^POST .*/api/deregister HTTP/1\.1 agent=BrindlecapAgent/1\.0\.0 credentials=none" ||
  fail "through the machine's proxy: $(cat "$auth_log")"
grep -qE "Call winhttp\.WinHttpOpen\([0-9a-f]+ L\"BrindlecapAgent/1\.0\.0\",00000003,[0-9a-f]+ L\"$named\"" "$ERR" ||
  fail "the session did not take the machine's proxy: $(grep -a 'WinHttpOpen' "$ERR")"
[ "$(grep -c 'Call winhttp\.WinHttpSetCredentials' "$ERR")" = 1 ] || fail "the machine's proxy got no credentials"
wine reg delete "$settings" /v WinHttpSettings /f >/dev/null 2>&1
wine reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null 2>&1

# A proxy that cannot be reached: the goodbye is lost, logged, and the option says so.
http_proxy=http://127.0.0.1:9 run_agent --uninstall
expect_status 1
expect_contains "$ERR" "Not deregistered: Post \"$base/api/deregister\": "
expect_contains "$ERR" "Goodbye send failed: Post \"$base/api/deregister\": "
pass
