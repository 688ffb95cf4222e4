#!/usr/bin/python3
# Stand-in for Blender in fast tests: set it as blend_app; it logs its argv to $FAKE_BLENDER_LOG (one JSON array a line).
# With "--python blender_data_extractor.py" it adds the extractor's record to ./settings.json (FAKE_BLENDER_FRAMES "1,250",
# FAKE_BLENDER_ENGINE, FAKE_BLENDER_OUTPUT; FAKE_BLENDER_EXIT=N exits N, FAKE_BLENDER_NO_RECORD=1 exits 0, both unwritten and printing a last line).
import json
import os
import sys
import tempfile

if os.name == "nt":
    import msvcrt

    def lock(fd):
        while True:
            try:
                return msvcrt.locking(fd, msvcrt.LK_LOCK, 1)
            except OSError:
                pass
else:
    import fcntl

    def lock(fd):
        fcntl.flock(fd, fcntl.LOCK_EX)


def update_settings(change):
    """Same contract as the real scripts: lock settings.json.lock, replace the file atomically."""
    fd = os.open("settings.json.lock", os.O_RDWR | os.O_CREAT, 0o666)
    try:
        lock(fd)  # released when fd is closed
        with open("settings.json", encoding="utf-8") as f:
            settings = json.load(f)
        change(settings)
        temp_fd, temp = tempfile.mkstemp(dir=".", prefix=".settings.json.", suffix=".tmp")
        with os.fdopen(temp_fd, "w", encoding="ascii") as f:
            f.write(json.dumps(settings))
        os.replace(temp, "settings.json")
    finally:
        os.close(fd)


def extractor_record(path):
    name = os.path.basename(path)
    if name.lower().endswith(".blend"):
        name = name[:-len(".blend")]
    first, last = os.environ.get("FAKE_BLENDER_FRAMES", "1,250").split(",")
    folder = os.path.join(os.path.dirname(os.path.abspath(path)), "render")
    return {
        "project_name": name,
        "frames": [int(first), int(last)],
        "render_engine": os.environ.get("FAKE_BLENDER_ENGINE", "CYCLES"),
        "output_folder": os.environ.get("FAKE_BLENDER_OUTPUT", folder),
        "blender_app": sys.argv[0],
    }


def main():
    log = os.environ.get("FAKE_BLENDER_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(sys.argv) + "\n")
    args = sys.argv[1:]
    extract = any(a == "--python" and b == "blender_data_extractor.py" for a, b in zip(args, args[1:]))
    if not extract:
        return 0
    if "FAKE_BLENDER_EXIT" in os.environ:
        print("Read blend: " + sys.argv[1])
        print("Error: fake failure of " + sys.argv[1], file=sys.stderr)
        return int(os.environ["FAKE_BLENDER_EXIT"])
    if os.environ.get("FAKE_BLENDER_NO_RECORD") == "1":
        print("Traceback: fake extractor left no record", file=sys.stderr)
        return 0
    path = sys.argv[1]
    record = extractor_record(path)
    update_settings(lambda settings: settings.setdefault("que", {}).__setitem__(path, record))
    return 0


sys.exit(main())
