"""The reference host stands in for the host application's own packages."""
import pathlib
import sys

HOST = pathlib.Path(__file__).resolve().parents[1] / "host"
if str(HOST) not in sys.path:
    sys.path.insert(0, str(HOST))
