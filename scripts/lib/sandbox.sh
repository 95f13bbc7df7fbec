# Shared by scripts/run and scripts/screenshots (sourced, not run): a sample
# tree, a throwaway FTP server on 127.0.0.1 and a fresh user state of its own.
# Expects: $work (a temporary folder the caller removes) and $PWD = the
# repository. Sets: $sample, $port, $password, $server_pid.

say() { printf '\n== %s\n' "$*"; }

# A sample tree with text, binary and a name with blanks.
sandbox_sample() {
  sample="$work/sample"
  mkdir -p "$sample/docs/deeper" "$sample/photos" "$work/ftp" "$work/restored"
  printf 'Larkvault sample\n' > "$sample/readme.txt"
  printf 'line %s\n' $(seq 1 2000) > "$sample/docs/numbers.txt"
  head -c 300000 /dev/urandom > "$sample/photos/random image.bin"
  head -c 4096 /dev/urandom > "$sample/docs/deeper/exactly one chunk.bin"
  : > "$sample/docs/empty.txt"
}

# The FTP server: pyftpdlib on a free port chosen by the system. It ends when
# its standard input (fd 3 here) closes, so it cannot outlive the caller.
sandbox_server() {
  password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
  mkfifo "$work/server.in"
  FTP_TEST_PASSWORD="$password" /usr/bin/python3 tests/servers/pyftpd_server.py \
    --root "$work/ftp" --user demo < "$work/server.in" > "$work/server.out" 2> "$work/server.err" &
  server_pid=$!
  exec 3> "$work/server.in"
  port=""
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^READY \([0-9]*\)$/\1/p' "$work/server.out")
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    echo "The FTP server did not start:" >&2
    cat "$work/server.err" >&2
    return 1
  fi
}

sandbox_stop_server() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
  exec 3>&- 2>/dev/null || true
}

# A fresh user state of its own; without a session bus the secrets stay in
# the private 0600 store file.
sandbox_state() {
  export XDG_CONFIG_HOME="$work/state/config"
  export XDG_DATA_HOME="$work/state/data"
  unset DBUS_SESSION_BUS_ADDRESS
}
