"""Reading and changing the working files that Blender shares with the render manager.

settings.json and app_state.json are written by the render manager and by the
scripts that run inside Blender, often at the same moment. Two rules keep both
sides whole:
- every read-modify-write holds an exclusive lock on the lock file beside the
  JSON file (settings.json.lock, app_state.json.lock), never on the JSON file
  itself, so that no side overwrites an update the other side just made;
- every write goes to a temporary file in the same folder that then replaces
  the JSON file, so that no reader ever sees a half-written file.
The text is json.dumps with its default options and no line break at the end,
the one form that the render manager writes too.
"""

import contextlib
import json
import os
import tempfile
import time

SETTINGS = "settings.json"
APP_STATE = "app_state.json"
RETRY_SECONDS = 5

if os.name == "nt":
    import msvcrt

    def _lock(fd):
        while True:
            try:
                msvcrt.locking(fd, msvcrt.LK_LOCK, 1)
                return
            except OSError:
                pass  # LK_LOCK gives up after ten seconds; keep waiting

    def _unlock(fd):
        os.lseek(fd, 0, os.SEEK_SET)
        msvcrt.locking(fd, msvcrt.LK_UNLCK, 1)
else:
    import fcntl

    def _lock(fd):
        fcntl.flock(fd, fcntl.LOCK_EX)

    def _unlock(fd):
        fcntl.flock(fd, fcntl.LOCK_UN)


@contextlib.contextmanager
def locked(path):
    """Holds the exclusive lock that guards the JSON file at path."""
    fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT, 0o666)
    try:
        _lock(fd)
        try:
            yield
        finally:
            _unlock(fd)
    finally:
        os.close(fd)


def _read(path):
    with open(path, encoding="utf-8") as f:
        try:
            return json.load(f)
        except RecursionError:
            # Nesting deeper than Python's own limit is a damaged file like
            # any other text that is no JSON, not a crash of the script.
            raise ValueError(path + " is nested too deeply") from None


def _retrying(action):
    """Runs action, trying again for a few seconds while the file cannot be read
    or written for a moment (a writer holding it, Windows refusing a replace while
    another process has the file open). A missing file is no such moment."""
    delay, waited = 0.01, 0.0
    while True:
        try:
            return action()
        except FileNotFoundError:
            raise
        except (OSError, ValueError):
            if waited >= RETRY_SECONDS:
                raise
            time.sleep(delay)
            waited += delay
            delay = min(delay * 2, 0.25)


def read_json(path):
    """The parsed content of path; FileNotFoundError when it is missing. Reading under
    the lock keeps the file closed while the other side replaces it, which Windows
    would refuse."""
    def read():
        with locked(path):
            return _read(path)
    return _retrying(read)


def replace(source, target):
    """os.replace, tried again while Windows refuses it because a reader has the
    target open."""
    _retrying(lambda: os.replace(source, target))


def write_json(path, data):
    """Replaces path at once by data as JSON text. Call it under locked(path)."""
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".", suffix=".tmp")
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="") as f:
            f.write(json.dumps(data))
        replace(temp, path)
    except BaseException:
        with contextlib.suppress(OSError):
            os.remove(temp)
        raise


def hold_lock(path):
    """Takes the exclusive lock on path (waiting for it) and keeps it until the
    process ends."""
    fd = os.open(path, os.O_RDWR | os.O_CREAT, 0o666)
    _lock(fd)
    return fd


def update_json(path, change, missing=None):
    """Reads the object in path, lets change(obj) alter it in place and writes it back,
    all under the file's lock. Keys that change leaves alone keep their values and
    places. A missing file starts as a copy of missing, or raises when missing is None.
    Returns what change returned."""
    def cycle():
        with locked(path):
            try:
                data = _read(path)
            except FileNotFoundError:
                if missing is None:
                    raise
                data = dict(missing)
            if not isinstance(data, dict):
                raise ValueError(path + " does not hold a JSON object")
            result = change(data)
            write_json(path, data)
            return result
    return _retrying(cycle)
