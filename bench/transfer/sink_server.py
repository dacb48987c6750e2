#!/usr/bin/python3
"""An FTP server that keeps only the size of what it is sent: a stored file becomes a sparse file
of that length, read from the data connection in 1 MiB blocks and never written, so an upload's
rate is the client's rather than the server's disk path. Downloads and listings are pyftpdlib's.
Usage: sink_server.py ROOT PORT USER PASSWORD"""
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.ioloop import _ERRNOS_DISCONNECTED, _ERRNOS_RETRY, RetryError
from pyftpdlib.servers import FTPServer


class SizeOnly:
    """Stands in for a file opened to be written: counts the bytes, sizes the file on close."""

    def __init__(self, path, position):
        self.name = path
        self.position = position
        self.closed = False

    def write(self, chunk):
        self.position += len(chunk)
        return len(chunk)

    def seek(self, position, whence=0):
        self.position = position if whence == 0 else os.path.getsize(self.name) + position

    def tell(self):
        return self.position

    def flush(self):
        pass

    def close(self):
        if not self.closed:
            self.closed = True
            os.truncate(self.name, self.position)


class SinkFS(AbstractedFS):
    def open(self, filename, mode):
        if "r" in mode and "+" not in mode:
            return super().open(filename, mode)
        if "w" in mode:
            open(filename, "wb").close()
        return SizeOnly(filename, os.path.getsize(filename) if "a" in mode else 0)


class BigReads(DTPHandler):
    """Reads into one buffer kept for the connection: what came is only counted, never copied."""

    ac_in_buffer_size = 1 << 20

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.block = memoryview(bytearray(self.ac_in_buffer_size))

    def recv(self, buffer_size):
        try:
            n = self.socket.recv_into(self.block, buffer_size)
        except OSError as err:
            if err.errno in _ERRNOS_DISCONNECTED:
                self.handle_close()
                return b""
            if err.errno in _ERRNOS_RETRY:
                raise RetryError
            raise
        if n == 0:
            self.handle_close()
            return b""
        # A line-end conversion (TYPE A) needs bytes of its own.
        return self.block[:n] if self._data_wrapper is None else bytes(self.block[:n])


def main():
    root, port, user, password = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.abstracted_fs = SinkFS
    handler.dtp_handler = BigReads
    handler.banner = "sink ready"
    FTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
