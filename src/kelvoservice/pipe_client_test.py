#!/usr/bin/env python3
"""An independent client of the camera service, written from the protocol's
tables: every message is a '<4I' header (kind, sequence, camera id, length)
and its body. Each row of the table runs against a fresh emulated service."""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HEADER = struct.Struct('<4I')
NOTIFY = 0xFFFFFFFF
READY_QUERY = bytes([0xC6, 0, 4]) + bytes(13)
OPEN_INFO = bytes([0xC2, 0, 0]) + bytes(13)
LIMIT = 20.0


def block(*values):
    return bytes(values) + bytes(16 - len(values))


def request(kind, sequence, camera, command, payload=b''):
    return HEADER.pack(kind, sequence, camera, 16 + len(payload)) + command + payload


class Service:
    def __init__(self, program, cameras=0):
        self.folder = tempfile.mkdtemp(prefix='kelvoservice-py-')
        self.runtime = os.path.join(self.folder, 'run')
        os.mkdir(self.runtime)
        notify_path = os.path.join(self.folder, 'notify')
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(notify_path)
        env = {key: value for key, value in os.environ.items() if key.endswith('SAN_OPTIONS')}
        env.update(NOTIFY_SOCKET=notify_path, RUNTIME_DIRECTORY=self.runtime, PATH='/usr/bin:/bin',
                   KELVO_SERVICE_CONFIG=os.path.join(self.folder, 'none.conf'),
                   KELVO_EMULATOR_CAMERAS=str(cameras), TMPDIR=self.folder)
        self.errors = open(os.path.join(self.folder, 'stderr.txt'), 'w+')
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=self.errors)
        deadline = time.monotonic() + LIMIT
        while True:
            ready, _, _ = select.select([self.notify], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError('no READY=1 from the service')
            if b'READY=1' in self.notify.recv(4096):
                break
        self.control = socket.socket(socket.AF_UNIX)
        self.control.settimeout(LIMIT)
        self.control.connect(os.path.join(self.runtime, 'emulator-control'))
        self.control_file = self.control.makefile('rw')

    def command(self, line):
        self.control_file.write(line + '\n')
        self.control_file.flush()
        reply = self.control_file.readline().strip()
        if not reply.startswith('ok'):
            raise AssertionError('control %r answered %r' % (line, reply))
        return reply[3:]

    def connect(self):
        client = Client(os.path.join(self.runtime, 'kelvocamera'))
        return client

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(timeout=LIMIT)
        self.errors.seek(0)
        errors = self.errors.read()
        self.errors.close()
        self.control.close()
        self.notify.close()
        shutil.rmtree(self.folder, ignore_errors=True)
        if status != 0:
            raise AssertionError('service ended with %d:\n%s' % (status, errors))


class Client:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX)
        self.sock.settimeout(LIMIT)
        self.sock.connect(path)

    def send(self, data):
        self.sock.sendall(data)

    def exactly(self, size):
        data = b''
        while len(data) < size:
            piece = self.sock.recv(size - len(data))
            if not piece:
                raise EOFError('closed after %d of %d bytes' % (len(data), size))
            data += piece
        return data

    def message(self):
        kind, sequence, camera, length = HEADER.unpack(self.exactly(16))
        body = self.exactly(length)
        if sequence == NOTIFY:
            assert kind in (4, 5) and length == 0, 'a notification with a body or of kind %d' % kind
        return (kind, sequence, camera, length), body

    def header(self):
        return self.message()[0]

    def reply_to(self, sequence):
        """The application's rule: the first message with the request's sequence."""
        while True:
            header, body = self.message()
            if header[1] == sequence:
                return header, body

    def closed(self):
        try:
            return self.sock.recv(1) == b''
        except ConnectionResetError:
            return True

    def close(self):
        self.sock.close()


def write_file(service, node, path, content):
    state = service.command('state ' + node)
    root = state.split('root=')[1]
    with open(os.path.join(root, *path), 'wb') as out:
        out.write(content)


# Rows: (what, cameras at start, body). Each body gets the service and asserts.

def kind_3_answered_with_100_bytes(service):
    write_file(service, 'emulated/sg0', ['A', 'HUNDRED.BIN'], bytes(range(100)))
    client = service.connect()
    client.header()
    client.send(request(2, 1, 1, block(0xC2, 0, 1), b'A:\\HUNDRED.BIN\0'))
    assert client.header() == (2, 1, 1, 0)
    client.send(request(3, 2, 1, block(0xC4, 0, 1)))
    header, body = client.message()
    assert header == (2, 2, 1, 100) and body == bytes(range(100)), header


def largest_payload_has_length_65552_and_a_bodiless_reply(service):
    client = service.connect()
    client.header()
    client.send(request(4, 1, 1, block(0xC1, 0, 0, 0, 1)))
    assert client.header() == (2, 1, 1, 0)
    data = request(2, 2, 1, block(0xC5), bytes(65536))
    assert HEADER.unpack(data[:16])[3] == 65552
    client.send(data)
    assert client.message() == ((2, 2, 1, 0), b'')


def removed_camera_answers_failed(service):
    client = service.connect()
    client.header()
    client.send(request(4, 1, 1, OPEN_INFO))
    assert client.header() == (2, 1, 1, 0)
    service.command('unplug emulated/sg0')
    assert client.header() == (5, NOTIFY, 1, 0)
    client.send(request(4, 2, 1, OPEN_INFO))
    assert client.header() == (3, 2, 1, 0)


def new_connection_hears_cameras_1_and_3_first(service):
    service.command('unplug emulated/sg1')
    client = service.connect()
    client.send(request(3, 1, 3, READY_QUERY))
    assert [client.header() for _ in range(3)] == [(4, NOTIFY, 1, 0), (4, NOTIFY, 3, 0), (2, 1, 3, 4)]


def kind_7_gets_no_reply_and_the_next_is_answered(service):
    client = service.connect()
    client.header()
    client.send(HEADER.pack(7, 1, 1, 16) + OPEN_INFO + request(3, 2, 1, READY_QUERY))
    assert client.header() == (2, 2, 1, 4)


def replugged_camera_gets_a_new_higher_id(service):
    root = service.command('state emulated/sg0').split('root=')[1]
    client = service.connect()
    assert client.header() == (4, NOTIFY, 1, 0)
    service.command('unplug emulated/sg0')
    service.command('plug root=' + root)
    assert client.header() == (5, NOTIFY, 1, 0)
    assert client.header() == (4, NOTIFY, 2, 0)


def header_in_two_pieces_is_one_request(service):
    client = service.connect()
    client.header()
    data = request(3, 1, 1, READY_QUERY)
    client.send(data[:10])
    client.send(data[10:])
    assert client.header() == (2, 1, 1, 4)
    client.send(request(3, 2, 1, READY_QUERY))
    assert client.header() == (2, 2, 1, 4), 'the first request was handled twice'


def body_in_pieces_takes_exactly_its_bytes(service):
    client = service.connect()
    client.header()
    first = request(2, 1, 1, block(0xC0, 0, 1), b'echo' + bytes(60) + b'\0')
    second = request(3, 2, 1, READY_QUERY)
    client.send(first[:20])
    client.send(first[20:50])
    client.send(first[50:] + second)
    assert client.header() == (2, 1, 1, 0)
    assert client.header() == (2, 2, 1, 4)


def kind_3_then_kind_4_both_answered(service):
    client = service.connect()
    client.header()
    client.send(request(3, 1, 1, READY_QUERY) + request(4, 2, 1, OPEN_INFO))
    assert sorted([client.header(), client.header()]) == [(2, 1, 1, 4), (2, 2, 1, 0)]


def disconnect_with_reply_queued_leaves_others_running(service):
    leaving = service.connect()
    leaving.send(b''.join(request(3, i, 1, READY_QUERY) for i in range(1, 50)))
    leaving.close()
    staying = service.connect()
    staying.header()
    staying.send(request(3, 1, 1, READY_QUERY))
    assert staying.header() == (2, 1, 1, 4)


def no_message_until_a_camera_arrives(service):
    client = service.connect()
    service.command('plug')
    assert client.header() == (4, NOTIFY, 1, 0)


def other_vendor_case_is_no_camera_and_takes_no_id(service):
    client = service.connect()
    service.command('plug vendor=KELVO')
    service.command('unplug emulated/sg0')
    service.command('plug')
    assert client.header() == (4, NOTIFY, 1, 0)


def repeated_arrival_is_not_announced_again(service):
    client = service.connect()
    assert client.header() == (4, NOTIFY, 1, 0)
    service.command('announce emulated/sg0')
    service.command('plug')
    assert client.header() == (4, NOTIFY, 2, 0)


def arrival_is_announced_to_every_client(service):
    first, second = service.connect(), service.connect()
    service.command('plug')
    assert first.header() == (4, NOTIFY, 1, 0)
    assert second.header() == (4, NOTIFY, 1, 0)


def cameras_present_at_start_get_ids_1_and_2(service):
    client = service.connect()
    assert [client.header(), client.header()] == [(4, NOTIFY, 1, 0), (4, NOTIFY, 2, 0)]


def short_lengths_fail_and_the_stream_goes_on(service):
    client = service.connect()
    client.header()
    client.send(HEADER.pack(2, 1, 1, 0) + HEADER.pack(3, 2, 1, 15) + bytes(15) + request(3, 3, 1, READY_QUERY))
    assert [client.header() for _ in range(3)] == [(3, 1, 1, 0), (3, 2, 1, 0), (2, 3, 1, 4)]


def overlong_lengths_close_that_client_only(service):
    for length in (65553, 0xFFFFFFFF):
        hostile = service.connect()
        hostile.header()
        hostile.send(HEADER.pack(2, 1, 1, length))
        assert hostile.closed(), length
    client = service.connect()
    client.header()
    client.send(request(3, 1, 1, READY_QUERY))
    assert client.header() == (2, 1, 1, 4)


def one_byte_writes_make_one_request(service):
    client = service.connect()
    client.header()
    for byte in request(2, 1, 1, block(0xC0, 0, 4), struct.pack('<7H', 2025, 1, 2, 3, 4, 5, 6)):
        client.send(bytes([byte]))
    assert client.header() == (2, 1, 1, 0)
    client.send(request(3, 2, 1, block(0xC6, 0, 3)))
    header, body = client.message()
    assert header == (2, 2, 1, 14) and struct.unpack('<7H', body) == (2025, 1, 2, 3, 4, 5, 6)


def camera_failure_answers_failed_and_keeps_the_camera(service):
    service.command('fault emulated/sg0 opcode 0xC6 2')
    client = service.connect()
    client.header()
    client.send(request(3, 1, 1, READY_QUERY) + request(4, 2, 1, OPEN_INFO))
    assert client.reply_to(1)[0] == (3, 1, 1, 0)
    assert client.reply_to(2)[0] == (2, 2, 1, 0)


def hand_over_failure_removes_the_camera(service):
    service.command('fault emulated/sg0 handover on')
    client = service.connect()
    client.header()
    client.send(request(4, 1, 1, OPEN_INFO))
    assert [client.header(), client.header()] == [(3, 1, 1, 0), (5, NOTIFY, 1, 0)]


ROWS = [
    ('a kind-3 request answered with 100 bytes', 1, kind_3_answered_with_100_bytes),
    ('a 65536-byte payload', 1, largest_payload_has_length_65552_and_a_bodiless_reply),
    ('a removed camera answers status 3', 1, removed_camera_answers_failed),
    ('connected with cameras 1 and 3 attached', 3, new_connection_hears_cameras_1_and_3_first),
    ('kind 7', 1, kind_7_gets_no_reply_and_the_next_is_answered),
    ('unplugged and plugged in again', 1, replugged_camera_gets_a_new_higher_id),
    ('a header in two pieces', 1, header_in_two_pieces_is_one_request),
    ('a body in pieces', 1, body_in_pieces_takes_exactly_its_bytes),
    ('kind 3 then kind 4 at once', 1, kind_3_then_kind_4_both_answered),
    ('a disconnect with replies queued', 1, disconnect_with_reply_queued_leaves_others_running),
    ('no camera yet', 0, no_message_until_a_camera_arrives),
    ('a vendor in other letter case', 0, other_vendor_case_is_no_camera_and_takes_no_id),
    ('an arrival reported twice', 1, repeated_arrival_is_not_announced_again),
    ('two clients connected', 0, arrival_is_announced_to_every_client),
    ('two cameras at start', 2, cameras_present_at_start_get_ids_1_and_2),
    ('lengths 0 and 15', 1, short_lengths_fail_and_the_stream_goes_on),
    ('lengths 65553 and 0xFFFFFFFF', 1, overlong_lengths_close_that_client_only),
    ('1-byte writes', 1, one_byte_writes_make_one_request),
    ('a nonzero SCSI status', 1, camera_failure_answers_failed_and_keeps_the_camera),
    ('a failed hand-over', 1, hand_over_failure_removes_the_camera),
]


def main():
    program = sys.argv[1]
    failures = 0
    for name, cameras, body in ROWS:
        service = Service(program, cameras)
        try:
            body(service)
            service.stop()
            print('ok    ' + name)
        except Exception as error:  # report every row, then fail
            failures += 1
            print('FAIL  %s: %s: %s' % (name, type(error).__name__, error))
            if service.process.poll() is None:
                service.process.kill()
                service.process.wait()
            shutil.rmtree(service.folder, ignore_errors=True)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
