"""Renders the render manager's render list.

Started by the render manager on the first project of the render list, with
settings.json and app_state.json in the working directory:
    <blender> <project> -b --python render_functions.py -a
    <blender> <project> -b --python render_functions.py --render-frame 1,3
The script renders every project of settings.json's "Que_list" itself, in order
and starting with the project on the command line, and then quits Blender, so
the trailing -a or --render-frame never runs. Every frame is rendered the way
Blender's own -a or --render-frame would render it: the same file names, movie
files for movie formats, both views of a stereo scene, existing frames kept
where the scene does not overwrite them.

Progress for the render manager's status check:
- app_state.json: "rendering" (the project path as the render list keys it),
  "frame", "percentage" (0 to 100 for that project) and "preview_frame" (a PNG or
  JPEG of the last frame: the frame itself, or a copy in render_preview.png
  where the output format cannot be shown), after every frame;
- settings.json: a finished project moves from "Que_list" to "finished", and
  "render_devices" (path -> "CPU", "GPU: <devices> (<backend>)" or
  "CPU (rendered on CPU: no usable GPU)") says what rendered it; a project that
  cannot be rendered moves from "Que_list" to "failed" (path -> reason).
A project renders as its file was saved, except where its queue entry in
settings.json's "que" holds "overrides" (scene, camera, view layer, output,
file format, resolution percentage, samples, device, GPU fallback): those are
applied to the loaded file in memory, and the .blend is never written. A
project that asks for the GPU gets the best compute backend this Blender has,
or fails at once, unless it allows falling back to the CPU. render_settings.py,
beside this script, does both, as it does for the render farm's tasks.
Unattended renders (settings.json's "unattended" key, read with the render
manager's defaults): a project whose attempt fails (a frame Blender cannot
render or write, a frame missing or empty when the project ends) is tried
again, up to "retries" more times, each attempt starting at the first frame
not yet written; only then is it failed, with every attempt's reason. The
render manager counts a Blender that dies or stalls as a failed attempt too,
in the same record: app_state.json's "attempt" (the project, the attempt's
number, how many there may be, the reasons so far and how many frames of the
list are done, in order). With "frames_per_blender" above 0 the script ends
Blender after that many frames and asks for a new one ("restart_blender" in
app_state.json), which the render manager starts on the same list.
A render belongs to the run named by "render_run" in app_state.json when it
starts. Before every frame it reads the flag: when "render_state" is down or a
newer run has taken over (Stop, then Render), it quits at once without
touching anything more. When the list is done it lowers the flag, but only for
its own run. The script holds render.lock for Blender's whole life, so two
renders never run at once and the render manager can see that one runs.
"""

import contextlib
import errno
import os
import sys
import tempfile
import time
import traceback

try:
    sys.path.insert(0, os.path.dirname(os.path.abspath(globals().get("__file__", ""))))
    import bpy
    import working_files
    from working_files import APP_STATE, SETTINGS
    from render_settings import (ProjectFailed, ProjectRefused, apply_overrides, choose_device,
                                 project_overrides)
except BaseException:
    # Without this exit Blender would go on to the trailing -a and render the
    # first project unwatched.
    traceback.print_exc()
    sys.stderr.flush()
    sys.exit(1)

RENDER_LOCK = "render.lock"
STARTING_PICTURE = os.path.join("img", "icons", "render_starting.gif")
PREVIEW = "render_preview.png"
PREVIEW_TEMP = "render_preview.tmp.png"
SHOWN_FORMATS = ("PNG", "JPEG")
# The last frame Blender can render; it clamps a higher one to this.
MAXFRAME = 1048574
PROBE_SIZE = 65536


def unattended(settings):
    """The "unattended" values this script uses, each missing or not understood
    one its default, exactly as the render manager reads them."""
    values = {"retries": 2, "frames_per_blender": 0}
    given = settings.get("unattended") if isinstance(settings, dict) else None
    if isinstance(given, dict):
        for key in values:
            value = given.get(key)
            if isinstance(value, int) and not isinstance(value, bool) and 0 <= value <= 1000000000:
                values[key] = value
    return values


def final_reason(reasons):
    """A failed project's reason: each attempt's own, numbered where there were several."""
    if len(reasons) == 1:
        return reasons[0]
    return "\n".join("attempt %d of %d: %s" % (n, len(reasons), why) for n, why in enumerate(reasons, start=1))


def reason(error):
    """Blender's error texts start with "Error: " and end with a line break."""
    text = str(error).strip()
    text = text[len("Error: "):] if text.startswith("Error: ") else text
    return text or type(error).__name__


def log_problem(what):
    print("render_functions: " + what, file=sys.stderr)
    sys.stderr.flush()


class Run:
    """The render run this Blender belongs to."""

    def __init__(self):
        self.id = working_files.read_json(APP_STATE).get("render_run")

    def going(self):
        """Is the flag still up for this run? A file that cannot be read for a
        while is no order to stop."""
        try:
            state = working_files.read_json(APP_STATE)
        except (OSError, ValueError) as error:
            log_problem("cannot read %s, going on: %s" % (APP_STATE, error))
            return True
        return isinstance(state, dict) and state.get("render_state") is True \
            and state.get("render_run") == self.id

    def end(self):
        def change(state):
            if state.get("render_run") == self.id:
                state["render_state"] = False
                state.pop("blender_pid", None)
        working_files.update_json(APP_STATE, change, missing={})


def write_progress(path, frame, percentage, preview=None, frames_done=None):
    def change(state):
        record = state.get("attempt")
        if frames_done is not None and isinstance(record, dict) and record.get("project") == path:
            record["frames_done"] = frames_done
        state["rendering"] = path
        state["frame"] = frame
        state["percentage"] = int(percentage) if float(percentage).is_integer() else percentage
        if preview is not None:
            state["preview_frame"] = preview
        else:
            # The status check shows preview_frame whenever rendering is set.
            state.setdefault("preview_frame", STARTING_PICTURE)

    # Progress is bookkeeping: a file that stays locked never fails a render.
    try:
        working_files.update_json(APP_STATE, change, missing={})
    except (OSError, ValueError) as error:
        log_problem("progress not written: %s" % error)


def settle(path, failure=None, device=None):
    """Takes the project off the render list, as finished (on device, when known)
    or as failed with a reason."""
    def change(settings):
        queued = settings.get("Que_list")
        if isinstance(queued, dict):
            queued.pop(path, None)
        if failure is None:
            finished = settings.setdefault("finished", [])
            if path not in finished:
                finished.append(path)
            if device is not None:
                devices = settings.get("render_devices")
                if not isinstance(devices, dict):
                    devices = settings["render_devices"] = {}
                devices[path] = device
        else:
            failed = settings.get("failed")
            if not isinstance(failed, dict):
                failed = settings["failed"] = {}
            failed[path] = failure
            devices = settings.get("render_devices")
            if isinstance(devices, dict):
                devices.pop(path, None)  # from an earlier render of the project

    def forget_attempts(state):
        # The record of attempts lives only while its project is underway.
        record = state.get("attempt")
        if isinstance(record, dict) and record.get("project") == path:
            del state["attempt"]

    try:
        working_files.update_json(SETTINGS, change)
        working_files.update_json(APP_STATE, forget_attempts, missing={})
    except (OSError, ValueError) as error:
        log_problem("%s not recorded as done: %s" % (path, error))


def frames_to_render(scene, frame_list):
    if frame_list == "Animation":
        return list(range(scene.frame_start, scene.frame_end + 1, max(1, scene.frame_step)))
    if not isinstance(frame_list, list) or not frame_list:
        raise ProjectRefused("no frames to render")
    frames = []
    for text in frame_list:
        try:
            frames.append(int(str(text).replace('"', "")))
        except ValueError:
            raise ProjectRefused("frame %s is not a number" % text) from None
    outside = [f for f in frames if not 0 <= f <= MAXFRAME]
    if outside:
        # Blender would clamp it and render another frame under its name.
        raise ProjectRefused("frame %d is outside the frames Blender can render (0 to %d)"
                             % (outside[0], MAXFRAME))
    return frames


def same_file(a, b):
    """By normalised absolute path, and by file id where the file system has one
    (network shares may report 0 for every file)."""
    if os.path.normcase(os.path.realpath(a)) == os.path.normcase(os.path.realpath(b)):
        return True
    try:
        sa, sb = os.stat(a), os.stat(b)
    except OSError:
        return False
    return sa.st_ino != 0 and (sa.st_dev, sa.st_ino) == (sb.st_dev, sb.st_ino)


# Set once a render has changed the loaded scene (its frame range, a movie's
# format): a later attempt at the same project opens the file again.
scene_changed = False


def open_project(path):
    global scene_changed
    if not os.path.isfile(path):
        raise ProjectFailed("file not found")
    loaded = bpy.data.filepath
    if scene_changed or not (loaded and same_file(loaded, path)):
        scene_changed = False
        try:
            bpy.ops.wm.open_mainfile(filepath=path)
        except RuntimeError as error:
            raise ProjectFailed("cannot open the file: %s" % reason(error)) from None
    return bpy.context.scene


def make_output_folders(scene, frames):
    folders = {os.path.dirname(os.path.abspath(scene.render.frame_path(frame=f))) for f in frames}
    for folder in sorted(folders):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            raise ProjectFailed("cannot create the output folder %s: %s" % (folder, error.strerror)) from None


def save_preview_copy(scene):
    """A PNG copy of the render result for the status check; its path, or None.
    Called while Blender still holds the frame (render_post)."""
    settings = scene.render.image_settings
    keep = (settings.file_format, settings.color_depth)
    try:
        if not scene.render.is_movie_format:
            settings.file_format = "PNG"
            settings.color_depth = "8"
        bpy.data.images["Render Result"].save_render(filepath=os.path.abspath(PREVIEW_TEMP))
    except (RuntimeError, KeyError, TypeError):
        pass  # a stereo scene reports an error after writing its two views
    finally:
        if settings.file_format != keep[0]:
            settings.file_format = keep[0]
            settings.color_depth = keep[1]
    stem = PREVIEW_TEMP[:-len(".png")]
    for written in (PREVIEW_TEMP, stem + "_L.png"):
        if os.path.isfile(written):
            try:
                working_files.replace(written, PREVIEW)
            except OSError as error:
                log_problem("preview not replaced: %s" % error)
                return None
            for other in (PREVIEW_TEMP, stem + "_L.png", stem + "_R.png"):
                if os.path.exists(other):
                    os.remove(other)
            return PREVIEW
    return None


class FrameWatcher:
    """Hangs on Blender's render_post while one project renders: makes the
    preview copy where the output format cannot be shown, and for movies reports
    progress and obeys Stop, since a movie is written in one go."""

    def __init__(self, run, path, scene, frames):
        self.run, self.path, self.frames = run, path, frames
        self.copy = scene.render.is_movie_format or scene.render.image_settings.file_format not in SHOWN_FORMATS
        self.movie = scene.render.is_movie_format
        self.done = 0
        self.preview = None

    def __call__(self, scene, *args):
        self.preview = save_preview_copy(scene) if self.copy else None
        if not self.movie:
            return
        self.done += 1
        write_progress(self.path, scene.frame_current, self.done * 100 / len(self.frames), self.preview)
        if not self.run.going():
            # A movie cannot be left between frames: end Blender here. The
            # unfinished movie stays, and the project is not marked finished.
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(0)

    def __enter__(self):
        bpy.app.handlers.render_post.append(self)
        return self

    def __exit__(self, *exc):
        bpy.app.handlers.render_post.remove(self)


def render_range(scene, first, last):
    """Renders frames first to last of scene as Blender's -a would, writing them itself."""
    global scene_changed
    scene_changed = True
    scene.frame_start = first
    scene.frame_end = last
    scene.frame_start = first  # a start above the old end has moved the end along
    try:
        if bpy.ops.render.render(animation=True, scene=scene.name) != {"FINISHED"}:
            raise RuntimeError("the render was cancelled")
    except RuntimeError as error:
        what = "frame %d" % first if first == last else "frames %d to %d" % (first, last)
        raise ProjectFailed("%s could not be rendered: %s" % (what, reason(error))) from None


def shown_output(scene, frame):
    """The frame's own file where the status check can show it."""
    if scene.render.image_settings.file_format not in SHOWN_FORMATS:
        return None
    for view in ("", "_L"):
        output = os.path.abspath(scene.render.frame_path(frame=frame, view=view))
        if os.path.isfile(output):
            return output
    return None


def compact(frames):
    """"12, 40-44": runs of three or more frames that follow one another as a-b."""
    parts, i = [], 0
    while i < len(frames):
        j = i
        while j + 1 < len(frames) and frames[j + 1] == frames[j] + 1:
            j += 1
        if j - i >= 2:
            parts.append("%d-%d" % (frames[i], frames[j]))
        else:
            parts.extend(str(f) for f in frames[i:j + 1])
        i = j + 1
    return ", ".join(parts)


def output_views(scene):
    """The file name suffixes of the views Blender writes each frame in: one
    file without a suffix, or one file a view for multi-view scenes written as
    individual files."""
    render = scene.render
    if not render.use_multiview or render.image_settings.views_format != "INDIVIDUAL":
        return [""]
    if render.views_format == "STEREO_3D":
        return ["_L", "_R"]
    return [view.file_suffix for view in render.views if view.use] or [""]


def written(path):
    """Is a frame's file there and not empty?"""
    try:
        return os.path.isfile(path) and os.path.getsize(path) > 0
    except OSError:
        return False


def frame_written(scene, frame):
    return all(written(os.path.abspath(scene.render.frame_path(frame=frame, view=view)))
               for view in output_views(scene))


def why_unwritable(folders):
    """Why files cannot be written into one of folders, found by writing a small
    file there: a full disk or a folder that refuses writes; "" when it can."""
    for folder in sorted(folders):
        probe = None
        try:
            fd, probe = tempfile.mkstemp(dir=folder, prefix=".render_manager_probe.")
            with os.fdopen(fd, "wb") as f:
                f.write(b"\0" * PROBE_SIZE)
                f.flush()
                os.fsync(f.fileno())
        except OSError as error:
            if error.errno in (errno.ENOSPC, getattr(errno, "EDQUOT", errno.ENOSPC)):
                return "the disk is full (%s)" % folder
            return "cannot write the output folder %s: %s" % (folder, error.strerror)
        finally:
            if probe:
                with contextlib.suppress(OSError):
                    os.remove(probe)
    return ""


def verify(scene, frames, movie, errors):
    """Raises ProjectFailed unless every frame asked for is written: each frame's
    files (both views of a stereo scene) there and not empty, or the movie file."""
    if movie:
        output = os.path.abspath(scene.render.frame_path(frame=frames[0]))
        if written(output):
            return
        problem = "the movie %s is missing or empty" % output
        folders = {os.path.dirname(output)}
    else:
        missing = [f for f in frames if not frame_written(scene, f)]
        if not missing:
            return
        problem = "%s %s missing" % ("frame" if len(missing) == 1 else "frames", compact(missing))
        folders = {os.path.dirname(os.path.abspath(scene.render.frame_path(frame=f))) for f in missing}
    cause = why_unwritable(folder for folder in folders if os.path.isdir(folder))
    details = ([cause] if cause else []) + ["Blender: " + error for error in errors]
    raise ProjectFailed("; ".join([problem] + details))


class Budget:
    """The frames this Blender may still render before a fresh one takes over;
    None for no limit."""

    def __init__(self, frames_per_blender):
        self.left = frames_per_blender or None

    def spend(self, frames):
        if self.left is not None:
            self.left -= frames

    def spent(self):
        return self.left is not None and self.left <= 0


def start_attempt(path, attempts):
    """The record of the attempts at path: the one this project already has (a
    later attempt, or a fresh Blender going on with it), or a new one."""
    def change(state):
        record = state.get("attempt")
        if not (isinstance(record, dict) and record.get("project") == path
                and isinstance(record.get("number"), int) and isinstance(record.get("reasons"), list)):
            record = state["attempt"] = {"project": path, "number": 1, "of": attempts, "reasons": [],
                                         "frames_done": 0, "since": time.time()}
        return dict(record)
    return working_files.update_json(APP_STATE, change, missing={})


def attempt_failed(path, failure):
    """Counts the failed attempt at path; the record after it."""
    def change(state):
        record = state["attempt"]
        record["reasons"] = record["reasons"] + [failure]
        if record["number"] < record["of"]:
            record["number"] += 1
        return dict(record)
    return working_files.update_json(APP_STATE, change, missing={})


def ask_for_a_new_blender():
    working_files.update_json(APP_STATE, lambda state: state.update(restart_blender=True), missing={})


def still_to_render(scene, frames, record):
    """The frames this attempt renders: from the first one not reported done,
    and any reported done whose files are gone. A frame is trusted only once it
    was reported done: the one Blender was writing when it ended is rendered
    again, even where the scene keeps existing files."""
    done = max(0, min(len(frames), record.get("frames_done") or 0))
    todo = [f for f in frames[:done] if not frame_written(scene, f)] + frames[done:]
    if done < len(frames) and not scene.render.use_overwrite:
        since = record.get("since") or 0
        for view in output_views(scene):
            half = os.path.abspath(scene.render.frame_path(frame=frames[done], view=view))
            with contextlib.suppress(OSError):
                if os.path.getmtime(half) >= since:
                    os.remove(half)
    return todo


STOPPED, DONE, RESTART = "stopped", "done", "restart"


def render_project(run, path, frame_list, overrides, record, budget):
    """One attempt at one project: STOPPED, DONE, or RESTART when this Blender
    has rendered its share of frames before the project was done, and the
    device it renders on. Raises ProjectFailed when the attempt failed."""
    global scene_changed
    open_project(path)
    # Even overrides that are refused halfway have changed the loaded file.
    scene_changed = True
    scene = apply_overrides(overrides)
    device = choose_device(scene, overrides)
    frames = frames_to_render(scene, frame_list)
    movie = scene.render.is_movie_format
    if movie and frame_list != "Animation":
        # A movie of chosen frames makes no sense: they become stills under the
        # names Blender gives stills.
        scene.render.image_settings.file_format = "PNG"
        movie = False
    make_output_folders(scene, frames)

    if not run.going():
        return STOPPED, device
    # A movie is written in one go: every attempt writes it from its first frame.
    todo = list(frames) if movie else still_to_render(scene, frames, record)
    errors = []
    write_progress(path, todo[0] if todo else frames[-1], (len(frames) - len(todo)) * 100 / len(frames))
    with FrameWatcher(run, path, scene, frames) as watcher:
        if movie:
            try:
                render_range(scene, frames[0], frames[-1])
            except ProjectFailed as error:
                errors.append(str(error))
            budget.spend(len(frames))
        for frame in [] if movie else todo:
            if not run.going():
                return STOPPED, device
            if budget.spent():
                return RESTART, device
            watcher.preview = None
            try:
                render_range(scene, frame, frame)
            except ProjectFailed as error:
                # A frame Blender cannot render or write: the frames after it
                # would fail the same way; the attempt ends here.
                errors.append(str(error))
                break
            budget.spend(1)
            preview = shown_output(scene, frame) or watcher.preview
            done = frames.index(frame) + 1
            write_progress(path, frame, done * 100 / len(frames), preview,
                           frames_done=max(done, record.get("frames_done") or 0))
    verify(scene, frames, movie, errors)
    return DONE, device


def render_list(run):
    """Renders the render list: STOPPED, DONE, or RESTART when a fresh Blender
    is to go on with it."""
    settings = working_files.read_json(SETTINGS)
    queued = settings.get("Que_list") or {}
    limits = unattended(settings)
    budget = Budget(limits["frames_per_blender"])
    order = list(queued)
    if sys.argv[1] in queued:
        order.remove(sys.argv[1])
        order.insert(0, sys.argv[1])
    for path in order:
        if budget.spent():
            return RESTART
        while True:
            if not run.going():
                return STOPPED
            record = start_attempt(path, limits["retries"] + 1)
            try:
                outcome, device = render_project(run, path, queued[path], project_overrides(settings, path),
                                                 record, budget)
            except Exception as error:
                if not isinstance(error, ProjectFailed):
                    traceback.print_exc()
                failure = reason(error)
                log_problem("%s: attempt %d failed: %s" % (path, record["number"], failure))
                if isinstance(error, ProjectRefused):
                    settle(path, failure=failure)
                    break
                after = attempt_failed(path, failure)
                if len(after["reasons"]) < after["of"]:
                    continue
                settle(path, failure=final_reason(after["reasons"]))
                break
            if outcome != DONE:
                return outcome
            settle(path, device=device)
            break
    return DONE


def record_pid():
    """Blender's process id, for a render manager that follows this render
    without having started it and must end it when it stalls."""
    try:
        working_files.update_json(APP_STATE, lambda state: state.update(blender_pid=os.getpid()), missing={})
    except (OSError, ValueError) as error:
        log_problem("process id not written: %s" % error)


def main():
    # Held until Blender exits: a render started while an earlier one finishes
    # its frame waits here.
    working_files.hold_lock(RENDER_LOCK)
    run = Run()
    if not run.going():
        return
    record_pid()
    try:
        outcome = render_list(run)
    except BaseException:
        # Without a readable render list this run can do nothing more.
        run.end()
        raise
    if outcome == DONE:
        run.end()
    elif outcome == RESTART:
        ask_for_a_new_blender()


try:
    main()
except BaseException as error:
    if isinstance(error, SystemExit):
        raise
    traceback.print_exc()
    sys.stderr.flush()
    sys.exit(1)
sys.stdout.flush()
sys.stderr.flush()
# Leaving through SystemExit ends Blender here, before it reaches the -a or
# --render-frame that follows the script on its command line.
sys.exit(0)
