#!/usr/bin/env python3
"""Loopback web server for the web-service tests, and the Python oracles they check against.

    loopback_server.py [--tls CERT KEY] [--lifetime SECONDS]

Serves HTTP/1.1 (HTTPS with --tls: the certificate chain and key, PEM) on 127.0.0.1 at a port of
the system's choosing and prints {"port": N} as its first line. Then it reads commands from its
standard input, one JSON object per line, and answers each with one JSON line. It ends on "stop",
when its standard input closes, and in any case after --lifetime seconds (default 120).

Commands:
  {"cmd": "script", "path": P, "replies": [REPLY, ...]}
      Replies for requests to path P (without query), used in order; the last one repeats.
      A path without a script answers 404 with {"error": "not scripted"}.
  {"cmd": "requests"}          -> {"requests": [RECORD, ...]}, every request so far, in arrival order
  {"cmd": "clear"}             forgets the scripts and the records
  {"cmd": "split", "text": T}  -> {"parts": re.split(r'\\s+', T)}
  {"cmd": "quote", "bytes_b64": B}
                               -> {"text": quote(b.decode('latin-1').encode(), safe='-._~')}
  {"cmd": "multipart", "content_type": C, "body_b64": B}
                               -> MULTIPART, the body read by Python's email package
  {"cmd": "sha1", "bytes_b64": B}  -> {"hex": hashlib.sha1(b).hexdigest()}
  {"cmd": "ini", "path": P}     -> {"sections": {SECTION: {KEY: VALUE}}}, the file read by configparser
                               (keys as written, case kept)
  {"cmd": "utime", "path": P, "mtime": SECONDS}
                               sets the file's access and modification times with os.utime
  {"cmd": "describe", "reader": R, "bytes_b64": B}
                               -> the describe() of the Python module at path R (a picture-file
                               reader) on the bytes, written to a temporary file; tests of a
                               threaded program use it in place of starting the reader themselves
  {"cmd": "stop"}

REPLY (every member optional):
  "status": 200, "reason": text, "headers": [[name, value], ...] (Content-Type defaults to
  application/json), the body as one of "body" (text, sent as UTF-8), "body_b64", "body_json"
  (any JSON value, written with its members in order) or "fill": [size, one-character text];
  "content_length": the Content-Length sent (default: the body's size; null sends none, and the
  connection then closes after the body), "cut_after": n (send only the first n body bytes, then
  close), "pace": [bytes, seconds] (send the body in pieces of that many bytes with that pause
  after each), "silent": true (read the request, never answer; the connection stays open until
  the client drops it), "close": true (close the connection after the reply).

RECORD: "method", "path", "query", "headers" ([[name, value], ...] in arrival order),
  "body_b64", "json" (the body parsed as strict UTF-8 JSON, members in order; null when it is not
  JSON, with "json_error" saying why), "multipart" (MULTIPART for multipart/form-data bodies).

MULTIPART: {"parts": [{"name", "filename", "content_type", "disposition", "data_b64"}, ...],
  "defects": [...]}; header texts are given byte for byte as Latin-1 characters.

To serve a new endpoint, a test scripts its path; nothing here needs to change for that.
"""

import argparse
import base64
import configparser
import email
import hashlib
import importlib.util
import json
import os
import re
import select
import socket
import ssl
import sys
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOCK = threading.Lock()
SCRIPTS = {}
RECORDS = []
STOPPING = threading.Event()


def b64(data):
    return base64.b64encode(data).decode('ascii')


def latin1(text):
    """A header text that the email package read with surrogate escapes, as Latin-1 characters."""
    if text is None:
        return None
    return str(text).encode('ascii', 'surrogateescape').decode('latin-1')


def read_multipart(content_type, body):
    message = email.message_from_bytes(b'Content-Type: ' + content_type.encode('latin-1') + b'\r\n\r\n' + body)
    result = {'parts': [], 'defects': [type(d).__name__ for d in message.defects]}
    if not message.is_multipart():
        result['defects'].append('NotMultipart')
        return result
    for part in message.get_payload():
        # The package's own parameter readers replace bytes beyond ASCII: read the raw header.
        raw = {name.lower(): value for name, value in part.raw_items()}
        disposition = latin1(raw.get('content-disposition')) or ''
        name = re.search(r';\s*name="([^"]*)"', disposition)
        filename = re.search(r';\s*filename="([^"]*)"', disposition)
        result['parts'].append({
            'name': name.group(1) if name else None,
            'filename': filename.group(1) if filename else None,
            'content_type': latin1(raw.get('content-type')),
            'disposition': disposition,
            'data_b64': b64(part.get_payload(decode=True) or b''),
        })
        result['defects'] += [type(d).__name__ for d in part.defects]
    return result


def body_of(reply):
    if 'body_b64' in reply:
        return base64.b64decode(reply['body_b64'])
    if 'body_json' in reply:
        return json.dumps(reply['body_json']).encode('utf-8')
    if 'body' in reply:
        return reply['body'].encode('utf-8')
    if 'fill' in reply:
        return None
    return b''


def take_reply(path):
    with LOCK:
        replies = SCRIPTS.get(path)
        if not replies:
            return None
        return replies.pop(0) if len(replies) > 1 else replies[0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length) if length > 0 else b''
        url = urllib.parse.urlsplit(self.path)
        record = {'method': self.command, 'path': url.path, 'query': url.query,
                  'headers': [[k, v] for k, v in self.headers.items()], 'body_b64': b64(body), 'json': None}
        try:
            record['json'] = json.loads(body.decode('utf-8'))
        except (UnicodeDecodeError, ValueError) as e:
            record['json_error'] = str(e)
        content_type = self.headers.get('Content-Type') or ''
        if content_type.lower().startswith('multipart/'):
            record['multipart'] = read_multipart(content_type, body)
        with LOCK:
            RECORDS.append(record)
        reply = take_reply(url.path)
        if reply is None:
            reply = {'status': 404, 'body_json': {'error': 'not scripted'}}
        try:
            self.answer(reply)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, socket.timeout):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

    def answer(self, reply):
        if reply.get('silent'):
            self.hold_until_dropped()
            return
        body = body_of(reply)
        size = len(body) if body is not None else int(reply['fill'][0])
        self.send_response(int(reply.get('status', 200)), reply.get('reason'))
        headers = reply.get('headers', [])
        for name, value in headers:
            self.send_header(name, value)
        if not any(name.lower() == 'content-type' for name, _ in headers):
            self.send_header('Content-Type', 'application/json')
        length = reply.get('content_length', size)
        if length is not None:
            self.send_header('Content-Length', str(length))
        cut = reply.get('cut_after')
        if reply.get('close') or cut is not None or length != size:
            self.send_header('Connection', 'close')
            self.close_connection = True
        self.end_headers()
        sent = size if cut is None else min(size, int(cut))
        piece, pause = reply.get('pace', [1 << 16, 0])
        done = 0
        while done < sent and not STOPPING.is_set():
            n = min(int(piece), sent - done)
            if body is not None:
                self.wfile.write(body[done:done + n])
            else:
                self.wfile.write(reply['fill'][1].encode('latin-1') * n)
            self.wfile.flush()
            done += n
            if pause:
                time.sleep(float(pause))

    def hold_until_dropped(self):
        self.close_connection = True
        self.wfile.flush()
        while not STOPPING.is_set():
            readable, _, _ = select.select([self.connection], [], [], 0.1)
            if readable:
                try:
                    if not self.connection.recv(4096):
                        return
                except (OSError, ssl.SSLError):
                    return


class Server(ThreadingHTTPServer):
    daemon_threads = True
    tls = None

    def finish_request(self, request, client_address):
        if self.tls is not None:
            try:
                request.settimeout(10)
                request = self.tls.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(request, client_address)


def command(line):
    order = json.loads(line)
    name = order.get('cmd')
    if name == 'script':
        with LOCK:
            SCRIPTS[order['path']] = list(order['replies'])
        return {'ok': True}
    if name == 'requests':
        with LOCK:
            return {'requests': list(RECORDS)}
    if name == 'clear':
        with LOCK:
            SCRIPTS.clear()
            RECORDS.clear()
        return {'ok': True}
    if name == 'split':
        return {'parts': re.split(r'\s+', order['text'])}
    if name == 'quote':
        data = base64.b64decode(order['bytes_b64'])
        return {'text': urllib.parse.quote(data.decode('latin-1').encode(), safe='-._~')}
    if name == 'multipart':
        return read_multipart(order['content_type'], base64.b64decode(order['body_b64']))
    if name == 'sha1':
        return {'hex': hashlib.sha1(base64.b64decode(order['bytes_b64'])).hexdigest()}
    if name == 'ini':
        parser = configparser.ConfigParser(interpolation=None)
        parser.optionxform = str
        with open(order['path'], encoding='utf-8') as f:
            parser.read_file(f)
        return {'sections': {section: dict(parser[section]) for section in parser.sections()}}
    if name == 'utime':
        os.utime(order['path'], (order['mtime'], order['mtime']))
        return {'ok': True}
    if name == 'describe':
        spec = importlib.util.spec_from_file_location('reader', order['reader'])
        reader = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(reader)
        with tempfile.NamedTemporaryFile(suffix='.lfp') as f:
            f.write(base64.b64decode(order['bytes_b64']))
            f.flush()
            return reader.describe(f.name)
    if name == 'stop':
        return None
    return {'error': 'unknown command'}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tls', nargs=2, metavar=('CERT', 'KEY'))
    parser.add_argument('--lifetime', type=float, default=120)
    args = parser.parse_args()

    server = Server(('127.0.0.1', 0), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.tls = context
    threading.Thread(target=server.serve_forever, kwargs={'poll_interval': 0.1}, daemon=True).start()
    timer = threading.Timer(args.lifetime, lambda: os._exit(3))
    timer.daemon = True
    timer.start()
    print(json.dumps({'port': server.server_address[1]}), flush=True)
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            answer = command(line)
        except Exception as e:  # a malformed command is the test's fault: say so, keep serving
            answer = {'error': repr(e)}
        if answer is None:
            break
        print(json.dumps(answer), flush=True)
    STOPPING.set()
    os._exit(0)


if __name__ == '__main__':
    main()
