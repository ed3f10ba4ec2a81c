"""Interactive bash sessions in a pseudo-terminal."""

import _thread
import threading
from typing import Any, Optional, Pattern, Protocol, Union, overload

from ptyprocess import PtyProcessUnicode

class _Logger(Protocol):
    def info(self, msg: Any, /) -> object: ...

class PtyProcessUnicode2(PtyProcessUnicode):
    encoding: str
    codec_errors: str
    decoder: Any
    def __init__(
        self,
        pid: int,
        fd: int,
        encoding: str = "utf-8",
        codec_errors: str = "replace",
    ) -> None: ...

class RunResult:
    """What `Bash.run` answers, in the manner of subprocess.CompletedProcess."""

    command: str
    returncode: int
    output: str
    def __init__(self, command: str, returncode: int, output: str) -> None: ...

class Bash:
    """An interactive bash in a pseudo-terminal, open from construction until `close`.

    A reader thread collects everything the shell prints into the output buffer; `write` (and so every
    `send`) empties the buffer first, so `buf` holds the output of the last command. Use it as a context
    manager to close it whatever happens in the block.
    """

    pty: Optional[PtyProcessUnicode2]
    output: bool
    logger: Optional[_Logger]
    lock: _thread.LockType
    thread: Optional[threading.Thread]
    _stop_event: threading.Event
    _name: str
    _cmd: str
    _foundphrase: str
    _status: str
    def __init__(self, name: str, output: bool = False) -> None:
        """Opens the session: the process moves to the home directory, bash starts there in a terminal
        window 8192 columns wide, and the first half second of output (start-up text, first prompt) is
        dropped. `name` also names the reader thread; with `output` true everything received and every
        write marker is printed to standard output, each line after a HH:MM:SS.mmm| time prefix.
        A bash that cannot be started leaves the session closed; the error goes to `logging`."""
    def __enter__(self) -> "Bash": ...
    def __exit__(self, exc_type: Any, exc_value: Any, traceback: Any) -> bool:
        """Closes the session; an exception raised in the block goes on (returns False)."""
    @property
    def name(self) -> str: ...
    @property
    def phrase(self) -> str:
        """The phrase the last successful single-phrase or any-of `send` found."""
    @property
    def status(self) -> str:
        """"open" or "close"."""
    @property
    def buf(self) -> str:
        """Output since the last write, without its first len(last sent command) characters (the echo)."""
    @property
    def alive(self) -> bool:
        """Whether the shell still runs (False once it has exited or was killed, and after `close`)."""
    @property
    def exit_status(self) -> Optional[int]:
        """How the shell ended: its exit status, or minus the signal that ended it (as in
        subprocess); None while it runs. After `close`, how close ended it (usually -1, SIGHUP)."""
    @property
    def _buf_parts(self) -> list[str]: ...
    @property
    def _buf_cache(self) -> str: ...
    @property
    def _buf_dirty(self) -> bool: ...
    def _get_buf(self) -> str: ...
    def _reset_buf(self) -> None: ...
    def read_thread(self) -> None: ...
    def read(self) -> str:
        """Whatever the terminal holds now (up to about 1 MiB), without waiting; "" when nothing or closed."""
    def write(self, cmd: str = "", visible: bool = True) -> None:
        """Empties the buffer and writes `cmd` exactly as given: no line end is added, so end a command
        with "\\n" to run it. Raises Exception("Session is not open yet, could not send before open it")
        on a closed session and Exception("Trying to send <cmd>, but meet errors.") when the terminal
        write fails. `visible` is accepted and has no effect."""
    @overload
    def send(self, cmd: str, expect: tuple[str, ...], timeout: float = 10) -> bool:
        """Writes `cmd` as given (add the "\\n" yourself) and waits, polling `buf` every 10 ms, until the
        expected text shows up as a plain substring.

        - empty `expect` ("", [], (), None): returns True at once, without waiting;
        - a text: returns that text once seen;
        - a list of texts: returns the first of them, in list order, that is present (also in `phrase`);
        - a tuple of texts: returns True once every one of them was seen.

        A `timeout` that is missing, zero or negative means 10 seconds. When it runs out, raises
        Exception("Did not received '<expect>' within [<timeout>]s, buf tails [<last 30 characters>]"),
        where <expect> is the phrases not seen (as a list) for a tuple. The command keeps running:
        `interrupt` stops it.

        On a shell that has ended it raises at once Exception("The shell has ended with <how>, could
        not send <cmd>"), <how> being "exit status N" or "signal N (SIGNAME)". A wait ends early when
        the shell ends, with Exception("Did not received '<expect>': the shell has ended with <how>,
        buf tails [...]") unless its last output holds the phrase, or when another thread closes the
        session, with Exception("Did not received '<expect>': the session was closed, buf tails [...]")."""
    @overload
    def send(self, cmd: str, expect: list[str], timeout: float = 10) -> Union[str, bool]: ...
    @overload
    def send(self, cmd: str, expect: Optional[str], timeout: float = 10) -> Union[str, bool]: ...
    def run(self, command: str, timeout: float = 10, input: Optional[str] = None) -> RunResult:
        """Runs `command` in the shell (no "\n" needed; several lines are fine) and waits for it.

        Returns RunResult(command, returncode, output): its exit status, and what it printed on the
        terminal (standard output and error together) without the echo, the prompts or the terminal's
        control sequences, with "\n" line ends. The command runs in this shell, so `cd`, variables and
        `set` stay for later commands; it keeps the terminal as its input. `input` is typed to it once it
        runs, unechoed (text and line ends only, up to 3072 bytes; a line end is added); what it does not
        read is dropped when it ends.

        Nothing is typed while an earlier command still holds the terminal: after `timeout` seconds
        (missing, zero or negative: 10) of that it raises Exception("Did not start '<command>' within
        [<timeout>]s: ..."); so does `input`, or a command over 2048 bytes, in a shell without line
        editing. A command that does not end in time is interrupted (as `interrupt`) and
        Exception("Did not finish '<command>' within [<timeout>]s: ...") says whether the shell takes
        commands again. A command that ends the shell (exit, a failure under set -e) answers the shell's
        status; a shell that has ended raises Exception("The shell has ended with <how>, could not run
        <command>"), and a close on another thread Exception("Did not finish '<command>': the session was
        closed"). On a closed session it raises like `write`."""
    def capture(self, start_string: Union[str, Pattern[str]], end_string: Union[str, Pattern[str]] = "\\n") -> str:
        """The text of `buf` between the first match of the regular expression `start_string` and the
        next match of `end_string` (default: the next line feed), stripped of surrounding white space
        and of NUL characters. Does not wait. Raises Exception("Not found star_string [<start>]") or
        Exception("Not found end_string [<end>]")."""
    def interrupt(self, timeout: float = 5) -> bool:
        """Sends the terminal's interrupt character (Ctrl-C) and waits up to `timeout` seconds (missing,
        zero or negative: 5) until the shell runs commands again: once the shell holds the terminal
        again it writes a short probe command and waits for its output. Returns whether the shell came
        back; an idle shell comes back at once. Empties the buffer when it did. Nothing is typed while
        the program holds the terminal, and a probe the shell did not read is dropped, so an ignored
        interrupt leaves no text that could run or print later. False at once when the shell has ended
        or the session is closed meanwhile. Raises like `write` on a closed session."""
    def logging(self, msg: object) -> None:
        """Passes `msg` to the logger's `info` (when set), then prints its text form without a line end
        (when `output` is true)."""
    def set_logger(self, logger: Optional[_Logger]) -> None:
        """Any object with an `info` method receives every received chunk (a time prefix at each line
        start), every write marker (a time prefix alone, just before the command's echo) and errors."""
    def open(self) -> None:
        """Starts bash and the reader thread again after `close`; does nothing when open."""
    def close(self) -> None:
        """Ends every process of the shell's terminal session (the shell, its jobs, and what its commands
        left there: background jobs, nohup, disown, programs that ignore signals) with SIGHUP, SIGTERM,
        then SIGKILL, each after a grace of 0.2 s; ends the child, stops the reader thread (waits up to
        0.5 s) and empties the buffer. A process that made a session of its own (setsid) is not touched.
        Every descriptor and process of the session is released. Does nothing when closed."""
