#!/usr/bin/python3
"""A mail server for the tests: aiosmtpd on 127.0.0.1 with AUTH LOGIN for
one user, optionally STARTTLS. Each message received is taken apart with
Python's own e-mail parser into out/<n>/: raw.eml, headers.txt, body.txt,
rcpt.txt, tls.txt and one attach-<name> file per decoded attachment. The
file "ready" appears in out/ once the server listens."""

import argparse
import email
import email.policy
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--cert", default="")
    parser.add_argument("--key", default="")
    args = parser.parse_args()
    counter = {"n": 0}

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (mechanism == "LOGIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login.decode() == args.user and auth_data.password.decode() == args.password)
        # handled=False: the server itself answers (535 on a failure).
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            counter["n"] += 1
            folder = os.path.join(args.out, str(counter["n"]))
            os.makedirs(folder + ".partial")
            part = folder + ".partial"
            raw = envelope.original_content
            with open(os.path.join(part, "raw.eml"), "wb") as f:
                f.write(raw)
            with open(os.path.join(part, "rcpt.txt"), "w") as f:
                f.write("\n".join(envelope.rcpt_tos))
            with open(os.path.join(part, "tls.txt"), "w") as f:
                f.write("yes" if session.ssl is not None else "no")
            message = email.message_from_bytes(raw, policy=email.policy.compat32)
            with open(os.path.join(part, "headers.txt"), "w") as f:
                for name, value in message.items():
                    f.write(f"{name}: {value}\n")
            for piece in message.walk():
                if piece.is_multipart():
                    continue
                name = piece.get_filename()
                data = piece.get_payload(decode=True)
                target = "attach-" + name if name else "body.txt"
                with open(os.path.join(part, target), "wb") as f:
                    f.write(data)
            os.rename(part, folder)
            return "250 OK"

    settings = {"authenticator": authenticator, "auth_require_tls": False}
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        settings["tls_context"] = context
    controller = Controller(Handler(), hostname="127.0.0.1", port=args.port, **settings)
    controller.start()
    with open(os.path.join(args.out, "ready"), "w") as f:
        f.write("ready")
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
