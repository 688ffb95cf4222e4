#!/usr/bin/python3
# Stand-in for Blender in fast tests: set it as blend_app; it logs its argv to $FAKE_BLENDER_LOG (one JSON array a line).
# With "--python blender_data_extractor.py" it adds the extractor's record to ./settings.json (FAKE_BLENDER_FRAMES "1,250",
# FAKE_BLENDER_ENGINE, FAKE_BLENDER_OUTPUT, FAKE_BLENDER_RECORD_EXTRA a JSON object of further keys; FAKE_BLENDER_EXIT=N exits N, FAKE_BLENDER_NO_RECORD=1 exits 0, both unwritten and printing a last line;
# FAKE_BLENDER_FAIL_ON=<project> fails that project alone with status 3 (its exit status; with further projects after
# "--", each marked "render-manager: read <n> <status>" as the extractor marks them, the others are read); FAKE_BLENDER_EXTRACT_SECONDS waits before reading,
# FAKE_BLENDER_SLOW_ON=<project> waits FAKE_BLENDER_SLOW_SECONDS instead for that project, FAKE_BLENDER_READ_CRASH_ON
# =<project> aborts on it; FAKE_BLENDER_SPANS=<file> gets
# a JSON line ["start", project, time] as a reading starts and ["end", project, time] as it ends by itself).
# With "--python render_functions.py" it exits 1 like Blender when the project file is missing; otherwise it only logs,
# unless FAKE_BLENDER_RENDER=1: then it plays the render script (holds render.lock, works through Que_list while the flag
# is up for its run, lowers it at the end), taking FAKE_BLENDER_SECONDS per project and aborting on FAKE_BLENDER_CRASH_ON
# (only its first FAKE_BLENDER_FAULTS Blenders on that project when set, counted in ./fake_blender_faults), or hanging
# there silently with FAKE_BLENDER_HANG=1; with FAKE_BLENDER_RESTART=1 it asks for a fresh Blender after each project.
# FAKE_BLENDER_PROGRESS=N spreads N progress updates (frame, percentage) over each project's FAKE_BLENDER_SECONDS, each
# with a new preview picture copied from FAKE_BLENDER_PREVIEW when set, and counts them in ./fake_blender_progress.
import json
import os
import sys
import tempfile
import time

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


def update(name, change):
    """Same contract as the real scripts: lock <name>.lock, replace the file atomically."""
    fd = os.open(name + ".lock", os.O_RDWR | os.O_CREAT, 0o666)
    try:
        lock(fd)  # released when fd is closed
        with open(name, encoding="utf-8") as f:
            data = json.load(f)
        result = change(data)
        temp_fd, temp = tempfile.mkstemp(dir=".", prefix="." + name + ".", suffix=".tmp")
        with os.fdopen(temp_fd, "w", encoding="ascii") as f:
            f.write(json.dumps(data))
        os.replace(temp, name)
        return result
    finally:
        os.close(fd)


def update_settings(change):
    return update("settings.json", change)


def render():
    """The render script's contract, without rendering anything."""
    lock(os.open("render.lock", os.O_RDWR | os.O_CREAT, 0o666))  # held until exit
    run = update("app_state.json", lambda state: state.get("render_run"))
    update("app_state.json", lambda state: state.update(blender_pid=os.getpid()))

    def going():
        return update("app_state.json", lambda s: s.get("render_state") is True and s.get("render_run") == run)

    while going():
        queued = update_settings(lambda settings: list(settings.get("Que_list") or {}))
        if not queued:
            update("app_state.json", lambda s: s.update(render_state=False) if s.get("render_run") == run else None)
            return 0
        path = queued[0]
        update("app_state.json", lambda s: s.update(rendering=path, frame=1, percentage=0))
        print("rendering " + path, flush=True)
        progress(path)
        if path == os.environ.get("FAKE_BLENDER_CRASH_ON") and fault_left():
            if os.environ.get("FAKE_BLENDER_HANG") == "1":
                while True:
                    time.sleep(1)
            print("fake_blender: crashing on " + path, flush=True)
            os.abort()
        if not going():
            return 0

        def settle(settings):
            settings["Que_list"].pop(path, None)
            settings.setdefault("finished", []).append(path)
        update_settings(settle)
        update("app_state.json", lambda s: s.update(percentage=100))
        # The record of attempts goes with its project.
        update("app_state.json", lambda s: s.pop("attempt", None) if (s.get("attempt") or {}).get("project") == path else None)
        left = update_settings(lambda settings: len(settings.get("Que_list") or {}))
        if left and os.environ.get("FAKE_BLENDER_RESTART") == "1":
            update("app_state.json", lambda s: s.update(restart_blender=True))
            return 0
    return 0


def progress(path):
    """A project's render time, spent in progress updates when asked for."""
    seconds = float(os.environ.get("FAKE_BLENDER_SECONDS", "0"))
    updates = int(os.environ.get("FAKE_BLENDER_PROGRESS", "0"))
    if updates <= 0:
        time.sleep(seconds)
        return
    preview = os.environ.get("FAKE_BLENDER_PREVIEW")
    for k in range(1, updates + 1):
        time.sleep(seconds / updates)
        change = {"frame": k, "percentage": 100.0 * k / (updates + 1)}
        if preview:
            # A new file each frame as Blender writes them, two names in turn.
            frame = os.path.abspath("fake_frame_%d.png" % (k % 2))
            with open(preview, "rb") as src, open(frame + ".tmp", "wb") as dst:
                dst.write(src.read())
            os.replace(frame + ".tmp", frame)
            change["preview_frame"] = frame
        update("app_state.json", lambda s: s.update(change) if s.get("rendering") == path else None)
        with open("fake_blender_progress", "a", encoding="ascii") as f:
            f.write(".")


def fault_left():
    """Counts this Blender's fault; False once FAKE_BLENDER_FAULTS have happened."""
    if "FAKE_BLENDER_FAULTS" not in os.environ:
        return True
    try:
        with open("fake_blender_faults", encoding="ascii") as f:
            done = int(f.read())
    except FileNotFoundError:
        done = 0
    with open("fake_blender_faults", "w", encoding="ascii") as f:
        f.write(str(done + 1))
    return done < int(os.environ["FAKE_BLENDER_FAULTS"])


def extractor_record(path):
    name = os.path.basename(path)
    if name.lower().endswith(".blend"):
        name = name[:-len(".blend")]
    first, last = os.environ.get("FAKE_BLENDER_FRAMES", "1,250").split(",")
    folder = os.path.join(os.path.dirname(os.path.abspath(path)), "render")
    record = {
        "project_name": name,
        "frames": [int(first), int(last)],
        "render_engine": os.environ.get("FAKE_BLENDER_ENGINE", "CYCLES"),
        "output_folder": os.environ.get("FAKE_BLENDER_OUTPUT", folder),
        "blender_app": sys.argv[0],
    }
    record.update(json.loads(os.environ.get("FAKE_BLENDER_RECORD_EXTRA", "{}")))
    return record


def span(event, path):
    spans = os.environ.get("FAKE_BLENDER_SPANS")
    if spans:
        with open(spans, "a", encoding="utf-8") as f:
            f.write(json.dumps([event, path, time.time()]) + "\n")


def main():
    log = os.environ.get("FAKE_BLENDER_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps(sys.argv) + "\n")
    args = sys.argv[1:]
    script = next((b for a, b in zip(args, args[1:]) if a == "--python"), None)
    if script == "render_functions.py":
        if not os.path.isfile(sys.argv[1]):
            print("Error: Cannot read file '%s': No such file or directory" % sys.argv[1], flush=True)
            return 1
        return render() if os.environ.get("FAKE_BLENDER_RENDER") == "1" else 0
    if script != "blender_data_extractor.py":
        return 0
    # Further projects after "--" are read in turn, each marked as the
    # extractor marks it; a failure of one leaves the others to be read.
    paths = [sys.argv[1]] + (sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else [])
    failed = 0
    for n, path in enumerate(paths):
        status = extract(path)
        if status is None:
            return 0
        if "FAKE_BLENDER_EXIT" in os.environ:
            return status
        print("render-manager: read %d %d" % (n, status), flush=True)
        failed = failed or status
    return failed


def extract(path):
    """Reads one project as the extractor would: its status, or None where the
    fake ends Blender without a word (FAKE_BLENDER_NO_RECORD)."""
    span("start", path)
    slow = path == os.environ.get("FAKE_BLENDER_SLOW_ON")
    time.sleep(float(os.environ.get("FAKE_BLENDER_SLOW_SECONDS" if slow else "FAKE_BLENDER_EXTRACT_SECONDS", "0")))
    if path == os.environ.get("FAKE_BLENDER_READ_CRASH_ON"):
        print("Read blend: " + path, flush=True)
        os.abort()
    if "FAKE_BLENDER_EXIT" in os.environ or path == os.environ.get("FAKE_BLENDER_FAIL_ON"):
        print("Read blend: " + path, flush=True)
        print("Error: fake failure of " + path, file=sys.stderr, flush=True)
        span("end", path)
        return int(os.environ.get("FAKE_BLENDER_EXIT", "3"))
    if os.environ.get("FAKE_BLENDER_NO_RECORD") == "1":
        print("Traceback: fake extractor left no record", file=sys.stderr, flush=True)
        return None
    record = extractor_record(path)
    update_settings(lambda settings: settings.setdefault("que", {}).__setitem__(path, record))
    span("end", path)
    return 0


sys.exit(main())
