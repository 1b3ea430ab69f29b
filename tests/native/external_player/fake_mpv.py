#!/usr/bin/env python3
# A stand-in for mpv's JSON IPC: records its arguments and every request line, answers like an
# mpv that predates the playlist-index form of loadfile (late, when asked to), and ends on "quit".
import json, os, socket, sys, time

log = os.environ["FAKE_MPV_LOG"]
with open(log, "a") as f:
    f.write(json.dumps({"argv": sys.argv[1:]}) + "\n")
endpoint = next(a.split("=", 1)[1] for a in sys.argv if a.startswith("--input-ipc-server="))
srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
srv.bind(endpoint)
srv.listen(4)
while True:
    conn, _ = srv.accept()
    buf = b""
    while True:
        try:
            data = conn.recv(4096)
        except OSError:
            # A client that closed with our reply unread resets the connection (ECONNRESET).
            break
        if not data:
            break
        buf += data
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            req = json.loads(line)
            with open(log, "a") as f:
                f.write(json.dumps({"request": req}) + "\n")
            cmd = req["command"]
            if cmd[0] == "quit":
                os.unlink(endpoint) if os.environ.get("FAKE_MPV_UNLINK") else None
                sys.exit(0)
            error = "invalid parameter" if cmd[0] == "loadfile" and len(cmd) == 5 else "success"
            if error != "success":
                time.sleep(float(os.environ.get("FAKE_MPV_REFUSE_DELAY", "0")))  # a busy mpv
            try:
                conn.sendall((json.dumps({"event": "idle"}) + "\n" + json.dumps({"error": error}) + "\n").encode())
            except OSError:
                pass  # the client left without reading, as it does after set_property
    conn.close()
