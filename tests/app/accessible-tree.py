"""Starts the window program and reads its accessible tree through AT-SPI:
the program is one frame, with no stray window beside it, and every control
in it has a name, the two labels tied to the boxes they name.

    accessible-tree.py PROGRAM HOMEPAGE
"""
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Each node as "role 'name'", indented by its depth, with the relations it
# has to others by their names. The memo's unnamed fillers are Qt's parts of
# it (its viewport, the scroll bars' holders), no controls.
EXPECTED = """\
application 'dotmosaic'
  frame 'Dotmosaic'
    label 'Path' label-for:'Path'
    label 'Loading Generated HTML ...'
    label 'File Informations' label-for:'File Informations'
    label 'Programmed by Vantrell ('
    label '{homepage}'
    label ')'
    push button 'Generate It' controller-for:'Dotmosaic'
    text 'Path' labelled-by:'Path'
    push button 'Select Image' controller-for:'Dotmosaic'
    frame 'Image pane'
      label 'Picture'
    filler 'Preview'
      document web ''
    progress bar 'Progress'
    text 'File Informations' labelled-by:'File Informations'
      filler ''
      filler ''
        scroll bar 'File Informations' controller-for:'File Informations'
      filler ''
        scroll bar 'File Informations' controller-for:'File Informations'
    push button 'Close' controller-for:'Dotmosaic'
    push button 'Who ?' controller-for:'Dotmosaic'
"""


def describe(node, depth, lines):
    line = "  " * depth + f"{node.get_role_name()} '{node.get_name()}'"
    for relation in node.get_relation_set() or []:
        targets = [relation.get_target(i).get_name() for i in range(relation.get_n_targets())]
        line += f" {relation.get_relation_type().value_nick}:" + ",".join(f"'{t}'" for t in targets)
    lines.append(line)
    for i in range(node.get_child_count()):
        describe(node.get_child_at_index(i), depth + 1, lines)


def tree(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                lines = []
                describe(app, 0, lines)
                return "\n".join(lines) + "\n"
        except gi.repository.GLib.Error:
            pass  # an application that went away meanwhile
    return ""


def main():
    program, homepage = sys.argv[1:3]
    expected = EXPECTED.format(homepage=homepage)
    started = subprocess.Popen([program], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seen = ""
    try:
        # The tree fills as the window and its preview come up; a minute is
        # long past any start on a busy machine.
        deadline = time.monotonic() + 60
        while started.poll() is None and time.monotonic() < deadline:
            seen = tree(started.pid)
            if seen == expected:
                break
            time.sleep(0.2)
    finally:
        started.terminate()
        errors = started.communicate(timeout=60)[1].decode(errors="replace")
    if seen != expected:
        print("FAIL: the accessible tree is\n" + seen + "\nnot\n" + expected)
        print("--- the program's errors:\n" + errors)
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
