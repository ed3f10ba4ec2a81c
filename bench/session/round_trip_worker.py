"""Worker of run.py: one send("echo hi\\n", "hi") round trip per line read, on the build that
PYTHONPATH finds; answers the seconds it took."""
import json
import os
import sys
import time

from orlith.session import bash

s = bash.Bash("bench-baseline")
for _ in range(5):
    s.send("echo hi\n", "hi")
print(os.path.dirname(bash.__file__), flush=True)
for _ in sys.stdin:
    start = time.perf_counter()
    s.send("echo hi\n", "hi")
    print(json.dumps(time.perf_counter() - start), flush=True)
s.close()
