#!/usr/bin/python3
"""The Pillow side of bench/pictures_bench.cpp.

Loads the jobs listed in the file given as the argument (one per line: path,
width, height, tab-separated; width 0 keeps the picture's own size) the way a
Pillow program would: Image.open, resize(size, Image.LANCZOS) when a size is
asked, ImageTk.PhotoImage. Each line "run" on standard input loads the whole
list once and answers with the milliseconds it took, the processor time it
used in milliseconds and the page faults it caused; any other line ends it.
"""
import resource
import sys
import time
import tkinter

from PIL import Image, ImageTk


def main():
    jobs = []
    with open(sys.argv[1], encoding="utf-8") as listing:
        for line in listing:
            path, width, height = line.rstrip("\n").split("\t")
            size = (int(width), int(height)) if int(width) else None
            jobs.append((path, size))
    root = tkinter.Tk()
    root.withdraw()
    print("ready", flush=True)
    for command in sys.stdin:
        if command.strip() != "run":
            break
        start = time.perf_counter()
        cpu_start = time.process_time()
        faults_start = resource.getrusage(resource.RUSAGE_SELF).ru_minflt
        photos = []
        for path, size in jobs:
            image = Image.open(path)
            if size:
                image = image.resize(size, Image.LANCZOS)
            photos.append(ImageTk.PhotoImage(image))
        elapsed = time.perf_counter() - start
        cpu = time.process_time() - cpu_start
        faults = resource.getrusage(resource.RUSAGE_SELF).ru_minflt - faults_start
        del photos  # the Tk images go here, outside the measured time
        print(f"{elapsed * 1000:.3f} {cpu * 1000:.3f} {faults}", flush=True)
    root.destroy()


if __name__ == "__main__":
    main()
