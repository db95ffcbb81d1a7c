#!/usr/bin/env bash
# Starts the fake Korvane server with the demo data on 127.0.0.1:9906 (unless one already listens there) and the
# client; stops the server it started when the client exits.
set -euo pipefail
BUILD=${1:-build}
PORT=9906
cd "$(dirname "$0")/.."

# The sign-in dialog's defaults for the demo server, unless the administrator's file already exists.
if [ ! -f "$BUILD/Options.ini" ]; then
    printf '[Options]\nDefaultComputer=127.0.0.1\nDefaultDomain=DEMO\n' > "$BUILD/Options.ini"
fi

server_pid=""
cleanup() {
    if [ -n "$server_pid" ]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
}
trap cleanup EXIT

if (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null; then
    echo "A server already listens on 127.0.0.1:$PORT; using it."
else
    "$BUILD/tests/fakeserver/kvn-fakeserver" --data tests/fakeserver/demo.json --port "$PORT" &
    server_pid=$!
    for _ in $(seq 1 50); do
        (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break
        sleep 0.1
    done
fi

echo "Sign in with computer 127.0.0.1, user demo, password demo, domain DEMO."
"$BUILD/KVNClient"
