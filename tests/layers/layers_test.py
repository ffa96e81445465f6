#!/usr/bin/env python3
"""Checks that every library includes only itself and the layers below it.

base is the leaf; config and assets stand on it; the host core on base and config; each engine on
the core's seam (host/engine.hpp) and its own folder; app on everything. A project include is a
quoted path whose first part names one of these folders; system and generated headers are not
checked.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCES = ('.cpp', '.hpp', '.h')
ENGINES = ('host/webkitgtk', 'host/win32')


def layer_of(path):
    """The layer a file (relative path text) belongs to, or None for files outside the layers."""
    for engine in ENGINES:
        if path.startswith(engine + '/'):
            return engine
    for top in ('base', 'config', 'assets', 'host', 'app'):
        if path.startswith(top + '/'):
            return top
    return None


# What each layer may include, by the included file's layer; the engines take only the seam from
# the core.
ALLOWED = {
    'base': {'base'},
    'config': {'base', 'config'},
    'assets': {'base', 'assets'},
    'host': {'base', 'config', 'host'},
    'host/webkitgtk': {'base', 'config', 'host/webkitgtk'},
    'host/win32': {'base', 'config', 'host/win32'},
    'app': {'base', 'config', 'assets', 'host', 'host/webkitgtk', 'host/win32', 'app'},
}
SEAM = {'host/engine.hpp'}


def faults(root):
    found = []
    for layer in ALLOWED:
        folder = root / layer
        for file in sorted(folder.rglob('*')):
            if file.suffix not in SOURCES or not file.is_file():
                continue
            relative = file.relative_to(root).as_posix()
            if layer_of(relative) != layer:
                continue  # an engine's file, checked under its own layer
            for included in INCLUDE.findall(file.read_text(encoding='utf-8', errors='replace')):
                target = layer_of(included)
                if target is None:
                    continue
                if target in ALLOWED[layer]:
                    continue
                if layer in ENGINES and included in SEAM:
                    continue
                found.append('%s includes %s (layer %s may not use %s)' % (relative, included, layer, target))
    return found


def self_check():
    """The checker itself, on a small tree with one fault of each kind and allowed uses around them."""
    import tempfile
    with tempfile.TemporaryDirectory() as temp:
        root = pathlib.Path(temp)
        files = {
            'base/a.hpp': '#include "base/b.hpp"\n#include "host/engine.hpp"\n',
            'config/c.hpp': '#include "base/a.hpp"\n#include <vector>\n',
            'assets/d.cpp': '#include "config/c.hpp"\n#include "tolvara_page_bundle.hpp"\n',
            'host/e.cpp': '#include "host/webkitgtk/w.hpp"\n#include "config/c.hpp"\n',
            'host/webkitgtk/w.cpp': '#include "host/engine.hpp"\n#include "host/ipc.hpp"\n',
            'host/win32/x.cpp': '  #  include "host/webkitgtk/w.hpp"\n#include "host/win32/y.hpp"\n',
            'app/z.cpp': '#include "host/win32/x.hpp"\n#include "assets/d.hpp"\n',
        }
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        got = sorted(line.split(' ')[0] + ' ' + line.split(' ')[2] for line in faults(root))
    expected = sorted(['base/a.hpp host/engine.hpp', 'assets/d.cpp config/c.hpp', 'host/e.cpp host/webkitgtk/w.hpp',
                       'host/webkitgtk/w.cpp host/ipc.hpp', 'host/win32/x.cpp host/webkitgtk/w.hpp'])
    if got != expected:
        print('the checker is wrong: found %r, expected %r' % (got, expected))
        return False
    return True


def main():
    if not self_check():
        return 1
    problems = faults(ROOT)
    for line in problems:
        print(line)
    if problems:
        print('%d includes against the layering' % len(problems))
        return 1
    print('layering holds')
    return 0


if __name__ == '__main__':
    sys.exit(main())
