#!/usr/bin/env bash
# WinHTTP over HTTPS under Wine. openssl makes a test certificate authority and certificates in
# a scratch folder (the Linux trust store is never touched) and serves them natively with
# s_server on 127.0.0.1: "localhost" signed by the authority, a wrong name signed by it, and a
# self-signed "localhost". The Windows tests (tests/windows/http_tls_test.cpp) add the authority
# to the prefix's LocalMachine Root store and expect the first to be trusted, the others refused.
source "$(dirname "$0")/lib.sh"
new_machine https
tls="$E2E_OUT/tls"
mkdir -p "$tls/www/api"
cd "$tls"

quiet() { "$@" >/dev/null 2>&1 || fail "$*"; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=Brindlecap Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
quiet openssl x509 -in ca.pem -outform der -out ca.der
signed() {  # NAME DNS-NAME
  quiet openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2"
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$2" >"$1.ext"
  quiet openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out "$1.pem" -extfile "$1.ext"
}
signed good localhost
signed wrong other.example
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost"
# s_server's -HTTP mode answers GET /PATH with the file www/PATH as a whole HTTP answer, then
# closes the connection. Content-Length marks the body's end (Wine's WinHTTP does not take the
# close of a TLS connection for it) and "Connection: close" says so (Wine keeps connections in
# one pool for the whole process and would send the next request on the closed one).
policy='{"org_name":"TLS Test Org"}'
printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: %d\r\n\r\n%s' "${#policy}" "$policy" \
  >www/api/commands

# Serves www/ on a free port of 127.0.0.1; sets PORT.
serve() {  # NAME
  (cd www && exec openssl s_server -HTTP -accept 127.0.0.1:0 -cert "../$1.pem" -key "../$1.key") >"$1.log" 2>&1 &
  E2E_CLEANUP+=("kill $!")
  PORT=""
  for _ in $(seq 100); do
    PORT=$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$1.log")
    [ -n "$PORT" ] && return
    sleep 0.1
  done
  fail "s_server $1 did not start: $(cat "$1.log")"
}
serve good && export BC_TLS_GOOD_PORT=$PORT
serve wrong && export BC_TLS_WRONG_NAME_PORT=$PORT
serve self && export BC_TLS_SELF_SIGNED_PORT=$PORT
BC_TLS_CA=$(winepath -w "$tls/ca.der") && export BC_TLS_CA

OUT="$E2E_OUT/out" ERR="$E2E_OUT/err"
set +e
timeout 120 wine "$BC_BUILD/tests/bc_win_tests.exe" --gtest_filter='WinHttps.*' >"$OUT" 2>"$ERR"
STATUS=$?
set -e
expect_status 0
expect_contains "$OUT" "[  PASSED  ] 2 tests."
expect_lacks "$OUT" "SKIPPED"
pass
