"""The ClickHouse cluster of the tests and benchmarks: two shards on loopback ports of their own.

    python host/refhost/cluster.py start          install the server when missing, start both shards, wait
    python host/refhost/cluster.py status         which shards answer
    python host/refhost/cluster.py stop [N]       stop both shards, or shard N
    python host/refhost/cluster.py start N        start shard N alone

Each shard is a `clickhouse-server` process (Debian's package, version 18.16) with its own config file
and data folder under var/clickhouse/shardN/ of the project (git ignores var/). Both configs name both
shards as the cluster "orlith", so a Distributed table on either reaches the other. The ports are not
ClickHouse's own 9000 and 8123, which a host on this machine may use. Starting a shard that answers
already does nothing, so the services script can run it as often as it likes.

Only the standard library is used here: the services script runs it before any virtual environment
exists, and the tests import it to stop and start a shard.
"""
from __future__ import annotations

import os
import shutil
import signal
import subprocess
import sys
import time
import urllib.request
from dataclasses import dataclass
from pathlib import Path
from typing import Iterable, Optional
from xml.sax.saxutils import escape

ROOT = Path(__file__).resolve().parents[2] / "var" / "clickhouse"
SERVER = "/usr/sbin/clickhouse-server"
CLUSTER = "orlith"
HOST = "127.0.0.1"


@dataclass(frozen=True)
class Shard:
    number: int
    tcp_port: int    # native protocol: clickhouse-driver, and the shards among themselves
    http_port: int   # /ping, for the readiness checks here

    @property
    def folder(self) -> Path:
        return ROOT / f"shard{self.number}"

    @property
    def config(self) -> Path:
        return self.folder / "config.xml"

    @property
    def pid_file(self) -> Path:
        return self.folder / "server.pid"

    @property
    def url(self) -> str:
        return f"clickhouse+native://default@{HOST}:{self.tcp_port}"


SHARDS = (Shard(1, 19301, 19311), Shard(2, 19302, 19312))


def shard(number: int) -> Shard:
    for s in SHARDS:
        if s.number == number:
            return s
    raise ValueError(f"no shard {number}; shards are {', '.join(str(s.number) for s in SHARDS)}")


# ------------------------------------------------------------------ config

# Queries may use this much memory each; the caches stay small, since tests and benchmarks share a
# machine with other servers (ClickHouse's defaults reserve 5 GB of marks and 8 GB of blocks).
MAX_QUERY_MEMORY = 8_000_000_000
CACHE_BYTES = 256 * 1024 * 1024


def remote_servers(shards: Iterable[Shard] = SHARDS) -> str:
    parts = "".join(f"<shard><replica><host>{HOST}</host><port>{s.tcp_port}</port></replica></shard>"
                    for s in shards)
    return f"<remote_servers><{CLUSTER}>{parts}</{CLUSTER}></remote_servers>"


def config_xml(s: Shard) -> str:
    f = lambda p: escape(str(s.folder / p))  # noqa: E731
    return f"""<?xml version="1.0"?>
<yandex>
  <logger><level>warning</level><log>{f('log/server.log')}</log><errorlog>{f('log/error.log')}</errorlog>
    <size>10M</size><count>2</count></logger>
  <listen_host>{HOST}</listen_host>
  <tcp_port>{s.tcp_port}</tcp_port>
  <http_port>{s.http_port}</http_port>
  <path>{f('data')}/</path>
  <tmp_path>{f('tmp')}/</tmp_path>
  <user_files_path>{f('user_files')}/</user_files_path>
  <format_schema_path>{f('format_schemas')}/</format_schema_path>
  <users_config>users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <timezone>UTC</timezone>
  <mark_cache_size>{CACHE_BYTES}</mark_cache_size>
  <uncompressed_cache_size>{CACHE_BYTES}</uncompressed_cache_size>
  <max_concurrent_queries>200</max_concurrent_queries>
  {remote_servers()}
</yandex>
"""


# The default user, without password, from loopback only: the servers listen on nothing else. A row
# written to a Distributed table waits in a file on the server the host wrote to; its sender gathers the
# waiting files into one insert per shard (batch_inserts), so rows written one at a time reach the
# shards as blocks.
USERS_XML = f"""<?xml version="1.0"?>
<yandex>
  <profiles><default><max_memory_usage>{MAX_QUERY_MEMORY}</max_memory_usage>
    <distributed_directory_monitor_batch_inserts>1</distributed_directory_monitor_batch_inserts>
  </default></profiles>
  <users><default><password></password><networks><ip>127.0.0.1</ip><ip>::1</ip></networks>
    <profile>default</profile><quota>default</quota></default></users>
  <quotas><default><interval><duration>3600</duration><queries>0</queries><errors>0</errors>
    <result_rows>0</result_rows><read_rows>0</read_rows><execution_time>0</execution_time></interval></default></quotas>
</yandex>
"""


def write_config(s: Shard) -> bool:
    """Write the shard's config files; True when they changed."""
    for sub in ("log", "data", "tmp", "user_files", "format_schemas"):
        (s.folder / sub).mkdir(parents=True, exist_ok=True)
    changed = False
    for path, content in ((s.config, config_xml(s)), (s.folder / "users.xml", USERS_XML)):
        if not path.exists() or path.read_text() != content:
            path.write_text(content)
            changed = True
    return changed


# ----------------------------------------------------------------- servers


def answers(s: Shard, timeout: float = 1.0) -> bool:
    try:
        with urllib.request.urlopen(f"http://{HOST}:{s.http_port}/ping", timeout=timeout) as r:
            return r.status == 200
    except OSError:
        return False


def pid_of(s: Shard) -> Optional[int]:
    """The shard's server process, when the pid file names a live clickhouse-server of this config."""
    try:
        pid = int(s.pid_file.read_text().strip())
        cmdline = Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")
    except (OSError, ValueError):
        return None
    # A pid left from an earlier boot may now belong to another program: never signal that one.
    if any(a.endswith(b"clickhouse-server") for a in cmdline) and \
            f"--config-file={s.config}".encode() in cmdline:
        return pid
    return None


def install() -> None:
    """Debian's clickhouse-server, when it is missing (as root: the CI machine and the developers')."""
    if os.path.exists(SERVER):
        return
    if os.geteuid() != 0:
        raise SystemExit("install clickhouse-server (apt-get) first: the ClickHouse tests need it")
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    for attempt in range(30):  # another apt-get may hold the dpkg lock for a while
        update = subprocess.run(["apt-get", "update", "-qq"], env=env)
        if update.returncode == 0 and subprocess.run(
                ["apt-get", "install", "-y", "-qq", "clickhouse-server", "clickhouse-client"],
                env=env, stdout=subprocess.DEVNULL).returncode == 0:
            break
        time.sleep(10)
    if not os.path.exists(SERVER):
        raise SystemExit("apt-get could not install clickhouse-server")


def start_shard(s: Shard) -> None:
    """Start the shard's server unless it answers already on the config of this file (a server on an
    older one is restarted); does not wait (see wait)."""
    changed = write_config(s)
    if pid_of(s) is not None and changed:
        stop_shard(s)
    if answers(s) or pid_of(s) is not None:
        return
    # Debian's package starts no server of its own; --daemon detaches it from this process.
    subprocess.run([SERVER, f"--config-file={s.config}", f"--pid-file={s.pid_file}", "--daemon"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait(shards: Iterable[Shard] = SHARDS, timeout: float = 60.0) -> bool:
    """True when every shard answers within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    pending = list(shards)
    while pending:
        pending = [s for s in pending if not answers(s)]
        if not pending:
            break
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def start(shards: Iterable[Shard] = SHARDS, timeout: float = 60.0) -> bool:
    shards = list(shards)
    for s in shards:
        start_shard(s)
    return wait(shards, timeout)


def stop_shard(s: Shard, kill: bool = False, timeout: float = 60.0) -> None:
    """Stop the shard's server and wait until it is gone. kill: at once, as a crash would."""
    pid = pid_of(s)
    if pid is None:
        return
    os.kill(pid, signal.SIGKILL if kill else signal.SIGTERM)
    deadline = time.monotonic() + timeout
    while pid_of(s) == pid:
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            deadline = time.monotonic() + timeout
        time.sleep(0.05)
    # A killed server leaves its port to the kernel only when its last thread is gone.
    while answers(s, timeout=0.2):
        time.sleep(0.05)


def stop(shards: Iterable[Shard] = SHARDS, kill: bool = False) -> None:
    for s in shards:
        stop_shard(s, kill)


def remove() -> None:
    """Stop both shards and delete their folders (every table on them)."""
    stop()
    shutil.rmtree(ROOT, ignore_errors=True)


def main(argv: list[str]) -> int:
    cmd, rest = (argv[0] if argv else "status"), argv[1:]
    chosen = [shard(int(n)) for n in rest] or list(SHARDS)
    if cmd == "start":
        install()
        if not start(chosen):
            print("ClickHouse shards did not answer: see var/clickhouse/shard*/log/", file=sys.stderr)
            return 1
    elif cmd == "stop":
        stop(chosen)
    elif cmd == "kill":
        stop(chosen, kill=True)
    elif cmd == "status":
        down = 0
        for s in chosen:
            up = answers(s)
            down += not up
            print(f"shard {s.number}: {'answers' if up else 'down'} on {HOST}:{s.tcp_port} ({s.folder})")
        return 1 if down else 0
    elif cmd == "remove":
        remove()
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
