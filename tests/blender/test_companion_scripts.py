"""The companion scripts in real Blender, on tiny .blend files made here.

Each test lays a working directory of its own with copies of the scripts, the
projects it needs and the working files, runs Blender with the command lines
that the render manager uses, and checks the working files and the rendered
frames. Run with /usr/bin/python3 -m unittest; $BLENDER names the executable
("blender" by default), $ASSETS_DIR the folder that holds the scripts.
"""

import fcntl
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ASSETS = os.environ.get("ASSETS_DIR", os.path.join(HERE, "..", "..", "assets"))
BLENDER = os.environ.get("BLENDER", "blender")
SCRIPTS = ("blender_data_extractor.py", "render_functions.py", "render_settings.py", "working_files.py")
TIMEOUT = 120

# Tiny Cycles scenes: one sample, 32x24 pixels, frames 1 to 5, PNG frames written
# into "render" beside the .blend. Debian's Cycles has no denoiser, so it must be
# off; the scene "denoise" turns it on to get a frame that cannot render.
MAKE_SCENES = r'''
import bpy, sys
folder = sys.argv[sys.argv.index("--") + 1]
scene = bpy.context.scene
scene.render.engine = "CYCLES"
scene.cycles.samples = 1
scene.render.resolution_x, scene.render.resolution_y = 32, 24
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "PNG"

def save(name, last_frame=5, output="//render/f_", denoise=False):
    scene.frame_start, scene.frame_end = 1, last_frame
    scene.render.filepath = output
    scene.cycles.use_denoising = denoise
    for layer in scene.view_layers:
        layer.cycles.use_denoising = denoise
    bpy.ops.wm.save_as_mainfile(filepath=folder + "/" + name + ".blend", copy=True)

save("plain")
save("long", last_frame=40)
save("blocked", output="//blocker/render/f_")
save("denoise", denoise=True)
scene.render.use_overwrite = False
save("keep")
scene.render.use_overwrite = True
scene.render.image_settings.file_format = "OPEN_EXR"
save("exr")
scene.render.image_settings.file_format = "FFMPEG"
scene.render.ffmpeg.format = "MPEG4"
scene.render.ffmpeg.codec = "H264"
save("movie", output="//render/m_")
scene.render.image_settings.file_format = "PNG"
scene.render.use_multiview = True
scene.render.views_format = "STEREO_3D"
scene.render.image_settings.views_format = "INDIVIDUAL"
save("stereo")
scene.render.use_multiview = False

# "two": a second camera that looks away from everything, a view layer without
# the cube, and a second scene with its own camera, frames 7 to 9 and output.
side = bpy.data.objects.new("Side", bpy.data.cameras.new("Side"))
side.location = (0, 0, -20)  # looking down, away from the cube
scene.collection.objects.link(side)
props = bpy.data.collections.new("Props")
scene.collection.children.link(props)
cube = bpy.data.objects["Cube"]
for holder in list(cube.users_collection):
    holder.objects.unlink(cube)
props.objects.link(cube)
empty = scene.view_layers.new("Empty")
empty.layer_collection.children["Props"].exclude = True
second = bpy.data.scenes.new("Second")
second.render.engine = "CYCLES"
second.cycles.samples = 1
second.cycles.use_denoising = False
for layer in second.view_layers:
    layer.cycles.use_denoising = False
second.render.resolution_x, second.render.resolution_y = 32, 24
second.render.resolution_percentage = 100
second.render.image_settings.file_format = "PNG"
second.frame_start, second.frame_end = 7, 9
second.render.filepath = "//second/s_"
second.camera = bpy.data.objects.new("Far", bpy.data.cameras.new("Far"))
second.collection.objects.link(second.camera)
save("two")
bpy.data.scenes.remove(second)
scene.cycles.device = "GPU"
save("gpu")
scene.render.engine = "BLENDER_EEVEE"
scene.eevee.taa_render_samples = 1
save("eevee")
'''

scenes = None


def setUpModule():
    global scenes
    scenes = tempfile.mkdtemp(prefix="scenes-")
    script = os.path.join(scenes, "make_scenes.py")
    with open(script, "w") as f:
        f.write(MAKE_SCENES)
    subprocess.run([BLENDER, "-b", "--factory-startup", "--python", script, "--", scenes],
                   check=True, stdout=subprocess.DEVNULL, timeout=TIMEOUT)


def tearDownModule():
    shutil.rmtree(scenes, ignore_errors=True)


def locked_update(path, change):
    """The render manager's side of the contract, written independently of the scripts."""
    fd = os.open(path + ".lock", os.O_RDWR | os.O_CREAT, 0o666)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        change(data)
        temp = path + ".test.tmp"
        with open(temp, "w", encoding="ascii") as f:
            f.write(json.dumps(data))
        os.replace(temp, path)
    finally:
        os.close(fd)


class WorkingDirectory(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="companion-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        for script in SCRIPTS:
            shutil.copy(os.path.join(ASSETS, script), self.dir)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def project(self, scene, *parts):
        """Copies a scene made by setUpModule to the given place; returns its absolute path."""
        target = self.path(*parts)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy(os.path.join(scenes, scene + ".blend"), target)
        return target

    def write(self, name, data):
        with open(self.path(name), "w", encoding="ascii") as f:
            f.write(json.dumps(data))

    def bytes_of(self, name):
        """The file's bytes, or None when it does not exist."""
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def load(self, name):
        """A working file, checked to be in the one JSON text form both sides write."""
        with open(self.path(name), encoding="ascii") as f:
            text = f.read()
        data = json.loads(text)
        self.assertEqual(text, json.dumps(data), name + " is not in the shared JSON text form")
        return data

    def start_blender(self, *args, env=None, **options):
        # Blender resolves relative paths on its command line against $PWD when it
        # is set, not against its real working directory.
        return subprocess.Popen([BLENDER, *args], cwd=self.dir, env=dict(os.environ, PWD=self.dir, **(env or {})),
                                **options)

    def blender(self, *args):
        with self.start_blender(*args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, errors="replace") as process:
            stdout, stderr = process.communicate(timeout=TIMEOUT)
        result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        self.assertEqual([], [n for n in os.listdir(self.dir) if n.endswith(".tmp")], "temporary file left behind")
        return result

    def render(self, first, frame_list):
        """Starts the render script as the render manager does, and waits for Blender."""
        tail = ["-a"] if frame_list == "Animation" else ["--render-frame", ",".join(frame_list)]
        return self.blender(first, "-b", "--python", "render_functions.py", *tail)

    def frames(self, project, folder="render"):
        where = os.path.join(os.path.dirname(project), folder)
        return sorted(os.listdir(where)) if os.path.isdir(where) else []


class ExtractorTest(WorkingDirectory):
    def test_answer_keeps_every_other_key_in_place(self):
        project = self.project("plain", "dir with blanks \u00eb", "proj \u00eb.blend")
        relative = os.path.join("dir with blanks \u00eb", "proj \u00eb.blend")
        other = {"project_name": "other", "frames": [3, 4]}
        cases = [
            # settings as found, the key the answer must land under, the keys of que after
            ({"Que_list": {"x": "Animation"}, "que": {"other": other}, "blend_app": "", "finished": []},
             project, ["other", project]),
            ({"blend_app": "b", "Rendering": True, "frame_number": [0, 256]},
             relative, [relative]),
        ]
        for settings, key, que_keys in cases:
            with self.subTest(key=key):
                self.write("settings.json", settings)
                result = self.blender(key, "--background", "--python", "blender_data_extractor.py")
                self.assertEqual(0, result.returncode, result.stderr)
                answer = self.load("settings.json")
                expected_keys = list(settings) + ([] if "que" in settings else ["que"])
                self.assertEqual(expected_keys, list(answer))
                for name, value in settings.items():
                    if name != "que":
                        self.assertEqual(value, answer[name])
                self.assertEqual(que_keys, list(answer["que"]))
                self.assertEqual({
                    "project_name": "proj \u00eb",
                    "frames": [1, 5],
                    "render_engine": "CYCLES",
                    "output_folder": self.path("dir with blanks \u00eb", "render"),
                    "blender_app": os.path.realpath(shutil.which(BLENDER)),
                    "scene": "Scene",
                    "scenes": [{"name": "Scene", "frames": [1, 5], "cameras": ["Camera"],
                                "view_layers": ["ViewLayer"], "camera": "Camera",
                                "render_engine": "CYCLES",
                                "output": self.path("dir with blanks \u00eb", "render", "f_"),
                                "file_format": "PNG", "resolution": [32, 24],
                                "resolution_percentage": 100, "samples": 1, "device": "CPU"}],
                    "file_format": "PNG",
                    "resolution": [32, 24],
                    "resolution_percentage": 100,
                    "samples": 1,
                    "device": "CPU",
                }, answer["que"][key])
                if "que" in settings:
                    self.assertEqual(other, answer["que"]["other"])

    def test_every_scene_is_recorded_with_its_cameras_and_view_layers(self):
        project = self.project("two", "two.blend")
        self.write("settings.json", {"que": {}})
        result = self.blender(project, "--background", "--python", "blender_data_extractor.py")
        self.assertEqual(0, result.returncode, result.stderr)
        answer = self.load("settings.json")["que"][project]
        scene_keys = ("name", "frames", "cameras", "view_layers", "camera", "output")
        self.assertEqual([("Scene", [1, 5], ["Camera", "Side"], ["ViewLayer", "Empty"], "Camera",
                           self.path("render", "f_")),
                          ("Second", [7, 9], ["Far"], ["ViewLayer"], "Far", self.path("second", "s_"))],
                         [tuple(scene[key] for key in scene_keys) for scene in answer["scenes"]])
        # The device is Cycles' own; samples are Cycles' and EEVEE's.
        eevee = self.project("eevee", "eevee.blend")
        result = self.blender(eevee, "--background", "--python", "blender_data_extractor.py")
        self.assertEqual(0, result.returncode, result.stderr)
        answer = self.load("settings.json")["que"][eevee]
        self.assertEqual(("BLENDER_EEVEE", 1, None),
                         (answer["render_engine"], answer["samples"], answer["device"]))

    def test_failure_exits_non_zero_and_changes_nothing(self):
        plain = self.project("plain", "plain.blend")
        with open(self.path("broken.blend"), "w") as f:
            f.write("not a blend file")
        cases = [
            ("missing project", self.path("missing.blend"), {"que": {}}),
            ("not a blend file", self.path("broken.blend"), {"que": {}}),
            ("que is not an object", plain, {"blend_app": "", "que": ["x"]}),
            ("settings not JSON", plain, "{\"que\": "),
            ("no settings file", plain, None),
        ]
        for name, project, settings in cases:
            with self.subTest(name):
                if os.path.exists(self.path("settings.json")):
                    os.remove(self.path("settings.json"))
                if settings is not None:
                    with open(self.path("settings.json"), "w") as f:
                        f.write(settings if isinstance(settings, str) else json.dumps(settings))
                before = self.bytes_of("settings.json")
                result = self.blender(project, "--background", "--python", "blender_data_extractor.py")
                self.assertNotEqual(0, result.returncode)
                self.assertEqual(before, self.bytes_of("settings.json"))

    def test_one_blender_reads_several_projects_in_turn_and_marks_each(self):
        first = self.project("plain", "first", "first.blend")
        second = self.project("two", "second.blend")
        broken = self.path("broken.blend")
        with open(broken, "w") as f:
            f.write("not a blend file")
        self.write("settings.json", {"que": {}})
        result = self.blender(first, "--background", "--python", "blender_data_extractor.py",
                              "--", broken, second, self.path("missing.blend"))
        self.assertEqual(1, result.returncode, result.stderr)
        marks = [line for line in result.stdout.splitlines() if line.startswith("render-manager: read ")]
        self.assertEqual(["render-manager: read 0 0", "render-manager: read 1 1",
                          "render-manager: read 2 0", "render-manager: read 3 1"], marks)
        que = self.load("settings.json")["que"]
        self.assertEqual([first, second], list(que))
        # Each project's record is its own, not the one opened before it.
        self.assertEqual(("first", [1, 5]), (que[first]["project_name"], que[first]["frames"]))
        self.assertEqual(("second", ["Scene", "Second"]),
                         (que[second]["project_name"], [s["name"] for s in que[second]["scenes"]]))


class RenderTest(WorkingDirectory):
    def start(self, render_list, **settings):
        self.write("settings.json", {"blend_app": BLENDER, "finished": [], "Que_list": render_list,
                                     "que": {"kept": {"status": True}}, **settings})
        self.write("app_state.json", {"render_state": True, "preview_frame": "img/icons/render_starting.gif"})

    def test_renders_the_whole_list_and_lowers_the_flag(self):
        animation = self.project("plain", "second project \u00eb", "anim \u00eb.blend")
        chosen = self.project("plain", "chosen", "chosen.blend")
        # The first project renders the animation: if Blender went on to the trailing
        # -a after the script, it would render chosen.blend's frames 2, 4 and 5 too.
        self.start({animation: "Animation", chosen: ["1", "3"]}, extra=[1, 2.5])
        result = self.render(animation, "Animation")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)

        self.assertEqual(["f_0001.png", "f_0002.png", "f_0003.png", "f_0004.png", "f_0005.png"],
                         self.frames(animation))
        self.assertEqual(["f_0001.png", "f_0003.png"], self.frames(chosen))
        self.assertEqual({"blend_app": BLENDER, "finished": [animation, chosen], "Que_list": {},
                          "que": {"kept": {"status": True}}, "extra": [1, 2.5],
                          "render_devices": {animation: "CPU", chosen: "CPU"}}, self.load("settings.json"))
        self.assertEqual({"render_state": False,
                          "preview_frame": os.path.join(os.path.dirname(chosen), "render", "f_0003.png"),
                          "rendering": chosen, "frame": 3, "percentage": 100}, self.load("app_state.json"))

    def test_stop_ends_the_render_within_one_frame(self):
        long = self.project("long", "long", "long.blend")
        after = self.project("plain", "after", "after.blend")
        self.start({long: "Animation", after: "Animation"})
        settings_before = self.bytes_of("settings.json")
        blender = self.start_blender(long, "-b", "--python", "render_functions.py", "-a",
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(blender.kill)
        deadline = time.monotonic() + TIMEOUT
        while not self.frames(long) and blender.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(self.frames(long), "no frame was rendered")
        locked_update(self.path("app_state.json"), lambda state: state.update(render_state=False))
        written_at_stop = len(self.frames(long))
        self.assertEqual(0, blender.wait(timeout=TIMEOUT))

        self.assertLessEqual(len(self.frames(long)), written_at_stop + 1)
        self.assertLess(len(self.frames(long)), 40)
        self.assertEqual([], self.frames(after))
        self.assertEqual(settings_before, self.bytes_of("settings.json"))
        state = self.load("app_state.json")
        self.assertIs(False, state["render_state"])
        self.assertEqual(long, state["rendering"])

    def test_bad_projects_are_recorded_and_the_rest_renders(self):
        first = self.project("plain", "first", "first.blend")
        outside = self.project("plain", "outside", "outside.blend")
        blocked = self.project("blocked", "blocked", "blocked.blend")
        with open(self.path("blocked", "blocker"), "w") as f:
            f.write("a file where the output folder should be")
        denoise = self.project("denoise", "denoise", "denoise.blend")
        broken = self.path("broken", "broken.blend")
        os.makedirs(os.path.dirname(broken))
        with open(broken, "w") as f:
            f.write("not a blend file")
        missing = self.path("missing", "missing.blend")
        last = self.project("plain", "last", "last.blend")
        self.start({first: ["2"], missing: "Animation", outside: ["2", "9"], blocked: "Animation",
                    broken: ["1"], denoise: ["1"], last: ["4", "5"]})
        result = self.render(first, ["2"])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)

        settings = self.load("settings.json")
        self.assertEqual([first, outside, last], settings["finished"])
        self.assertEqual({}, settings["Que_list"])
        failed = settings["failed"]
        self.assertEqual([missing, blocked, broken, denoise], list(failed))
        for path, words in [(missing, "not found"), (blocked, "output folder"),
                            (broken, "cannot open"), (denoise, "frame 1 could not be rendered")]:
            self.assertIn(words, failed[path])
        self.assertEqual(["f_0002.png"], self.frames(first))
        self.assertEqual(["f_0004.png", "f_0005.png"], self.frames(last))
        # Like --render-frame, a frame outside the scene's range is rendered.
        self.assertEqual(["f_0002.png", "f_0009.png"], self.frames(outside))
        self.assertIs(False, self.load("app_state.json")["render_state"])

    def test_flag_lowered_even_when_the_render_list_is_unreadable(self):
        first = self.project("plain", "first", "first.blend")
        self.start({first: "Animation"})
        with open(self.path("settings.json"), "w") as f:
            f.write("{\"Que_list\": ")
        result = self.render(first, "Animation")
        self.assertNotEqual(0, result.returncode)
        self.assertEqual([], self.frames(first))
        self.assertIs(False, self.load("app_state.json")["render_state"])

    def test_renders_as_blender_itself_would(self):
        # Each project is the render list's only entry; what it writes is what
        # Blender's own -a or --render-frame writes for the same file.
        cases = [
            ("movie", "Animation", ["m_0001-0005.mp4"]),
            ("movie", ["2", "4"], ["m_0002.png", "m_0004.png"]),
            ("stereo", ["1", "7"], ["f_0001_L.png", "f_0001_R.png", "f_0007_L.png", "f_0007_R.png"]),
            ("exr", ["3"], ["f_0003.exr"]),
        ]
        for i, (scene, frame_list, files) in enumerate(cases):
            with self.subTest(scene=scene, frames=frame_list):
                project = self.project(scene, "case%d" % i, "p.blend")
                self.start({project: frame_list})
                result = self.render(project, frame_list)
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertEqual(files, self.frames(project))
                settings = self.load("settings.json")
                self.assertEqual([project], settings["finished"])
                self.assertNotIn("failed", settings)
                # The preview is always a picture the status check can show.
                preview = self.load("app_state.json")["preview_frame"]
                with open(preview if os.path.isabs(preview) else self.path(preview), "rb") as f:
                    self.assertEqual(b"\x89PNG", f.read(4))
                os.remove(self.path("settings.json"))
        movie = self.path("case0", "render", "m_0001-0005.mp4")
        probe = self.blender("-b", "--factory-startup", "--python-expr",
                             "import bpy, sys; print('FRAMES', bpy.data.movieclips.load(sys.argv[-1]).frame_duration)",
                             "--", movie)
        self.assertIn("FRAMES 5", probe.stdout)

    def test_frames_that_exist_are_kept_when_the_scene_does_not_overwrite(self):
        project = self.project("keep", "keep", "keep.blend")
        os.makedirs(self.path("keep", "render"))
        with open(self.path("keep", "render", "f_0002.png"), "wb") as f:
            f.write(b"rendered before")
        self.start({project: "Animation"})
        result = self.render(project, "Animation")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual(["f_0001.png", "f_0002.png", "f_0003.png", "f_0004.png", "f_0005.png"], self.frames(project))
        self.assertEqual(b"rendered before", self.bytes_of(os.path.join("keep", "render", "f_0002.png")))

    def test_a_newer_run_or_a_held_lock_stops_this_one(self):
        long = self.project("long", "long", "long.blend")
        self.start({long: "Animation"})
        locked_update(self.path("app_state.json"), lambda state: state.update(render_run="first"))
        # Another render still holds the lock: this one waits without rendering.
        holder = os.open(self.path("render.lock"), os.O_RDWR | os.O_CREAT)
        fcntl.flock(holder, fcntl.LOCK_EX)
        blender = self.start_blender(long, "-b", "--python", "render_functions.py", "-a",
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(blender.kill)
        time.sleep(8)
        self.assertEqual([], self.frames(long))
        os.close(holder)
        deadline = time.monotonic() + TIMEOUT
        while not self.frames(long) and blender.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(self.frames(long), "no frame was rendered")
        # Render again while this run renders: the flag stays up, but it now
        # belongs to the new run, which this Blender must neither serve nor lower.
        locked_update(self.path("app_state.json"), lambda state: state.update(render_run="second"))
        written = len(self.frames(long))
        self.assertEqual(0, blender.wait(timeout=TIMEOUT))
        self.assertLessEqual(len(self.frames(long)), written + 1)
        state = self.load("app_state.json")
        self.assertIs(True, state["render_state"])
        self.assertEqual("second", state["render_run"])

    def test_a_script_that_cannot_start_quits_blender_with_an_error(self):
        project = self.project("plain", "plain", "plain.blend")
        self.start({project: "Animation"})
        os.remove(self.path("working_files.py"))
        result = self.render(project, "Animation")
        self.assertNotEqual(0, result.returncode)
        self.assertEqual([], self.frames(project), "Blender went on to the trailing -a")

    def test_racing_writers_lose_no_update(self):
        # The render manager writes the app state file (Stop, Clear All) while the
        # script writes its progress there. The test plays the manager at full
        # speed: it counts its own writes in the file, lowers the flag once a few
        # frames are out, and checks that none of its writes was overwritten and
        # that no reader ever met a half-written file.
        long = self.project("long", "long", "long.blend")
        self.start({long: "Animation"})
        blender = self.start_blender(long, "-b", "--python", "render_functions.py", "-a",
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(blender.kill)
        app_state = self.path("app_state.json")
        writes, written_at_stop = 0, None
        deadline = time.monotonic() + TIMEOUT
        while blender.poll() is None and time.monotonic() < deadline:
            stop = written_at_stop is not None or len(self.frames(long)) >= 3
            if stop and written_at_stop is None:
                written_at_stop = len(self.frames(long))

            def change(state):
                state["manager_writes"] = state.get("manager_writes", 0) + 1
                if stop:
                    state["render_state"] = False

            locked_update(app_state, change)
            writes += 1
            for name in ("app_state.json", "settings.json"):
                with open(self.path(name), encoding="ascii") as f:
                    json.loads(f.read())
        self.assertEqual(0, blender.wait(timeout=5))

        self.assertIsNotNone(written_at_stop, "Blender ended before the flag was lowered")
        state = self.load("app_state.json")
        self.assertEqual(writes, state["manager_writes"])
        self.assertIs(False, state["render_state"])
        self.assertLessEqual(len(self.frames(long)), written_at_stop + 1)


def picture(path):
    """A PNG's width, height and pixel data (the data of its IDAT chunks, which
    leaves out the metadata that Blender stamps with the time of the render)."""
    with open(path, "rb") as f:
        data = f.read()
    at, width, height, pixels = 8, None, None, b""
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
        elif kind == b"IDAT":
            pixels += body
        at += 12 + length
    return width, height, pixels


class OverridesTest(WorkingDirectory):
    """A project's overrides, applied by the render script to the loaded file
    in memory: the two-scene project renders the way each entry asks."""

    def start(self, render_list, overrides):
        self.write("settings.json", {"blend_app": BLENDER, "finished": [], "Que_list": render_list,
                                     "que": {path: {"project_name": "p", "overrides": given}
                                             for path, given in overrides.items()}})
        self.write("app_state.json", {"render_state": True})

    def blend_bytes(self, projects):
        result = {}
        for project in projects:
            with open(project, "rb") as f:
                result[project] = f.read()
        return result

    def test_scene_camera_view_layer_output_and_size_follow_the_overrides(self):
        plain, half, side, empty, second = (self.project("two", name, "two.blend")
                                            for name in ("plain", "half", "side", "empty", "second"))
        chosen = self.path("chosen", "c_")
        self.start({plain: ["1"], half: ["1"], side: ["1"], empty: ["1"], second: "Animation"},
                   {plain: {}, half: {"resolution_percentage": 50}, side: {"camera": "Side"},
                    empty: {"view_layer": "Empty"}, second: {"scene": "Second", "output": chosen}})
        before = self.blend_bytes([plain, half, side, empty, second])
        result = self.render(plain, ["1"])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)

        settings = self.load("settings.json")
        self.assertEqual([plain, half, side, empty, second], settings["finished"], settings.get("failed"))
        self.assertEqual({path: "CPU" for path in before}, settings["render_devices"])
        self.assertEqual(before, self.blend_bytes(before), "a .blend was written")
        shot = {path: picture(os.path.join(os.path.dirname(path), "render", "f_0001.png"))
                for path in (plain, half, side, empty)}
        self.assertEqual((32, 24), shot[plain][:2])
        self.assertEqual((16, 12), shot[half][:2])
        self.assertNotEqual(shot[plain], shot[side])
        # Without the cube's layer the picture is the empty world the side camera sees.
        self.assertEqual(shot[side], shot[empty])
        # The second scene renders its own frames 7 to 9, into the chosen folder alone.
        self.assertEqual(["c_0007.png", "c_0008.png", "c_0009.png"], sorted(os.listdir(self.path("chosen"))))
        self.assertEqual([], self.frames(second))
        self.assertEqual([], self.frames(second, "second"))

    def test_a_scene_camera_or_view_layer_the_file_lacks_fails_the_project(self):
        cases = [
            ({"scene": "Third"}, 'the file has no scene "Third"'),
            ({"camera": "Far"}, 'the scene "Scene" has no camera "Far"'),
            ({"scene": "Second", "view_layer": "Empty"}, 'the scene "Second" has no view layer "Empty"'),
            ({"samples": "many"}, "the project's render setting samples has a value that cannot be used: 'many'"),
        ]
        projects = [self.project("two", "p%d" % n, "two.blend") for n in range(len(cases))]
        after = self.project("plain", "after", "after.blend")
        self.start({**{p: "Animation" for p in projects}, after: ["2"]},
                   {p: given for p, (given, _) in zip(projects, cases)})
        result = self.render(projects[0], "Animation")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        settings = self.load("settings.json")
        self.assertEqual({p: why for p, (_, why) in zip(projects, cases)}, settings["failed"])
        self.assertEqual([after], settings["finished"])
        for project in projects:
            self.assertEqual([], self.frames(project))

    def test_the_gpu_is_used_or_the_project_fails_at_once_unless_it_may_fall_back(self):
        # This machine has no GPU: a project that asks for one, by override or
        # as saved in its file, fails before any frame; one that may fall back
        # renders on the CPU and says so.
        asked = self.project("plain", "asked", "p.blend")
        saved = self.project("gpu", "saved", "p.blend")
        fallback = self.project("plain", "fallback", "p.blend")
        cpu = self.project("gpu", "cpu", "p.blend")
        self.start({asked: "Animation", saved: "Animation", fallback: ["1", "2"], cpu: ["1"]},
                   {asked: {"device": "GPU"}, fallback: {"device": "GPU", "gpu_fallback": True},
                    cpu: {"device": "CPU"}})
        result = self.render(asked, "Animation")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        settings = self.load("settings.json")
        self.assertEqual([asked, saved], list(settings["failed"]))
        for project in (asked, saved):
            self.assertRegex(settings["failed"][project],
                             r"^GPU rendering asked, but this Blender found no usable GPU \(backends tried: .*\)$")
            self.assertFalse(os.path.exists(os.path.join(os.path.dirname(project), "render")))
        self.assertEqual([fallback, cpu], settings["finished"])
        self.assertEqual({fallback: "CPU (rendered on CPU: no usable GPU)", cpu: "CPU"}, settings["render_devices"])
        self.assertEqual(["f_0001.png", "f_0002.png"], self.frames(fallback))

    def test_a_file_format_override_writes_that_format(self):
        formats = {"JPEG": ["f_0001.jpg", "f_0002.jpg"], "OPEN_EXR": ["f_0001.exr", "f_0002.exr"],
                   "TIFF": ["f_0001.tif", "f_0002.tif"]}
        projects = {name: self.project("plain", name, "p.blend") for name in list(formats) + ["FFMPEG"]}
        self.start({path: ["1", "2"] if name != "FFMPEG" else "Animation" for name, path in projects.items()},
                   {path: {"file_format": name} for name, path in projects.items()})
        result = self.render(projects["JPEG"], ["1", "2"])
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        self.assertEqual(list(projects.values()), self.load("settings.json")["finished"])
        for name, files in formats.items():
            self.assertEqual(files, self.frames(projects[name]))
        movie = self.frames(projects["FFMPEG"])
        self.assertEqual(1, len(movie), movie)
        self.assertTrue(movie[0].startswith("f_0001-0005."), movie)

    def test_eevee_without_a_gpu_context_fails_with_the_reason(self):
        # No OpenGL driver to be found: Blender would abort at the first frame.
        project = self.project("eevee", "eevee", "p.blend")
        self.start({project: ["1"]}, {})
        with self.start_blender(project, "-b", "--python", "render_functions.py", "--render-frame", "1",
                                env={"LIBGL_DRIVERS_PATH": self.path("none"),
                                     "__EGL_VENDOR_LIBRARY_FILENAMES": self.path("none.json")},
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                errors="replace") as blender:
            output = blender.communicate(timeout=TIMEOUT)[0]
        self.assertEqual(0, blender.returncode, output)
        reason = self.load("settings.json")["failed"][project]
        self.assertTrue(reason.startswith("EEVEE needs a GPU context, but Blender in the background could not "
                                          "get one on this machine (Blender ended with signal 6"), reason)
        self.assertEqual([], self.frames(project))


class UnattendedTest(WorkingDirectory):
    """What the render script does for renders nobody watches: later attempts
    resume after the frames written, and a project is finished only with every
    frame written."""

    def start(self, render_list, attempt=None, que=None, **unattended):
        self.write("settings.json", {"blend_app": BLENDER, "finished": [], "Que_list": render_list,
                                     "que": que or {}, "unattended": unattended})
        state = {"render_state": True}
        if attempt:
            state["attempt"] = attempt
        self.write("app_state.json", state)

    def test_a_later_attempt_resumes_after_the_frames_reported_done(self):
        # The earlier attempt reported frames 1 and 2 done and was writing
        # frame 3 when it died: 1 and 2 stay as they are, 3 is rendered again,
        # also where the scene keeps existing files.
        # An output override moves the frames, and the resume with them.
        for scene, output in (("plain", None), ("keep", None), ("plain", "chosen")):
            with self.subTest(scene=scene, output=output):
                name = output or scene
                project = self.project(scene, name, "p.blend")
                folder = self.path(name, output or "render")
                os.makedirs(folder)
                for name, data in (("f_0001.png", b"one"), ("f_0002.png", b"two"), ("f_0003.png", b"ha")):
                    with open(os.path.join(folder, name), "wb") as f:
                        f.write(data)
                os.utime(os.path.join(folder, "f_0001.png"), (1000000000, 1000000000))
                self.start({project: "Animation"},
                           attempt={"project": project, "number": 2, "of": 3, "reasons": ["it died"],
                                    "frames_done": 2, "since": time.time() - 60},
                           que={project: {"overrides": {"output": os.path.join(folder, "f_")}}} if output else {})
                result = self.render(project, "Animation")
                self.assertEqual(0, result.returncode, result.stdout + result.stderr)
                self.assertEqual(["f_0001.png", "f_0002.png", "f_0003.png", "f_0004.png", "f_0005.png"],
                                 self.frames(project, output or "render"))
                self.assertEqual(b"one", self.bytes_of(os.path.join(folder, "f_0001.png")))
                self.assertEqual(1000000000, os.path.getmtime(os.path.join(folder, "f_0001.png")))
                self.assertEqual(b"two", self.bytes_of(os.path.join(folder, "f_0002.png")))
                self.assertEqual(b"\x89PNG", self.bytes_of(os.path.join(folder, "f_0003.png"))[:4])
                if output:
                    self.assertEqual([], self.frames(project))
                self.assertEqual([project], self.load("settings.json")["finished"])
                self.assertNotIn("attempt", self.load("app_state.json"))

    def test_frames_that_cannot_be_written_fail_the_project_naming_them(self):
        blocked = self.project("plain", "blocked", "blocked.blend")
        # A folder where frame 2 should be written: Blender cannot save it.
        os.makedirs(self.path("blocked", "render", "f_0002.png"))
        above = self.project("plain", "above", "above.blend")
        after = self.project("plain", "after", "after.blend")
        self.start({blocked: "Animation", above: ["1", "2000000"], after: ["3"]}, retries=1)
        result = self.render(blocked, "Animation")
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)

        settings = self.load("settings.json")
        self.assertEqual([after], settings["finished"])
        reason = settings["failed"][blocked]
        for attempt in ("attempt 1 of 2: ", "attempt 2 of 2: "):
            self.assertIn(attempt + "frames 2-5 missing; Blender: frame 2 could not be rendered: ", reason)
        self.assertIn("cannot save", reason)
        self.assertEqual(["f_0001.png", "f_0002.png"], self.frames(blocked))
        # A frame Blender would clamp to another is refused at once, not tried again.
        self.assertEqual("frame 2000000 is outside the frames Blender can render (0 to 1048574)",
                         settings["failed"][above])
        self.assertEqual([], self.frames(above))
        self.assertEqual(["f_0003.png"], self.frames(after))
        self.assertIs(False, self.load("app_state.json")["render_state"])

    def test_a_full_disk_is_named_as_the_reason(self):
        # A file system of its own, filled up, in a mount namespace of this
        # test's own (no root needed where user namespaces are allowed).
        if not shutil.which("unshare") or subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no user namespaces here to mount a small file system in")
        project = self.project("plain", "full", "full.blend")
        os.makedirs(self.path("full", "render"))
        self.start({project: ["1", "2"]}, retries=0)
        fill = ("mount -t tmpfs -o size=256k tmpfs render && "
                "(dd if=/dev/zero of=render/filler bs=4k 2>/dev/null; true) && "
                "cd .. && exec \"$0\" \"$@\"")
        result = subprocess.run(
            ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c", fill, BLENDER, project, "-b",
             "--python", "render_functions.py", "--render-frame", "1,2"],
            cwd=self.path("full"), env=dict(os.environ, PWD=self.dir), capture_output=True, text=True,
            errors="replace", timeout=TIMEOUT)
        self.assertEqual(0, result.returncode, result.stdout + result.stderr)
        reason = self.load("settings.json")["failed"][project]
        self.assertIn("missing", reason)
        self.assertIn("the disk is full", reason)


if __name__ == "__main__":
    unittest.main()
