#!/usr/bin/env python3
"""Compares the "LANGUAGE" label as drawn in the program's window and in the bare-engine floor
(bench/window/floor.c) showing the same page, under the same font settings, and against the
program's own drawing without settings. A diagnostic, not a test: it prints what it sees and
leaves the label's crops, enlarged, in TOLVARA_SCREENSHOT_DIR (else /tmp).

Usage, inside run-in-xvfb.sh:
  label_compare.py <probe binary> <floor binary> <page folder> [gtk-settings-line ...]
Each gtk-settings line (say "gtk-xft-hintstyle=hintnone") goes into the settings.ini that GTK
reads for both windows, as a settings daemon would hand them over. TOLVARA_GDK_SCALE=2 draws at
twice the size.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_test as pt  # noqa: E402

# Where the label sits in a 1100 x 720 window, in CSS pixels, with room around it.
BOX = (12, 84, 90, 20)


def shots_dir():
    return os.environ.get("TOLVARA_SCREENSHOT_DIR", "/tmp")


def crop(path, scale, name):
    """The label's box cut from a window shot, and an enlarged copy to look at."""
    x, y, w, h = (v * scale for v in BOX)
    out = os.path.join(shots_dir(), name + ".png")
    subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", out], check=True)
    subprocess.run(["convert", out, "-scale", "800%", os.path.join(shots_dir(), name + "-large.png")], check=True)
    return out


def differing(a, b):
    """Pixels that differ by more than 10% between two crops of the same size."""
    r = subprocess.run(["compare", "-metric", "AE", "-fuzz", "10%", a, b, "null:"], capture_output=True, text=True)
    return int(float(r.stderr.split()[0]))


def settings(desktop, lines):
    os.makedirs(os.path.join(desktop.config, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(desktop.config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\n" + "".join(line + "\n" for line in lines))


def program_shot(probe, lines, scale, tag=""):
    desktop = pt.Desktop()
    try:
        settings(desktop, lines)
        desktop.env["GDK_SCALE"] = str(scale)
        with pt.loaded_probe(desktop, probe) as program:
            program.ask("document.head.insertAdjacentHTML('beforeend', '<style>* { animation: none !important;"
                        " transition: none !important; }</style>'); return true;")
            program.ask_until("the font", "return document.fonts.status === 'loaded';")
            path = pt.painted_now(program, "tolvara-label-program.png")
            return crop(path, scale, "tolvara-label-program%s" % ("-" + tag if tag else ""))
    finally:
        desktop.close()


def floor_shot(floor, page, lines, scale):
    desktop = pt.Desktop()
    try:
        settings(desktop, lines)
        desktop.env["GDK_SCALE"] = str(scale)
        data = os.path.join(desktop.root, "floor-data")
        os.makedirs(data)
        proc = subprocess.Popen([floor, page, data], env=desktop.env, stderr=subprocess.DEVNULL)
        try:
            window = pt.wait_for("the floor's window", lambda: pt.run(
                "xdotool", "search", "--onlyvisible", "--name", "Tolvara floor", env=desktop.env).stdout.split())[0]
            path = os.path.join(shots_dir(), "tolvara-label-floor-window.png")
            # Painted once the label holds ink and looks the same twice running.
            last = []

            def steady():
                pt.run("import", "-window", window, path, env=desktop.env)
                now = crop(path, scale, "tolvara-label-floor")
                ink = subprocess.run(["convert", now, "-format", "%[fx:minima]", "info:"],
                                     capture_output=True, text=True).stdout
                done = bool(last) and float(ink or 1) < 0.6 and differing(now, last[0]) == 0
                if not last:
                    last.append(os.path.join(shots_dir(), "tolvara-label-floor-before.png"))
                subprocess.run(["cp", now, last[0]], check=True)
                return now if done else None
            return pt.wait_for("the floor's label", steady, interval=0.5)
        finally:
            proc.terminate()
            proc.wait()
    finally:
        desktop.close()


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    probe, floor, page, lines = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    scale = int(os.environ.get("TOLVARA_GDK_SCALE", "1"))
    print("settings:", lines or "none", "scale:", scale)
    plain = program_shot(probe, [], scale, "plain")
    program = program_shot(probe, lines, scale)
    floor = floor_shot(floor, page, lines, scale)
    print("pixels of the label differing between the program and the floor:", differing(program, floor))
    print("pixels of the label differing between the program with and without the settings:", differing(program, plain))
    print("crops:", program, floor, plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
