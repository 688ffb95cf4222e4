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
- settings.json: a finished project moves from "Que_list" to "finished"; a
  project that cannot be rendered moves from "Que_list" to "failed"
  (path -> reason).
A render belongs to the run named by "render_run" in app_state.json when it
starts. Before every frame it reads the flag: when "render_state" is down or a
newer run has taken over (Stop, then Render), it quits at once without
touching anything more. When the list is done it lowers the flag, but only for
its own run. The script holds render.lock for Blender's whole life, so two
renders never run at once and the render manager can see that one runs.
"""

import os
import sys
import traceback

try:
    sys.path.insert(0, os.path.dirname(os.path.abspath(globals().get("__file__", ""))))
    import bpy
    import working_files
    from working_files import APP_STATE, SETTINGS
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


class ProjectFailed(Exception):
    """The project cannot be rendered; its text is the reason shown to the user."""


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
        working_files.update_json(APP_STATE, change, missing={})


def write_progress(path, frame, percentage, preview=None):
    def change(state):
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


def settle(path, failure=None):
    """Takes the project off the render list, as finished or as failed with a reason."""
    def change(settings):
        queued = settings.get("Que_list")
        if isinstance(queued, dict):
            queued.pop(path, None)
        if failure is None:
            finished = settings.setdefault("finished", [])
            if path not in finished:
                finished.append(path)
        else:
            failed = settings.get("failed")
            if not isinstance(failed, dict):
                failed = settings["failed"] = {}
            failed[path] = failure

    try:
        working_files.update_json(SETTINGS, change)
    except (OSError, ValueError) as error:
        log_problem("%s not recorded as done: %s" % (path, error))


def frames_to_render(scene, frame_list):
    if frame_list == "Animation":
        return list(range(scene.frame_start, scene.frame_end + 1, max(1, scene.frame_step)))
    if not isinstance(frame_list, list) or not frame_list:
        raise ProjectFailed("no frames to render")
    frames = []
    for text in frame_list:
        try:
            frames.append(int(str(text).replace('"', "")))
        except ValueError:
            raise ProjectFailed("frame %s is not a number" % text) from None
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


def open_project(path):
    if not os.path.isfile(path):
        raise ProjectFailed("file not found")
    loaded = bpy.data.filepath
    if not (loaded and same_file(loaded, path)):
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


def render_range(first, last):
    """Renders frames first to last as Blender's -a would, writing them itself."""
    scene = bpy.context.scene
    scene.frame_start = first
    scene.frame_end = last
    scene.frame_start = first  # a start above the old end has moved the end along
    try:
        if bpy.ops.render.render(animation=True) != {"FINISHED"}:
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


def render_project(run, path, frame_list):
    """Renders one project; False when the run was stopped."""
    scene = open_project(path)
    frames = frames_to_render(scene, frame_list)
    movie = scene.render.is_movie_format
    if movie and frame_list != "Animation":
        # A movie of chosen frames makes no sense: they become stills under the
        # names Blender gives stills.
        scene.render.image_settings.file_format = "PNG"
        movie = False
    make_output_folders(scene, frames)

    if not run.going():
        return False
    write_progress(path, frames[0], 0)
    with FrameWatcher(run, path, scene, frames) as watcher:
        if movie:
            render_range(frames[0], frames[-1])
            return True
        for done, frame in enumerate(frames, start=1):
            if done > 1 and not run.going():
                return False
            watcher.preview = None
            render_range(frame, frame)
            preview = shown_output(scene, frame) or watcher.preview
            write_progress(path, frame, done * 100 / len(frames), preview)
    return True


def render_list(run):
    """Renders the render list; False when the run was stopped."""
    queued = working_files.read_json(SETTINGS).get("Que_list") or {}
    order = list(queued)
    if sys.argv[1] in queued:
        order.remove(sys.argv[1])
        order.insert(0, sys.argv[1])
    for path in order:
        if not run.going():
            return False
        try:
            if not render_project(run, path, queued[path]):
                return False
        except Exception as error:
            if not isinstance(error, ProjectFailed):
                traceback.print_exc()
            failure = reason(error)
            log_problem("%s failed: %s" % (path, failure))
            settle(path, failure=failure)
        else:
            settle(path)
    return True


def main():
    # Held until Blender exits: a render started while an earlier one finishes
    # its frame waits here.
    working_files.hold_lock(RENDER_LOCK)
    run = Run()
    if not run.going():
        return
    try:
        done = render_list(run)
    except BaseException:
        # Without a readable render list this run can do nothing more.
        run.end()
        raise
    if done:
        run.end()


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
