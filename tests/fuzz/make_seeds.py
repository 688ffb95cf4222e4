#!/usr/bin/python3
"""Writes the seed corpus of the fuzz harnesses into tests/fuzz/corpus/.

Run it again only to add seeds: inputs that once made the program fail stay
in the corpus as regression cases (deep nesting, endless JPEG scans, frame
numbers that overflowed the frame count, a picture wider than X can draw)."""
import io
import json
import os

from PIL import Image

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def put(harness, name, data):
    os.makedirs(os.path.join(HERE, harness), exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(HERE, harness, name), "wb") as f:
        f.write(data)


entry = {"project_name": "scene", "frames": "249 (1 to 250)", "animation": True,
         "frame_list": ["1", "40"], "render_engine": "CYCLES", "output_folder": "/tmp/out",
         "status": True, "render_status": "waiting", "blender_app": "blender"}
session = {"save_file": "", "open_project": "temp.json",
           "que": {"/p/sc\u00e8ne_\U0001F600.blend": entry}, "app_rendering": False,
           "Que_list": {"/p/sc\u00e8ne_\U0001F600.blend": ["1", "40"]}}
record = {"project_name": "scene", "frames": [1, 250], "render_engine": "CYCLES",
          "output_folder": "/tmp/out", "blender_app": "blender"}

for harness in ("json", "checks"):
    put(harness, "session.json", json.dumps(session))
    put(harness, "record.json", json.dumps(record))
    put(harness, "deep_arrays.json", "[" * 600 + "]" * 600)
    put(harness, "deep_in_session.json",
        json.dumps(session)[:-1] + ', "deep": ' + "{\"k\": " * 600 + "1" + "}" * 600 + "}")
put("json", "numbers.json",
    "[0, -0.0, 1e-05, 1e+16, 100.0, 5e-324, 1.7976931348623157e+308, "
    "18446744073709551615, -9223372036854775808, 123456789.125]")
put("json", "strings.json", '["\\ud83d\\ude00", "\\u00e9\\n\\t\\"\\\\", "[{", ""]')
put("json", "first_start_settings.json", json.dumps({"blend_app": "", "open_project": "temp.json",
                                         "finished": [], "Rendering": False,
                                         "frame_number": [0, 256], "Que_list": {}}))
for name, frames in (("frames_int64", [-9223372036854775808, 9223372036854775807]),
                     ("frames_unsigned", [0, 18446744073709551615]),
                     ("frames_limits", [-1048574, 1048574])):
    put("checks", name + ".json", json.dumps(dict(record, frames=frames)))


def encoded(image, fmt, **options):
    out = io.BytesIO()
    image.save(out, fmt, **options)
    return out.getvalue()


def repeated_first_scan(jpeg, copies):
    sos = jpeg.index(b"\xff\xda")
    end = sos + 2
    while not (jpeg[end] == 0xFF and jpeg[end + 1] != 0 and not 0xD0 <= jpeg[end + 1] <= 0xD7):
        end += 1
    return jpeg[:end] + jpeg[sos:end] * copies + jpeg[end:]


picture = Image.radial_gradient("L").resize((48, 32)).convert("RGB")
jpeg = encoded(picture, "JPEG", quality=80)
progressive = encoded(picture, "JPEG", quality=80, progressive=True)
# The first byte picks the decoder (0 JPEG, 1 PNG, 2 GIF) and, with bit 2, a
# target size.
put("pictures", "jpeg", b"\x00" + jpeg)
put("pictures", "jpeg_shrunk", b"\x0c" + jpeg)
put("pictures", "progressive", b"\x00" + progressive)
put("pictures", "endless_scans", b"\x00" + repeated_first_scan(progressive, 300))
put("pictures", "cmyk", b"\x00" + encoded(picture.convert("CMYK"), "JPEG"))
put("pictures", "png_alpha", b"\x01" + encoded(picture.convert("RGBA"), "PNG"))
put("pictures", "png_wide", b"\x01" + encoded(Image.new("RGB", (33000, 8)), "PNG"))
put("pictures", "gif", b"\x02" + encoded(picture.convert("P"), "GIF"))
