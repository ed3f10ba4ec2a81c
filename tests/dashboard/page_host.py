"""The reference host on a free loopback port, for the page tests: python page_host.py URL

Prints the port on its first line, then serves until it is terminated.
"""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "host"))

from werkzeug.serving import make_server  # noqa: E402

from refhost.app import create_app  # noqa: E402


def main() -> None:
    server = make_server("127.0.0.1", 0, create_app(url=sys.argv[1]), threaded=True)
    print(server.server_port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
