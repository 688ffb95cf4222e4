"""Tells the render manager what a .blend project holds.

Run by the render manager when a project is added, with settings.json in the
working directory:
    <blender> <project path> --background --python blender_data_extractor.py
Adds to settings.json's "que", keyed by the project path exactly as it stands on
the command line, the project's name, first and last frame, render engine,
output folder and Blender's own executable path, and exits 0. On any failure it
exits 1 and leaves settings.json as it was.

Several projects chosen at once share a Blender, which saves its start for
every project after the first: further project paths follow a "--",
    <blender> <project path> --background --python blender_data_extractor.py -- <project path> ...
and are opened and read in turn. After each project (the first too) it prints
the line "render-manager: read <n> <status>", n counting the projects from 0
and status 0 when it was read, 1 when it failed; a project that fails leaves
the others to be read, and the exit status is 1 when any failed.

Beside those it records what the render manager offers to change for one
render: the scene the file was saved with and every scene with its frame
range, cameras and view layers; the saved scene's file format, resolution and
percentage, samples (Cycles and EEVEE) and device (null where the engine is
not Cycles). Each scene's record has its own of those, with its camera, render
engine and output path.
"""

import os
import sys
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(globals().get("__file__", ""))))

import bpy  # noqa: E402
import working_files  # noqa: E402


def project_name(path):
    name = os.path.basename(path)
    return name[:-len(".blend")] if name.lower().endswith(".blend") else name


def project_record(path):
    # Blender opens its default scene when the file cannot be read; that scene
    # must never be reported as the project.
    loaded = bpy.data.filepath
    if not loaded or not os.path.isfile(path) or not os.path.samefile(path, loaded):
        raise RuntimeError("Blender could not open " + path)
    scene = bpy.context.scene
    first_frame_file = scene.render.frame_path(frame=scene.frame_start)
    record = {
        "project_name": project_name(path),
        "frames": [int(scene.frame_start), int(scene.frame_end)],
        "render_engine": scene.render.engine,
        "output_folder": os.path.dirname(os.path.abspath(first_frame_file)),
        "blender_app": bpy.app.binary_path,
        "scene": scene.name,
        "scenes": [scene_record(s) for s in bpy.data.scenes],
    }
    record.update(saved_settings(scene))
    return record


def saved_settings(scene):
    """What the render manager offers to change, as the scene was saved."""
    render = scene.render
    cycles = render.engine == "CYCLES"
    return {
        "file_format": render.image_settings.file_format,
        "resolution": [int(render.resolution_x), int(render.resolution_y)],
        "resolution_percentage": int(render.resolution_percentage),
        "samples": (int(scene.cycles.samples) if cycles
                    else int(scene.eevee.taa_render_samples) if render.engine.startswith("BLENDER_EEVEE")
                    else None),
        "device": scene.cycles.device if cycles else None,
    }


def scene_record(scene):
    record = {
        "name": scene.name,
        "frames": [int(scene.frame_start), int(scene.frame_end)],
        "cameras": sorted(o.name for o in scene.objects if o.type == "CAMERA"),
        "view_layers": [layer.name for layer in scene.view_layers],
        "camera": scene.camera.name if scene.camera else None,
        "render_engine": scene.render.engine,
        "output": output_path(scene),
    }
    record.update(saved_settings(scene))
    return record


def output_path(scene):
    """The scene's output path made absolute ("//" is the project's folder),
    without the frame number and extension Blender adds: "/renders/shot_"."""
    folder, name = os.path.split(bpy.path.abspath(scene.render.filepath))
    return os.path.join(os.path.abspath(folder), name)


def add_to_queue(settings, path, record):
    settings.setdefault("que", {})[path] = record


def further_paths():
    return sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []


def read(path):
    record = project_record(path)
    working_files.update_json(working_files.SETTINGS, lambda settings: add_to_queue(settings, path, record))


def main():
    failed = False
    for n, path in enumerate([sys.argv[1]] + further_paths()):
        status = 0
        try:
            if n > 0:
                bpy.ops.wm.open_mainfile(filepath=path, load_ui=False)
            read(path)
        except Exception:
            traceback.print_exc()
            status = 1
            failed = True
        sys.stderr.flush()
        print("render-manager: read %d %d" % (n, status), flush=True)
    return 1 if failed else 0


sys.exit(main())
