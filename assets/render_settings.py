"""A project's own render settings, applied inside Blender to the loaded file.

A queue entry in settings.json's "que" may hold "overrides": the scene,
camera, view layer, output, file format, resolution percentage, samples,
device ("CPU" or "GPU") and whether a project that asks for the GPU may fall
back to the CPU. Each is optional; one that is missing stays as the file was
saved. They are applied in memory only: the .blend is never written.

The render script (render_functions.py) renders with these functions on this
computer, and every task of a farm job renders with them on its node, so a
project renders alike wherever it renders.
"""

import subprocess

import bpy


class ProjectFailed(Exception):
    """The project cannot be rendered; its text is the reason shown to the user."""


class ProjectRefused(ProjectFailed):
    """A project that no further attempt could render: its frame list or its
    render settings are wrong, or it asks for a GPU that is not there."""


# The keys of a project's "overrides" and the kind of value each takes.
OVERRIDES = {"scene": str, "camera": str, "view_layer": str, "output": str, "file_format": str,
             "resolution_percentage": int, "samples": int, "device": str, "gpu_fallback": bool}


def project_overrides(settings, path):
    """The "overrides" of path's queue entry, checked; {} where it has none."""
    entry = settings.get("que", {}).get(path) if isinstance(settings.get("que"), dict) else None
    return checked_overrides(entry.get("overrides") if isinstance(entry, dict) else None)


def checked_overrides(given):
    """A project's overrides as its queue entry holds them (None for none),
    checked: each key this module knows with a value of its kind."""
    if given is None:
        return {}
    if not isinstance(given, dict):
        raise ProjectRefused("the project's render settings are not readable")
    for key, kind in OVERRIDES.items():
        value = given.get(key)
        # JSON's true and false are ints to Python too.
        if value is not None and (not isinstance(value, kind) or (kind is int and isinstance(value, bool))):
            raise ProjectRefused("the project's render setting %s has a value that cannot be used: %r"
                                 % (key, value))
    return {key: value for key, value in given.items() if key in OVERRIDES and value is not None}


def apply_overrides(overrides):
    """Changes the loaded file in memory as the project's overrides say, and
    returns the scene to render. The .blend on disk stays as it was saved."""
    scene = bpy.context.scene
    if "scene" in overrides:
        scene = bpy.data.scenes.get(overrides["scene"])
        if scene is None:
            raise ProjectRefused('the file has no scene "%s"' % overrides["scene"])
    if "camera" in overrides:
        camera = scene.objects.get(overrides["camera"])
        if camera is None or camera.type != "CAMERA":
            raise ProjectRefused('the scene "%s" has no camera "%s"' % (scene.name, overrides["camera"]))
        scene.camera = camera
        # Markers bound to cameras would switch to theirs during the animation.
        for marker in scene.timeline_markers:
            marker.camera = None
    if "view_layer" in overrides:
        chosen = overrides["view_layer"]
        if chosen not in scene.view_layers:
            raise ProjectRefused('the scene "%s" has no view layer "%s"' % (scene.name, chosen))
        for layer in scene.view_layers:
            layer.use = layer.name == chosen
    render = scene.render
    if "output" in overrides:
        render.filepath = overrides["output"]
    if "file_format" in overrides:
        try:
            render.image_settings.file_format = overrides["file_format"]
        except TypeError:
            raise ProjectRefused('this Blender cannot write the file format "%s"' % overrides["file_format"]) from None
    if "resolution_percentage" in overrides:
        percentage = overrides["resolution_percentage"]
        if not 1 <= percentage <= 32767:
            raise ProjectRefused("the resolution percentage %d is outside 1 to 32767" % percentage)
        render.resolution_percentage = percentage
    if "samples" in overrides:
        samples = overrides["samples"]
        if not 1 <= samples <= 16777216:
            raise ProjectRefused("the samples %d are outside 1 to 16777216" % samples)
        if render.engine == "CYCLES":
            scene.cycles.samples = samples
        elif render.engine.startswith("BLENDER_EEVEE"):
            scene.eevee.taa_render_samples = samples
    return scene


# Cycles' GPU compute backends, best first, with the names users know them by.
GPU_BACKENDS = (("OPTIX", "OptiX"), ("CUDA", "CUDA"), ("HIP", "HIP"), ("ONEAPI", "oneAPI"), ("METAL", "Metal"))
NO_USABLE_GPU = "CPU (rendered on CPU: no usable GPU)"
# Engines that draw through OpenGL, whatever the device.
GL_ENGINES = {"BLENDER_EEVEE": "EEVEE", "BLENDER_EEVEE_NEXT": "EEVEE", "BLENDER_WORKBENCH": "Workbench"}


def enable_gpu():
    """Turns on the best GPU backend this Blender offers with all its devices.
    Returns the active devices' names (None when there are none), the
    backend's name and the names of the backends tried. A background Blender
    reads the user's saved preferences, which often have no GPU turned on:
    left as they are, the render would run on the CPU with nobody told."""
    preferences = bpy.context.preferences
    try:
        cycles = preferences.addons["cycles"].preferences
    except KeyError:
        return None, None, []
    # For this render alone: the user's saved preferences stay as they are.
    preferences.use_preferences_save = False
    tried = []
    for backend, name in GPU_BACKENDS:
        try:
            cycles.compute_device_type = backend
        except TypeError:
            continue  # not built into this Blender
        tried.append(name)
        cycles.get_devices()
        devices = [device for device in cycles.devices if device.type == backend]
        for device in devices:
            device.use = True
        active = [device.name for device in devices if device.use]
        if active:
            return ", ".join(active), name, tried
    cycles.compute_device_type = "NONE"
    return None, None, tried


GL_PROBE = """
import bpy, gpu
scene = bpy.context.scene
scene.render.engine = "BLENDER_WORKBENCH"
scene.render.resolution_x = scene.render.resolution_y = 4
bpy.ops.render.render()
print("GL renderer: " + gpu.platform.renderer_get())
"""
gl_renderer = None  # what GL_PROBE found, once this Blender has asked


def gl_context(engine):
    """The OpenGL renderer a background Blender gets on this machine. A Blender
    that cannot get a GL context aborts at its first frame, so another one
    tries first; ProjectRefused when it could not."""
    global gl_renderer
    if gl_renderer is None:
        try:
            probe = subprocess.run([bpy.app.binary_path, "-b", "--factory-startup", "--python-expr", GL_PROBE],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, errors="replace", timeout=300)
            lines = [line.strip() for line in probe.stdout.splitlines() if line.strip()]
            found = [line[len("GL renderer: "):] for line in lines if line.startswith("GL renderer: ")]
            if probe.returncode == 0 and found:
                gl_renderer = found[-1]
            else:
                ended = ("signal %d" % -probe.returncode if probe.returncode < 0
                         else "exit status %d" % probe.returncode)
                problem = "Blender ended with %s%s" % (ended, ": " + lines[-1] if lines else "")
        except (OSError, subprocess.SubprocessError) as error:
            problem = str(error)
        if gl_renderer is None:
            raise ProjectRefused("%s needs a GPU context, but Blender in the background could not get one "
                                 "on this machine (%s)" % (GL_ENGINES[engine], problem))
    return gl_renderer


def choose_device(scene, overrides):
    """Sets the device the project renders on before its first frame; returns
    how render_devices records it (None for engines this script knows nothing
    of). ProjectRefused when the GPU is asked and none is usable."""
    engine = scene.render.engine
    if engine in GL_ENGINES:
        renderer = gl_context(engine)
        # Mesa's software drivers draw on the CPU, whatever the engine asks.
        if any(name in renderer.lower() for name in ("llvmpipe", "softpipe", "swrast")):
            return "CPU: %s (software OpenGL)" % renderer
        return "GPU: %s (OpenGL)" % renderer
    if engine != "CYCLES":
        return None
    wanted = overrides.get("device", scene.cycles.device)
    if wanted not in ("CPU", "GPU"):
        raise ProjectRefused('the device "%s" is neither CPU nor GPU' % wanted)
    if wanted == "CPU":
        scene.cycles.device = "CPU"
        return "CPU"
    devices, backend, tried = enable_gpu()
    if devices:
        scene.cycles.device = "GPU"
        return "GPU: %s (%s)" % (devices, backend)
    if not overrides.get("gpu_fallback"):
        raise ProjectRefused("GPU rendering asked, but this Blender found no usable GPU (backends tried: %s)"
                             % (", ".join(tried) or "none"))
    scene.cycles.device = "CPU"
    return NO_USABLE_GPU
