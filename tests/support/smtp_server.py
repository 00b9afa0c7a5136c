#!/usr/bin/python3
"""A small SMTP server on loopback for the e-mail channel's tests, benchmark and demo.

Run with Debian's own interpreter (/usr/bin/python3), which sees python3-aiosmtpd.
Prints "READY <port>" on its first line once it listens, then serves until killed.

Every message received is written as one JSON file <n>.json (n = 1, 2, ...) into --out:
  mail_from, rcpt_tos       the envelope
  data                      the message as received (headers and body, CRLF lines)
  subject                   the Subject header as a mail reader shows it (unfolded, encoded
                            words decoded), or null when it cannot be read
  tls                       whether the session was encrypted
  auth_user                 the user name of a successful AUTH, or null
  commands                  the SMTP commands of the connection so far (verbs only)
  received                  when the message was taken, in seconds since the epoch
  accepted                  false for a message answered with a 421 (see --fail-first)
With --print, one line per message also goes to standard output as it arrives:
  "MAIL <n>: from <sender> to <recipients>: <subject>: <first body line>".
Each connection also appends one line "<verbs, comma-separated>" to <out>/sessions.log when it
ends, so that a test sees what a client did even when no message came of it.

In smtp mode, --fail-first N answers the first N messages "421 4.3.2 Try again later" once their
data came (they are still recorded, with accepted false), and --refuse-rcpt ADDRESS answers RCPT
for that address "550 5.1.1 ... Recipient address rejected".

Modes (--mode):
  smtp       aiosmtpd; with --cert/--key it offers STARTTLS (or, with --implicit-tls, speaks TLS
             from the first byte); with --auth USER:PASSWORD it accepts AUTH LOGIN/PLAIN for
             those credentials only (also over plain text)
  silent     accepts connections and never says a word
  greet421   greets with 421 and closes the connection
  greet554   greets with 554 and answers every later command with 503 until QUIT
  drop       a plain server that drops the connection in the middle of the message data
  hostile    a plain server whose greeting and answers carry terminal escape sequences, a bare
             carriage return, BEL and a right-to-left override, and that refuses the sender
"""

import argparse
import asyncio
import functools
import json
import logging
import os
import ssl
import sys
import time
import warnings
from email import message_from_bytes, policy

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Recorder:
    def __init__(self, out, show=False):
        self.out = out
        self.show = show
        self.count = 0
        os.makedirs(out, exist_ok=True)

    def message(self, record):
        self.count += 1
        path = os.path.join(self.out, "%d.json" % self.count)
        with open(path + ".part", "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.replace(path + ".part", path)  # readers never see half a file
        if self.show:
            try:
                line = summary(record)
            except Exception as error:  # an odd message is still received and counted
                line = "(unreadable: %s)" % error
            print("MAIL %d: %s" % (self.count, line), flush=True)

    def session(self, commands):
        with open(os.path.join(self.out, "sessions.log"), "a", encoding="utf-8") as f:
            f.write(",".join(commands) + "\n")


def summary(record):
    """One line about a received message: envelope, subject and the body's first line."""
    message = message_from_bytes(record["data"].encode("utf-8", "replace"), policy=policy.default)
    body = message.get_payload(decode=True) if not message.is_multipart() else b""
    first = (body or b"").decode("utf-8", "replace").strip().splitlines()
    return "from %s to %s: %s: %s" % (record["mail_from"], ", ".join(record["rcpt_tos"]),
                                      message.get("Subject", ""), first[0] if first else "")


class RecordingSMTP(SMTP):
    """aiosmtpd's server, noting the verbs each connection uses."""

    recorder = None

    def connection_made(self, transport):
        if not hasattr(self, "verbs"):
            self.verbs = []
        super().connection_made(transport)

    def connection_lost(self, error):
        # Also called for the plain transport under STARTTLS: note the session once.
        if not getattr(self, "noted", False):
            self.noted = True
            self.recorder.session(self.verbs)
        super().connection_lost(error)


# Note each verb as aiosmtpd dispatches it.
def _wrap(verb):
    original = getattr(SMTP, "smtp_" + verb)

    @functools.wraps(original)  # keeps aiosmtpd's syntax attributes
    async def wrapped(self, arg):
        self.verbs.append(verb)
        return await original(self, arg)

    setattr(RecordingSMTP, "smtp_" + verb, wrapped)


for _verb in ("HELO", "EHLO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "RSET", "NOOP", "QUIT"):
    _wrap(_verb)


def decoded_subject(content):
    """The Subject header as a mail reader shows it, or None."""
    try:
        subject = message_from_bytes(content, policy=policy.default).get("Subject")
        return None if subject is None else str(subject)
    except Exception:  # an odd message is still received and recorded
        return None


class Handler:
    def __init__(self, recorder, fail_first=0, refuse_rcpt=None):
        self.recorder = recorder
        self.fail_first = fail_first
        self.refuse_rcpt = (refuse_rcpt or "").lower()

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse_rcpt and address.lower() == self.refuse_rcpt:
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        accepted = self.fail_first <= 0
        if not accepted:
            self.fail_first -= 1
        self.recorder.message({
            "subject": decoded_subject(envelope.original_content),
            "mail_from": envelope.mail_from,
            "rcpt_tos": list(envelope.rcpt_tos),
            "data": envelope.original_content.decode("utf-8", "replace"),
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "auth_user": session.auth_data if session.authenticated else None,
            "commands": list(server.verbs),
            "received": time.time(),
            "accepted": accepted,
        })
        return "250 OK" if accepted else "421 4.3.2 Try again later"


def authenticator_for(credentials):
    user, _, password = credentials.partition(":")

    def authenticate(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword)
                and auth_data.login.decode() == user and auth_data.password.decode() == password):
            return AuthResult(success=True, auth_data=user)
        # handled=False: the server answers 535 itself (the client would wait otherwise).
        return AuthResult(success=False, handled=False)

    return authenticate


# What a hostile peer might say to paint an operator's terminal or forge a log line.
HOSTILE_GREETING = b"220 hostile.test \x1b[2J\x1b]0;pwned\x07 ESMTP\rforged\r\n"
HOSTILE_ANSWERS = {
    "EHLO": b"250-hostile.test\r\n250 \x1b[31mRED\x1b[0m\r\n",
    "MAIL": "553 5.1.8 \x1b[5mrefused\u202e\x07\r\n".encode("utf-8"),
}


class Scripted(asyncio.Protocol):
    """The misbehaving servers: silent, 421/554 greetings, a drop in the middle of the data."""

    def __init__(self, mode, recorder):
        self.mode = mode
        self.recorder = recorder
        self.buffer = b""
        self.in_data = False
        self.verbs = []

    def connection_made(self, transport):
        self.transport = transport
        if self.mode == "greet421":
            transport.write(b"421 4.3.2 Service not available, closing channel\r\n")
            transport.close()
        elif self.mode == "greet554":
            transport.write(b"554 5.3.2 No SMTP service here\r\n")
        elif self.mode == "drop":
            transport.write(b"220 drop.test ESMTP\r\n")
        elif self.mode == "hostile":
            transport.write(HOSTILE_GREETING)

    def connection_lost(self, error):
        self.recorder.session(self.verbs)

    def data_received(self, data):
        if self.mode in ("silent", "greet421"):
            return
        if self.in_data:
            # Part of the message came: the connection goes without an answer.
            self.transport.abort()
            return
        self.buffer += data
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            verb = line.split(b" ", 1)[0].upper().decode("ascii", "replace")
            self.verbs.append(verb)
            if verb == "QUIT":
                self.transport.write(b"221 Bye\r\n")
                self.transport.close()
                return
            if self.mode == "greet554":
                self.transport.write(b"503 5.5.1 No service\r\n")
            elif self.mode == "hostile":
                self.transport.write(HOSTILE_ANSWERS.get(verb, b"250 OK\r\n"))
            elif verb == "EHLO":
                self.transport.write(b"250-drop.test\r\n250 8BITMIME\r\n")
            elif verb == "DATA":
                self.transport.write(b"354 End data with <CR><LF>.<CR><LF>\r\n")
                self.in_data = True
                if self.buffer:
                    self.transport.abort()
                return
            else:
                self.transport.write(b"250 OK\r\n")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--out", required=True)
    parser.add_argument("--mode", default="smtp",
                        choices=["smtp", "silent", "greet421", "greet554", "drop", "hostile"])
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--auth")
    parser.add_argument("--fail-first", type=int, default=0)
    parser.add_argument("--refuse-rcpt")
    parser.add_argument("--print", action="store_true", help="a line per received message")
    args = parser.parse_args()
    # Refused handshakes and dropped sessions are what the tests ask for: no tracebacks.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")

    recorder = Recorder(args.out, args.print)
    loop = asyncio.get_running_loop()
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    if args.mode == "smtp":
        RecordingSMTP.recorder = recorder
        handler = Handler(recorder, args.fail_first, args.refuse_rcpt)
        options = dict(hostname="nbtest.local", auth_require_tls=False,
                       data_size_limit=8 * 1024 * 1024)
        if args.auth:
            options["authenticator"] = authenticator_for(args.auth)
        if context and not args.implicit_tls:
            options["tls_context"] = context

        def factory():
            return RecordingSMTP(handler, **options)

        server = await loop.create_server(factory, "127.0.0.1", args.port,
                                          ssl=context if args.implicit_tls else None)
    else:
        server = await loop.create_server(lambda: Scripted(args.mode, recorder),
                                          "127.0.0.1", args.port)

    port = server.sockets[0].getsockname()[1]
    print("READY %d" % port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
