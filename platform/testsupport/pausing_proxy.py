#!/usr/bin/env python3
"""A TCP relay on loopback that holds still part-way through an answer.

Usage: pausing_proxy.py LISTEN_PORT TARGET_PORT PAUSE_AFTER FLAG_FILE GO_FILE

Every connection to 127.0.0.1:LISTEN_PORT is relayed to 127.0.0.1:TARGET_PORT.
Once the target has sent PAUSE_AFTER bytes over all connections, nothing more
is relayed either way and FLAG_FILE is made: the test then knows that the
client is in the middle of a read, changes the server or stops it, and makes
GO_FILE, after which the relay carries on. A side that closes closes the other.
"""
import os
import socket
import sys
import threading
import time

listen_port, target_port, pause_after = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
flag_file, go_file = sys.argv[4], sys.argv[5]

lock = threading.Lock()
sent = 0
paused = False
go = threading.Event()


def watch_go():
    while not os.path.exists(go_file):
        time.sleep(0.02)
    go.set()


def hold():
    if paused and not go.is_set():
        go.wait()


def relay(source, sink, from_server):
    global sent, paused
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            hold()
            if from_server:
                with lock:
                    sent += len(data)
                    reached = not paused and sent >= pause_after
                    if reached:
                        paused = True
                if reached:
                    with open(flag_file, "w") as f:
                        f.write(str(sent))
                    hold()
            sink.sendall(data)
    except OSError:
        pass
    for s in (sink, source):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(client):
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    threading.Thread(target=relay, args=(client, server, False), daemon=True).start()
    threading.Thread(target=relay, args=(server, client, True), daemon=True).start()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", listen_port))
listener.listen(16)
threading.Thread(target=watch_go, daemon=True).start()
while True:
    connection, _ = listener.accept()
    serve(connection)
