"""Renders the render manager's render list, one frame at a time.

Started by the render manager on the first project of the render list, with
settings.json and app_state.json in the working directory:
    <blender> <project> -b --python render_functions.py -a
    <blender> <project> -b --python render_functions.py --render-frame 1,3
The script renders every project of settings.json's "Que_list" itself, in order
and starting with the project on the command line, and then quits Blender, so
the trailing -a or --render-frame never runs.

Progress for the render manager's status check:
- app_state.json: "rendering" (the project path as the render list keys it),
  "frame", "percentage" (0 to 100 for that project) and "preview_frame" (the
  last frame written), after every frame;
- settings.json: a finished project moves from "Que_list" to "finished"; a
  project that cannot be rendered moves from "Que_list" to "failed"
  (path -> reason).
Before every frame the script reads "render_state" and, when the flag is down
(Stop in the render manager), quits at once without touching anything more.
When the list is done it lowers the flag itself.
"""

import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(globals().get("__file__", ""))))

import bpy  # noqa: E402
import working_files  # noqa: E402
from working_files import APP_STATE, SETTINGS  # noqa: E402

STARTING_PICTURE = os.path.join("img", "icons", "render_starting.gif")


class ProjectFailed(Exception):
    """The project cannot be rendered; its text is the reason shown to the user."""


def reason(error):
    """Blender's error texts start with "Error: " and end with a line break."""
    text = str(error).strip()
    text = text[len("Error: "):] if text.startswith("Error: ") else text
    return text or type(error).__name__


def render_flag_up():
    try:
        return working_files.read_json(APP_STATE).get("render_state") is True
    except (OSError, ValueError, AttributeError):
        return False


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

    working_files.update_json(APP_STATE, change, missing={})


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
            settings.setdefault("failed", {})[path] = failure

    working_files.update_json(SETTINGS, change)


def frames_to_render(scene, frame_list):
    first, last = scene.frame_start, scene.frame_end
    if frame_list == "Animation":
        return list(range(first, last + 1, max(1, scene.frame_step)))
    if not isinstance(frame_list, list) or not frame_list:
        raise ProjectFailed("no frames to render")
    frames = []
    for text in frame_list:
        try:
            frame = int(str(text).replace('"', ""))
        except ValueError:
            raise ProjectFailed("frame %s is not a number" % text) from None
        if not first <= frame <= last:
            raise ProjectFailed("frame %d is outside the scene (%d to %d)" % (frame, first, last))
        frames.append(frame)
    return frames


def open_project(path):
    if not os.path.isfile(path):
        raise ProjectFailed("file not found")
    loaded = bpy.data.filepath
    if not (loaded and os.path.isfile(loaded) and os.path.samefile(loaded, path)):
        try:
            bpy.ops.wm.open_mainfile(filepath=path)
        except RuntimeError as error:
            raise ProjectFailed("cannot open the file: %s" % reason(error)) from None
    return bpy.context.scene


def render_project(path, frame_list):
    """Renders one project; False when the render flag went down before a frame."""
    scene = open_project(path)
    frames = frames_to_render(scene, frame_list)
    outputs = [os.path.abspath(scene.render.frame_path(frame=frame)) for frame in frames]
    for folder in sorted({os.path.dirname(output) for output in outputs}):
        try:
            os.makedirs(folder, exist_ok=True)
        except OSError as error:
            raise ProjectFailed("cannot create the output folder %s: %s" % (folder, error.strerror)) from None

    for done, (frame, output) in enumerate(zip(frames, outputs), start=1):
        if not render_flag_up():
            return False
        if done == 1:
            write_progress(path, frame, 0)
        scene.frame_set(frame)
        try:
            if bpy.ops.render.render() != {"FINISHED"}:
                raise RuntimeError("the render was cancelled")
            bpy.data.images["Render Result"].save_render(filepath=output)
        except (RuntimeError, KeyError) as error:
            raise ProjectFailed("frame %d could not be rendered: %s" % (frame, reason(error))) from None
        write_progress(path, frame, done * 100 / len(frames), output)
    return True


def render_list():
    """Renders the render list; False when stopped through the render flag."""
    queued = working_files.read_json(SETTINGS).get("Que_list") or {}
    order = list(queued)
    if sys.argv[1] in queued:
        order.remove(sys.argv[1])
        order.insert(0, sys.argv[1])
    for path in order:
        if not render_flag_up():
            return False
        try:
            if not render_project(path, queued[path]):
                return False
        except Exception as error:
            if not isinstance(error, ProjectFailed):
                traceback.print_exc()
            failure = reason(error)
            print("render_functions: %s failed: %s" % (path, failure), file=sys.stderr)
            settle(path, failure=failure)
        else:
            settle(path)
    return True


def lower_render_flag():
    working_files.update_json(APP_STATE, lambda state: state.update(render_state=False), missing={})


def main():
    try:
        stopped = not render_list()
    except Exception:
        traceback.print_exc()
        stopped = False
    if not stopped:
        try:
            lower_render_flag()
        except Exception:
            traceback.print_exc()
    sys.stdout.flush()
    sys.stderr.flush()
    # Leaving through SystemExit ends Blender here, before it reaches the -a or
    # --render-frame that follows the script on its command line.
    sys.exit(0)


main()
