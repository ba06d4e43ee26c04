#!/usr/bin/env bash
# Loopback TLS servers for the tests of the Windows HTTP client, started and stopped by ctest
# around them (the `loopback_tls_servers` fixture). Wine 8's SChannel has no server side
# (AcceptSecurityContext answers SEC_E_UNSUPPORTED_FUNCTION), so the servers are openssl s_server
# processes on the build machine, which programs under Wine reach on 127.0.0.1. Each answers a
# path with the file of that name in <folder>/www, a complete HTTP answer:
#   trusted     a certificate for 127.0.0.1 issued by the test root <folder>/root.der
#   other-host  a certificate for other.test issued by the same root
#   untrusted   a self-signed certificate for 127.0.0.1
# Once all listen, <folder>/servers lists them, "<name> <port>" a line. Keys and certificates are
# made afresh at every start and stay in <folder>, which stop removes.
#
# Usage: loopback_tls_servers.sh start|stop <folder>   (OPENSSL names the program; default openssl)
set -euo pipefail
action="$1"
folder="$(realpath -m "$2")"
openssl="${OPENSSL:-openssl}"
names=(trusted other-host untrusted)

stop() {
  for name in "${names[@]}"; do
    local pid_file="$folder/$name.pid"
    [ -f "$pid_file" ] || continue
    local pid
    pid="$(cat "$pid_file")"
    # Only a server this script started: the number may belong to another process by now.
    if grep -qa s_server "/proc/$pid/cmdline" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
    rm -f "$pid_file"
  done
  rm -rf "$folder"
}

# make_certificate <name> <subject alternative names> [issuer]: <name>.key and <name>.pem,
# self-signed without an issuer.
make_certificate() {
  local name="$1" names="$2" issuer="${3:-}"
  printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
    "$names" >"$name.ext"
  "$openssl" req -new -newkey rsa:2048 -nodes -subj "/CN=$name" -keyout "$name.key" -out "$name.csr" 2>/dev/null
  if [ -n "$issuer" ]; then
    "$openssl" x509 -req -in "$name.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -set_serial "0x$("$openssl" rand -hex 8)" \
      -days 2 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  else
    "$openssl" x509 -req -in "$name.csr" -signkey "$name.key" -days 2 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  fi
}

# answer <file> <status line> [header...]: an answer of a two-byte body.
answer() {
  local file="$1" status="$2"
  shift 2
  {
    printf 'HTTP/1.1 %s\r\n' "$status"
    for header in "$@"; do printf '%s\r\n' "$header"; done
    printf 'Content-Length: 2\r\nConnection: close\r\n\r\nok'
  } >"www/$file"
}

start() {
  stop
  mkdir -p "$folder/www"
  cd "$folder"
  "$openssl" req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Telvo loopback test root" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout root.key -out root.pem 2>/dev/null
  "$openssl" x509 -in root.pem -outform DER -out root.der
  # The address as a DNS name too: Wine matches a host only against a certificate's DNS names,
  # Windows an address against its IP addresses.
  make_certificate trusted "IP:127.0.0.1,DNS:127.0.0.1" root
  make_certificate other-host "DNS:other.test" root
  make_certificate untrusted "IP:127.0.0.1,DNS:127.0.0.1"

  answer ok "200 OK"
  answer moved "302 Found" "Location: /ok"
  answer to-http "302 Found" "Location: http://127.0.0.1/ok"

  cd www
  for name in "${names[@]}"; do
    # The log is made here, not by the background shell's redirection, which may come after the
    # first look at it below (a read of a missing file would end this script under set -e).
    : >"../$name.log"
    # Its own session, so that ctest's end of this script leaves it running.
    setsid sh -c 'echo $$ >"$1"; exec "$2" s_server -HTTP -accept 127.0.0.1:0 -cert "$3" -key "$4"' \
      sh "../$name.pid" "$openssl" "../$name.pem" "../$name.key" </dev/null >>"../$name.log" 2>&1 &
  done
  cd ..
  local listing=""
  for name in "${names[@]}"; do
    local port=""
    for _ in $(seq 300); do  # 30 s at most: a loaded machine starts it late
      port="$(sed -n 's/^ACCEPT 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$name.log")"
      [ -n "$port" ] && break
      sleep 0.1
    done
    if [ -z "$port" ]; then
      echo "loopback_tls_servers: the $name server did not start:" >&2
      cat "$name.log" >&2
      stop
      exit 1
    fi
    listing+="$name $port"$'\n'
  done
  printf '%s' "$listing" >servers
  cat servers
}

case "$action" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: $0 start|stop <folder>" >&2
    exit 2
    ;;
esac
