"""Tells the render manager what a .blend project holds.

Run by the render manager when a project is added, with settings.json in the
working directory:
    <blender> <project path> --background --python blender_data_extractor.py
Adds to settings.json's "que", keyed by the project path exactly as it stands on
the command line, the project's name, first and last frame, render engine,
output folder and Blender's own executable path, and exits 0. On any failure it
exits 1 and leaves settings.json as it was.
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
    return {
        "project_name": project_name(path),
        "frames": [int(scene.frame_start), int(scene.frame_end)],
        "render_engine": scene.render.engine,
        "output_folder": os.path.dirname(os.path.abspath(first_frame_file)),
        "blender_app": bpy.app.binary_path,
    }


def add_to_queue(settings, path, record):
    settings.setdefault("que", {})[path] = record


def main():
    path = sys.argv[1]
    record = project_record(path)
    working_files.update_json(working_files.SETTINGS, lambda settings: add_to_queue(settings, path, record))


try:
    main()
except Exception:
    traceback.print_exc()
    sys.stderr.flush()
    sys.exit(1)
