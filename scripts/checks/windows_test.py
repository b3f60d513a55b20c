#!/usr/bin/env python3
"""Checks the Windows builds: as static PE files, and under wine against the
native build.

- Each program of each Windows build is a PE for its machine that needs no
  DLL beyond the system's (a default mingw-w64 link needs libstdc++-6.dll
  and fails to start without it).
- The Windows build's unit tests pass under wine.
- Under wine, the assembler gives the native build's standard output (byte
  for byte), standard error, status and files on the sample firmware: in
  full, without psram with tickless UART, and with a forbidden symbol; with
  blanks, a quote and non-ASCII in the package path and the ELF path, as
  POSIX paths and as Windows ones; and two runs with different firmware
  give different images.
- The launcher uploads to the stand-in tool as the native one does; a table
  of upload words reaches the tool as the same words; an upload holds off a
  build; ending the launcher with TerminateProcess ends the tool too.
- Windows' own faults: a non-ASCII PATH entry, the .exe named in messages,
  a device as the check list, stale pieces whose names differ by case,
  paths of 300 characters, the manifest, and Ctrl-C sent through
  wineconsole (under xvfb-run) by the ctrl_c helper.

Wine runs in one WoW64 prefix under the build directory, with its server
started first: started inside a test, wine's services keep the test's
output pipe open. The 64-bit programs start through wine64's loader, the
32-bit ones through wine's. A prefix made before wine32 was installed is
made again. Each group also runs alone, in a process of its own (`--group`,
a CTest test each): Setup's groups make the prefix and its server and
arduino-builder.exe, each machine's probe leaves its result under
NATIVE_BUILD_DIR, Teardown stops the server, and every group has a
temporary directory of its own. Every row runs for both machines; what wine cannot do (Ctrl-Break,
closing the console) is the only skip. A row that cannot run, a wine
that cannot start a program, a crash or a timeout in a row group is a FAIL
row, and the rows after it still run.

usage: scripts/checks/windows_test.py [--list | --group ID] NATIVE_BUILD_DIR X86_64_BUILD_DIR [I686_BUILD_DIR]
  NATIVE_BUILD_DIR holds a native build of image_assembler, upload_launcher
  and the sample tools; the Windows ones the same built with
  cmake/toolchain-*-w64-mingw32.cmake, with their tests. The wine prefix is
  made in the directory above X86_64_BUILD_DIR.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from checks import wine as winelib  # noqa: E402
from checks.harness import RowCase, group, group_option, report, skip, stage_main  # noqa: E402
from checks.pe import MACHINES, pe_problems  # noqa: E402
from checks.run import run  # noqa: E402
from checks.sample import (CHECK_LIST, FIRMWARE, SAMPLE, TOOL, TOP, firmware,  # noqa: E402
                           sample_package)
from checks.sides import (assembler_against_native, compare_runs, package_tree,  # noqa: E402
                          upload_against_native)
from checks.tree import diff_trees  # noqa: E402
from checks.wine import loader, windows_path  # noqa: E402

PROGRAMS = {"image_assembler": "assembler", "upload_launcher": "launcher"}
# Names a path may hold that a plain main would lose: Łukasz and 漢字.
ODD = "odd dir 'q' \u0141ukasz \u6f22\u5b57"


def same_run(what, native, windows, native_pkg, windows_pkg, map_out=None):
    """A row: the Windows run did what the native one did."""
    detail = compare_runs(native, windows, native_pkg, windows_pkg, map_out)
    return report(not detail, what, detail)


def check_pe(build, machine):
    for name in PROGRAMS:
        path = program_path(build, name, True)
        if not os.path.exists(path):
            report(False, f"{machine}: {name}.exe is built", path)
            continue
        problems = pe_problems(path, machine)
        report(not problems, f"{machine}: {name}.exe is a static PE for {MACHINES[machine]}",
               "    " + "; ".join(problems))


def check_assembler(tmp, wine, native, build, timings):
    exe = program_path(build, "image_assembler", True)
    for case in FIRMWARE:
        detail, native_time, wine_time = assembler_against_native(tmp, wine, native, exe, case)
        if case == "full":
            timings.append((native_time, wine_time))
        report(not detail, f"assembler, {case}: the native run's output, status and files",
               detail)


def check_launcher(tmp, wine, native, build, words):
    exe = program_path(build, "upload_launcher", True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
        details = list(pool.map(
            lambda row: upload_against_native(tmp, wine, native, exe, *row), words))
    for (name, _, _), detail in zip(words, details):
        report(not detail, f"launcher: upload words, {name}", detail)


def quoted(text):
    """As the programs quote an argument for a command line."""
    return "'" + text.replace("'", "'\\''") + "'"

def program_path(build, name, windows):
    return os.path.join(build, PROGRAMS[name], name + (".exe" if windows else ""))


def unit_tests(wine, build):
    folder = os.path.join(build, "tests", "windows")
    for exe in ("windows_unit_tests.exe", "windows_command_line_tests.exe"):
        if not os.path.exists(os.path.join(folder, exe)):
            report(False, f"unit tests: {exe} is built", os.path.join(folder, exe))
            continue
        r = wine.run(os.path.join(folder, exe), [])
        out = r.stdout.decode(errors="replace")
        cases = re.findall(r"^\[ +(OK|FAILED|SKIPPED) +\] (\S+) \(", out, re.M)
        if not cases:
            report(False, f"unit tests: {exe} ran", out + r.stderr.decode(errors="replace"))
        for result, name in cases:
            if result == "SKIPPED":
                skip(f"unit: {name}", "skipped by the test")
            else:
                report(result == "OK", f"unit: {name}",
                       out if result != "OK" else "")
        if cases and r.returncode != 0 and all(c[0] != "FAILED" for c in cases):
            report(False, f"unit tests: {exe} ends 0", out)


def check_stale_firmware(tmp, wine, native, build):
    """Two runs with different firmware in one package: the second image is
    the second firmware's (an inode of 0 made every ELF path the package's
    own copy, so the first firmware stayed)."""
    exe = program_path(build, "image_assembler", True)
    first = firmware(os.path.join(tmp, "stale", "a", "application.axf"), [])
    second = firmware(os.path.join(tmp, "stale", "b", "application.axf"),
                      ["--no-xip", "--mode", "TL_RTC_WAKEUP"])
    images = {}
    for side in ("native", "windows"):
        pkg = os.path.join(tmp, "stale", side)
        sample_package(pkg, native, build if side == "windows" else None)
        results = []
        for elf in (first, second):
            if side == "native":
                r = run([program_path(native, "image_assembler", False), pkg, elf, "", CHECK_LIST])
            else:
                r = wine.run(exe, [pkg, elf, "", CHECK_LIST])
            image = os.path.join(pkg, "km0_km4_image2.bin")
            with open(image, "rb") if os.path.exists(image) else open(os.devnull, "rb") as f:
                results.append((r, f.read() if os.path.exists(image) else None))
        images[side] = results
    (n1, ni1), (n2, ni2) = images["native"]
    (w1, wi1), (w2, wi2) = images["windows"]
    ok = (None not in (ni1, ni2) and ni1 != ni2 and (wi1, wi2) == (ni1, ni2)
          and w2.stdout == n2.stdout)
    report(ok, "assembler: a second run with other firmware packs that firmware",
           f"    images made: native {ni1 is not None} {ni2 is not None}, "
           f"windows {wi1 is not None} {wi2 is not None}; status native "
           f"{n1.returncode} {n2.returncode}, windows {w1.returncode} {w2.returncode}\n"
           f"    windows images differ: {wi1 != wi2}; equal native: {(wi1, wi2) == (ni1, ni2)}\n"
           f"    second run's stderr, windows: {w2.stderr.decode(errors='replace')}\n"
           f"    second run, native:\n{n2.stdout.decode(errors='replace')}"
           f"    windows:\n{w2.stdout.decode(errors='replace')}")
    # The package's own copy as the ELF path: no copy onto itself.
    for side in ("native", "windows"):
        pkg = os.path.join(tmp, "stale", side)
        own = os.path.join(pkg, "application.axf")
        if side == "native":
            images[side] = run([program_path(native, "image_assembler", False), pkg, own, "", CHECK_LIST])
        else:
            images[side] = wine.run(exe, [pkg, own, "", CHECK_LIST])
    same_run("assembler: the package's own application.axf is not copied onto itself",
             images["native"], images["windows"], os.path.join(tmp, "stale", "native"),
             os.path.join(tmp, "stale", "windows"),
             map_out=lambda text: text.replace(
                 os.path.join(tmp, "stale", "windows").encode(),
                 os.path.join(tmp, "stale", "native").encode()))


def check_odd_paths(tmp, wine, native, build):
    exe = program_path(build, "image_assembler", True)
    base = os.path.join(tmp, ODD)
    elf = firmware(os.path.join(base, "fw " + ODD, "application.axf"), ["--no-psram"])
    for form in ("POSIX", "Windows"):
        pkgs = {}
        for side in ("native", "windows"):
            pkgs[side] = os.path.join(base, f"{form} {side} {ODD}")
            sample_package(pkgs[side], native, build if side == "windows" else None)
        n = run([program_path(native, "image_assembler", False), pkgs["native"], elf, "", CHECK_LIST])
        if form == "POSIX":
            w = wine.run(exe, [pkgs["windows"], elf, "", CHECK_LIST])
            back = None
        else:
            w = wine.run(exe, [windows_path(pkgs["windows"]), windows_path(elf), "",
                               windows_path(CHECK_LIST)])
            # The echo names the paths as they were given.
            def back(text):
                for path in (elf, CHECK_LIST):
                    for form in (quoted, lambda p: p):
                        text = text.replace(form(windows_path(path)).encode(),
                                            form(path).encode())
                return text
        same_run(f"assembler: blanks, a quote and non-ASCII in {form} paths",
                 n, w, pkgs["native"], pkgs["windows"], map_out=back)


WORDS = [
    ("plain", ["-p COM3 -b 1500000"], ["-p", "COM3", "-b", "1500000"]),
    ("backslashes", ["--port C:\\\\dev\\\\x 'C:\\dir\\' a\\\\\\\\b"],
     ["--port", "C:\\dev\\x", "C:\\dir\\", "a\\\\b"]),
    ("quotes", ["\"say \\\"hi\\\"\" 'it'\\''s' \\\"bare\\\""],
     ["say \"hi\"", "it's", "\"bare\""]),
    ("blanks", ["'two  blanks' \"tab\there\"", "extra word"],
     ["two  blanks", "tab\there", "extra word"]),
    ("an empty word", ["'' -p \"\"", ""], ["", "-p", "", ""]),
    ("a trailing backslash", ["'ends\\' last\\"], ["ends\\", "last\\"]),
]


def tool_processes(marker):
    """Wine shows a program's command line as it was given, so the tool is
    found by a word of its own."""
    r = run(["pgrep", "-f", "vexmor_image_tool .*" + marker])
    return r.stdout.split()


def wait_for(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


def check_terminate_and_lock(tmp, wine, native, build):
    pkg = os.path.join(tmp, "kill", "package")
    sample_package(pkg, native, build)
    log = os.path.join(tmp, "kill", "tool.log")
    until = os.path.join(tmp, "kill", "until")
    env = dict(wine.env, STANDIN_UPLOAD_LOG=windows_path(log),
               STANDIN_UPLOAD_UNTIL=windows_path(until), STANDIN_UPLOAD_QUIET="1")
    marker = "row-%d-%d" % (os.getpid(), time.monotonic_ns())
    # A name of its own: taskkill /IM ends every program of the name, and
    # the other groups' launchers run at the same time.
    image = f"upload_launcher_{marker.replace('-', '_')}.exe"
    shutil.copy(program_path(build, "upload_launcher", True), os.path.join(tmp, "kill", image))
    launcher = subprocess.Popen(
        wine.argv(os.path.join(tmp, "kill", image), [pkg, "-p COM3 " + marker]),
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        uploading = wait_for(lambda: os.path.exists(log), 30)
        before = tool_processes(marker)
        # A build while the upload holds the lock waits for it.
        elf = firmware(os.path.join(tmp, "kill", "fw", "application.axf"), [])
        build_run = subprocess.Popen(
            wine.argv(program_path(build, "image_assembler", True), [pkg, elf, "", CHECK_LIST]),
            env=wine.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE)
        time.sleep(3)
        waiting = build_run.poll() is None
        # What the IDE does to stop a tool. A loaded wine may miss the first
        # try, so it is made again before the row counts as failed.
        for _ in range(3):
            # The 64-bit taskkill sees the programs of both machines; the
            # 32-bit one misses a 64-bit launcher.
            run([loader("x86_64"), "taskkill", "/F", "/IM", image],
                env=wine.env)
            try:
                launcher.wait(timeout=20)
                break
            except subprocess.TimeoutExpired:
                pass
        gone = wait_for(lambda: not tool_processes(marker), 5)
        left = tool_processes(marker)
        ended = launcher.poll() is not None
        report(uploading and bool(before) and ended and gone,
               "launcher: ending it with TerminateProcess during the upload ends the tool",
               f"    tool logged: {uploading}; launcher ended: {ended}; "
               f"tool processes before {before}, after {left}")
        try:
            b_out, b_err = build_run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            build_run.kill()
            b_out, b_err = build_run.communicate()
            b_err += b"\n(still running after 60 s: killed)"
        report(waiting and build_run.returncode == 0 and
               b_err.decode(errors="replace").startswith(
                   "image_assembler: waiting for another run in '" + pkg + "'\n"),
               "assembler: a build waits for the lock an upload holds, then runs",
               f"    waited: {waiting}; status {build_run.returncode}; stderr {b_err!r}")
    finally:
        for p in (launcher,):
            if p.poll() is None:
                p.kill()
                p.wait()
        for pid in tool_processes(marker):
            subprocess.run(["kill", "-9", pid.decode()])


# Lines the runner reads, run by lines_sh in a directory laid out by
# lines_dir(): globs, built-ins, quotes, and refused syntax.
LINES = [
    "rm -f *.bin",
    "rm -f image*.bin",
    "rm -f *.nomatch",
    "cat p1 missing p2 > joined",
    "cat 'p 1' \"p 2\" 'it'\\''s' > quoted",
    "cp p1 p1",
    "cp p1 ./copy",
    "sort in.txt > sorted",
    "cat p1 in.txt | sort > piped",
    "sort in.txt | cat",
    "cat missing > emptied",
    "sort in.txt; cat p1",
    "cat p1 && cat p2",
    "cat $HOME",
    "cat `p1`",
    "sort < in.txt",
    "cat p1 2> err",
    "no_such_program x",
]


def lines_dir(dest, plant):
    os.makedirs(os.path.join(dest, "image"))
    os.makedirs(os.path.join(dest, "sub"))
    files = {"a.bin": b"a", "B.bin": b"B", ".hidden.bin": b"h", "image1.bin": b"i",
             "sub/x.bin": b"x", "p1": b"one\n", "p2": b"two\n", "p 1": b"p1\n",
             "p 2": b"p2\n", "it's": b"q\n", "emptied": b"old\n",
             "in.txt": b"b\n\xc3\xa9\nB\na\nz\xff\nlast"}
    for name, data in files.items():
        with open(os.path.join(dest, name), "wb") as f:
            f.write(data)
    # Windows' own sort.exe, or one planted in the package, must never run.
    for name in plant:
        shutil.copy(plant[name], os.path.join(dest, name))


def check_lines(tmp, wine, native, build, first, end):
    """LINES[first:end]; the first part tells of a missing lines_sh."""
    native_sh = os.path.join(native, "tests", "lines", "lines_sh")
    windows_sh = os.path.join(build, "tests", "windows", "lines_sh.exe")
    if not os.path.exists(native_sh) or not os.path.exists(windows_sh):
        if first == 0:
            report(False, "lines: the runner's lines against the native build",
                   f"    no lines_sh in the native or the Windows build: {native_sh}, "
                   f"{windows_sh}")
        return
    print_args = os.path.join(build, "tests", "windows", "print_args.exe")
    plant = {n + ".exe": print_args for n in ("sort", "cp", "cat", "rm")}
    path_dir = os.path.join(tmp, "lines", "path")
    os.makedirs(path_dir)
    for name in plant:
        shutil.copy(print_args, os.path.join(path_dir, name))
    env = {"WINEPATH": windows_path(path_dir) + ";" + wine.env["WINEPATH"]}
    for i, line in list(enumerate(LINES))[first:end]:
        dirs = {}
        for side in ("native", "windows"):
            dirs[side] = os.path.join(tmp, "lines", str(i), side)
            lines_dir(dirs[side], plant if side == "windows" else {})
        n = run([native_sh, "-c", line], cwd=dirs["native"],
                env=dict(os.environ, LC_ALL="C"))
        w = wine.run(windows_sh, ["-c", line], env=env, cwd=dirs["windows"])
        detail = []
        if (n.stdout, n.stderr, n.returncode) != (w.stdout, w.stderr, w.returncode):
            detail.append(f"    native {n.returncode} {n.stdout!r} {n.stderr!r}\n"
                          f"    windows {w.returncode} {w.stdout!r} {w.stderr!r}")
        a = {k: v for k, v in package_tree(dirs["native"], False).items()}
        b = {k: v for k, v in package_tree(dirs["windows"], False).items() if k not in plant}
        if a != b:
            detail.append(diff_trees(a, b))
        report(not detail, f"lines: {line}", "\n".join(detail))


# The build system's own Windows build, from Debian's source: the IDE's, so
# 32-bit (FIT_BUILDER_GOARCH=amd64 tries the 64-bit one).
BUILDER_ARCH = os.environ.get("FIT_BUILDER_GOARCH", "386")
BUILDER_BOARDS = ["full", "no_psram:wakeup=tl_uart"]
# Called from loop() and kept out of line, so the link keeps it.
FORBIDDEN_SKETCH = """// Calls a symbol of the check list.
extern "C" void __attribute__((noinline)) malloc_debug_hook(void) { __asm__ volatile(""); }
void setup() {}
void loop() { malloc_debug_hook(); }
"""


WINE_START_FAILED = re.compile(rb"fork/exec [^\n]*: Internal error\.")


def builder_path(build):
    cache = os.path.join(os.path.dirname(os.path.abspath(build)), "arduino-builder-windows")
    return cache, os.path.join(cache, f"arduino-builder-{BUILDER_ARCH}.exe")


def builder_exe(build):
    """Builds it unless the cache has it: the path and the build's run."""
    cache, exe = builder_path(build)
    r = run([os.path.join(TOP, "tests", "windows", "build-arduino-builder"), cache,
             BUILDER_ARCH], timeout=900)
    return exe, r


def builder_layout(root, native, build):
    """The sample platform laid out for a build: as a sketchbook's hardware
    folder, with the Windows tools when `build` is given, and the programs."""
    hardware = os.path.join(root, "hardware")
    package = os.path.join(hardware, "sample", "km")
    os.makedirs(os.path.join(hardware, "sample"))
    shutil.copytree(os.path.join(SAMPLE, "arduino"), package)
    sample_package(package, native, build)
    shutil.copytree(os.path.join(SAMPLE, "blink"), os.path.join(root, "sketchbook", "blink"))
    os.makedirs(os.path.join(root, "build"))
    programs = os.path.join(root, "programs")
    os.makedirs(programs)
    for name in PROGRAMS:
        shutil.copy(program_path(build or native, name, bool(build)), programs)
    return hardware, package


def builder_args(board, paths, extra_hardware):
    """paths: the root, the toolchain and the sketch, in the form the
    build's host names them; every directory is under the root."""
    root, toolchain, sketch = paths
    sep = "\\" if root.startswith("Z:") else "/"
    hardware = sep.join([root, "hardware"])
    return ["-compile", "-verbose", "-hardware", extra_hardware, "-hardware", hardware,
            "-tools", hardware, "-fqbn", "sample:km:" + board,
            "-build-path", sep.join([root, "build"]),
            "-prefs=runtime.tools.arm-none-eabi-gcc.path=" + toolchain,
            "-prefs=tools.image_tools.path=" + sep.join([root, "programs", ""]), sketch]


def builder_runs(tmp, wine, native, build, exe, name, board, change=None):
    """The same build by Debian's arduino-builder and, under wine, by its
    Windows build; each in a directory with a blank in its name."""
    results = {}
    for side in ("linux", "windows"):
        root = os.path.join(tmp, "builder", name, side + " side")
        hardware, package = builder_layout(root, native, build if side == "windows" else None)
        sketch = os.path.join(root, "sketchbook", "blink", "blink.ino")
        if change:
            change(side, package, sketch)
        if side == "linux":
            r = run(["arduino-builder"] + builder_args(
                board, (root, "/usr", sketch), "/usr/share/arduino-builder"))
        else:
            # Under the blank too, so that the assembler's commands start
            # programs whose paths hold one.
            toolchain = os.path.join(root, "toolchain")
            shutil.copytree(os.path.join(build, "tests", "windows", "toolchain"), toolchain)
            # ctags is no option: the build runs it for the sketch's prototypes.
            ctags_hw = os.path.join(root, "ctags-hardware")
            os.makedirs(ctags_hw)
            with open(os.path.join(ctags_hw, "platform.txt"), "w") as f:
                f.write(f"tools.ctags.path={windows_path(toolchain)}\\bin\n"
                        "tools.ctags.cmd.path={path}/arduino-ctags\n"
                        'tools.ctags.pattern="{cmd.path}" -u --language-force=c++ -f - '
                        "--c++-kinds=svpf --fields=KSTtzns --line-directives "
                        '"{source_file}"\n')
            args = builder_args(board, (windows_path(root), windows_path(toolchain),
                                        windows_path(sketch)), windows_path(ctags_hw))
            argv = [loader("i686" if BUILDER_ARCH == "386" else "x86_64"), exe] + args
            r = run(argv, env=wine.env)
            # Wine under load at times fails a CreateProcess of the build
            # system's with ERROR_INTERNAL_ERROR: that program never started,
            # so nothing of ours ran, and the build is made again from scratch.
            for _ in range(2):
                if not WINE_START_FAILED.search(r.stderr):
                    break
                print(f"  note: {WINE_START_FAILED.search(r.stderr).group(0).decode()}; "
                      "the build is made again")
                shutil.rmtree(os.path.join(root, "build"))
                os.makedirs(os.path.join(root, "build"))
                r = run(argv, env=wine.env)
        results[side] = (r, root, package)
    return results


def linux_text(text, root, toolchain):
    """A Windows build's console text in the Linux build's terms."""
    text = text.decode(errors="replace").replace("\r\n", "\n")
    text = text.replace(windows_path(toolchain), "/usr").replace(windows_path(root), root)
    # The build system's own name for the null device on each host.
    return text.replace("\\", "/").replace(' -o "nul"', ' -o "/dev/null"')


def compare_builds(what, results, check=None):
    (lr, lroot, lpkg), (wr, wroot, wpkg) = results["linux"], results["windows"]
    toolchain = os.path.join(wroot, "toolchain")
    detail = []
    w_out = linux_text(wr.stdout, wroot, toolchain).replace(wroot, lroot)
    w_err = linux_text(wr.stderr, wroot, toolchain).replace(wroot, lroot)
    l_out, l_err = lr.stdout.decode(errors="replace"), lr.stderr.decode(errors="replace")
    if check is None:
        if lr.returncode != wr.returncode:
            detail.append(f"    status linux {lr.returncode}, windows {wr.returncode}")
        if (l_out, l_err) != (w_out, w_err):
            detail.append(f"    linux:\n{l_out}{l_err}\n    windows, paths mapped:\n{w_out}{w_err}\n"
                          f"    ends: linux {l_out[-40:]!r} {l_err[-40:]!r}, windows "
                          f"{w_out[-40:]!r} {w_err[-40:]!r}")
        a, b = package_tree(lpkg, False), package_tree(wpkg, True)
        if a != b:
            detail.append(diff_trees(a, b))
    else:
        detail += check(lr, l_out, l_err, wr, w_out, w_err, lpkg, wpkg)
    return report(not detail, what, "\n".join(detail))


def check_arduino_builder(tmp, wine, native, build):
    exe, made = builder_exe(build)
    if not report(os.path.exists(exe), f"arduino-builder.exe ({BUILDER_ARCH}) is built",
                  made.stdout.decode(errors="replace") + made.stderr.decode(errors="replace")):
        return
    if not shutil.which("arduino-builder"):
        report(False, "arduino-builder: the Linux build to compare with is installed")
        return
    for board in BUILDER_BOARDS:
        compare_builds(f"arduino-builder.exe: {board}: the Linux build's images and console text",
                       builder_runs(tmp, wine, native, build, exe, board.replace(":", "_"), board))


def check_builder_refusals(tmp, wine, native, build):
    """The builds that must fail; check_arduino_builder tells of a missing
    arduino-builder, on either side."""
    _, exe = builder_path(build)
    if not os.path.exists(exe) or not shutil.which("arduino-builder"):
        return

    def forbidden(side, package, sketch):
        with open(sketch, "w") as f:
            f.write(FORBIDDEN_SKETCH)

    def refused(lr, l_out, l_err, wr, w_out, w_err, lpkg, wpkg):
        refusal = ("\nERROR:   The debug heap hook must not ship; build without "
                   "DEBUG_HEAP.\n\nexit status 255\n")
        detail = []
        if wr.returncode == 0 or l_err != refusal or w_err != l_err:
            detail.append(f"    status linux {lr.returncode}, windows {wr.returncode}\n"
                          f"    stderr linux {l_err!r}\n    windows {w_err!r}")
        if os.path.exists(os.path.join(wpkg, "km0_km4_image2.bin")):
            detail.append("    an image is left")
        return detail

    compare_builds("arduino-builder.exe: a forbidden symbol called from loop() is refused",
                   builder_runs(tmp, wine, native, build, exe, "forbidden", "full", forbidden),
                   refused)

    def no_pick(side, package, sketch):
        os.remove(os.path.join(package, "tools", "macos", "pick" + (".exe" if side == "windows" else "")))

    def failed(lr, l_out, l_err, wr, w_out, w_err, lpkg, wpkg):
        summary = re.search(r"^ERROR: 6 of 25 commands failed; the first ended with .*: "
                            r"\./tools/macos/pick 536870912 \d+ ram_2\.r\.bin ram_2\.bin raw$",
                            w_err, re.M)
        if wr.returncode != 0 and summary and "removed the incomplete image" in w_err and not \
                os.path.exists(os.path.join(wpkg, "km0_km4_image2.bin")):
            return []
        return [f"    status {wr.returncode}\n    stderr {w_err!r}"]

    compare_builds("arduino-builder.exe: a missing pick.exe fails with the failure summary",
                   builder_runs(tmp, wine, native, build, exe, "no pick", "full", no_pick),
                   failed)


# Inputs past the sort's comparison-only size and the copy's block size,
# with NULs, high bytes and a last line without its end.
def block_files():
    nm = b"".join(b"%08x %c sym_%d\n" % (0x10000000 + 4 * (i * 7919 % 3000),
                                         b"TtDA"[i % 4], i % 2500)
                  for i in range(5000))
    odd = b"".join(b"key%03d\x00%c\xff\n" % (i % 40, 97 + i % 3) for i in range(400))
    blob = bytes((i * 131 + i // 251) % 256 for i in range(200001))
    return {"nm.txt": nm, "odd.txt": odd + b"no end", "blob.bin": blob,
            "block.bin": blob[:65536], "empty": b""}


BLOCK_LINES = [
    "sort nm.txt > map",
    "cat odd.txt nm.txt | sort > map",
    "sort odd.txt empty odd.txt",
    "cp blob.bin copy.bin",
    "cp block.bin copy.bin",
    "cp blob.bin block.bin",
]


def check_builtin_blocks(tmp, wine, native, build):
    native_sh = os.path.join(native, "tests", "lines", "lines_sh")
    windows_sh = os.path.join(build, "tests", "windows", "lines_sh.exe")
    if not os.path.exists(native_sh) or not os.path.exists(windows_sh):
        report(False, "lines: sort and cp past their block sizes",
               "    no lines_sh in the native or the Windows build")
        return
    files = block_files()
    for i, line in enumerate(BLOCK_LINES):
        dirs = {}
        for side in ("native", "windows"):
            dirs[side] = os.path.join(tmp, "blocks", str(i), side)
            os.makedirs(dirs[side])
            for name, data in files.items():
                with open(os.path.join(dirs[side], name), "wb") as f:
                    f.write(data)
        n = run([native_sh, "-c", line], cwd=dirs["native"],
                env=dict(os.environ, LC_ALL="C"))
        w = wine.run(windows_sh, ["-c", line], cwd=dirs["windows"])
        detail = []
        if (n.stdout, n.stderr, n.returncode) != (w.stdout, w.stderr, w.returncode):
            detail.append(f"    native {n.returncode} {n.stdout[:200]!r} {n.stderr!r}\n"
                          f"    windows {w.returncode} {w.stdout[:200]!r} {w.stderr!r}")
        diff = diff_trees(package_tree(dirs["native"], False), package_tree(dirs["windows"], False))
        if diff:
            detail.append(diff)
        report(not detail, f"lines: {line}", "\n".join(detail))


def native_and_windows(tmp, name, native, build, wine, options, args, plant=None,
                       env=None):
    """One firmware, a package per side; `args` gives the arguments after
    the package and the ELF path; `plant` changes each package first."""
    elf = firmware(os.path.join(tmp, name, "fw", "application.axf"), options)
    pkgs, results = {}, {}
    for side in ("native", "windows"):
        pkgs[side] = os.path.join(tmp, name, side)
        sample_package(pkgs[side], native, build if side == "windows" else None)
        if plant:
            plant(pkgs[side], side)
    results["native"] = run([program_path(native, "image_assembler", False),
                             pkgs["native"], elf] + args)
    results["windows"] = wine.run(program_path(build, "image_assembler", True),
                                  [pkgs["windows"], elf] + args, env=env)
    return pkgs, results


def check_wide_path(tmp, wine, native, build):
    """A non-ASCII entry before the toolchain's on PATH: read as the ANSI
    code page and taken as UTF-8, it ended the run with status 3 after the
    nm line."""
    env = {"WINEPATH": "C:\\Zo\u00eb;C:\\\u6f22\u5b57;" + wine.env["WINEPATH"]}
    pkgs, r = native_and_windows(tmp, "widepath", native, build, wine,
                                 ["--no-psram"], ["", CHECK_LIST], env=env)
    same_run("assembler: a non-ASCII entry on PATH before the toolchain's",
             r["native"], r["windows"], pkgs["native"], pkgs["windows"])


def check_exe_named(tmp, wine, native, build):
    """With only the Linux tool of the name there (copied by mistake), the
    messages name the file that was looked for, the .exe."""
    pkg = os.path.join(tmp, "exe", "launcher")
    sample_package(pkg, native, build)
    os.remove(os.path.join(pkg, TOOL + ".exe"))
    with open(os.path.join(pkg, "km0_km4_image2.bin"), "wb") as f:
        f.write(b"IMAGE")
    r = wine.run(program_path(build, "upload_launcher", True), [pkg, "-p COM3"])
    want = f"upload_launcher: error: no upload tool '{TOOL}.exe' in '{pkg}'\n".encode()
    report(r.returncode == 1 and r.stderr == want and os.path.exists(os.path.join(pkg, TOOL)),
           "launcher: a missing upload tool is named with its .exe",
           f"    status {r.returncode}; stderr {r.stderr!r}; want {want!r}")

    pkg = os.path.join(tmp, "exe", "assembler")
    sample_package(pkg, native, build)
    os.remove(os.path.join(pkg, "tools", "macos", "pick.exe"))
    elf = firmware(os.path.join(tmp, "exe", "fw", "application.axf"), [])
    r = wine.run(program_path(build, "image_assembler", True), [pkg, elf, "", CHECK_LIST])
    err = r.stderr.decode(errors="replace").splitlines()
    named = [l for l in err if l.startswith("./tools/macos/pick")]
    report(r.returncode == 1 and len(named) == 5 and
           all(l == "./tools/macos/pick.exe: No such file or directory" for l in named),
           "assembler: a missing pick is named with its .exe",
           f"    status {r.returncode}; stderr:\n{r.stderr.decode(errors='replace')}")


def check_device_list(tmp, wine, native, build):
    """A check list whose name is a device's (AUX, CON, NUL, with any
    extension) opens the device: refused as unreadable, never read for
    ever. The Linux build finds no such file and refuses nothing."""
    elf = firmware(os.path.join(tmp, "device", "fw", "application.axf"), ["--no-psram"])
    for name in ("aux.txt", "CON", "nul"):
        pkg = os.path.join(tmp, "device", "list " + name)
        sample_package(pkg, native, build)
        argv = wine.argv(program_path(build, "image_assembler", True), [pkg, elf, "", name])
        p = subprocess.Popen(argv, env=wine.env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            out, err = p.communicate()
            report(False, f"assembler: the device '{name}' as the check list",
                   "    still running after 60 s")
            continue
        want = (f"image_assembler: error: cannot read the symbol check list '{name}': "
                "it is a device or a pipe, not a file on a disk\n").encode()
        # Without a console of its own CON does not open at all: unreadable too.
        refused = err == want or (name == "CON" and err.startswith(want[:want.index(b"': ") + 3])
                                  and err.count(b"\n") == 1)
        report(p.returncode == 1 and refused and out.endswith(name.encode() + b"\n")
               and not os.path.exists(os.path.join(pkg, "km4_image2_all.bin")),
               f"assembler: the device '{name}' as the check list is refused",
               f"    status {p.returncode}; stderr {err!r}; stdout ends "
               f"{out[-60:]!r}")


def check_stale_pieces(tmp, wine, native, build):
    """A piece of an earlier run whose name differs only by case: the glob
    must take it as the file system does, so that the image is the native
    run's. Natively the glob leaves it, and nothing opens it."""
    for planted, options in (("PSRAM_2.P.BIN", ["--no-psram"]),
                             ("xip_image2.p.BIN", ["--no-xip"])):
        def plant(pkg, side):
            with open(os.path.join(pkg, planted), "wb") as f:
                f.write(b"STALE")
        pkgs, r = native_and_windows(tmp, "case_" + planted, native, build, wine,
                                     options, ["", CHECK_LIST], plant=plant)
        n, w = r["native"], r["windows"]
        a = package_tree(pkgs["native"], False)
        b = package_tree(pkgs["windows"], True)
        detail = []
        if (n.stdout, n.stderr, n.returncode) != (w.stdout, w.stderr, w.returncode):
            detail.append(f"    native {n.returncode} {n.stderr!r}\n    windows {w.returncode} "
                          f"{w.stderr!r}\n{w.stdout.decode(errors='replace')}")
        if a.pop(planted, None) != b"STALE" or planted in b:
            detail.append(f"    {planted} left natively: {planted in a}; under wine: {planted in b}")
        if a != b:
            detail.append(diff_trees(a, b))
        report(not detail, f"assembler: a stale {planted} is cleared and never joined",
               "\n".join(detail))


def check_long_paths(tmp, wine, native, build):
    """A package and an ELF path of 300 characters and more, as Windows
    shows them, past MAX_PATH."""
    if wine.loader != loader("x86_64"):
        # Checked with a bare CreateProcessW: wine's 32-bit loader starts no
        # program that lies below such a directory, by its long, its short
        # or its \\?\ form, whatever the current directory.
        skip("assembler: a package and an ELF path of 300 characters and more",
             "wine's 32-bit loader cannot start a program below a directory past "
             "MAX_PATH (CreateProcessW: ERROR_FILE_NOT_FOUND)")
        return
    base = os.path.join(tmp, "long")
    parts = []
    while len(windows_path(os.path.join(base, *parts))) < 300:
        parts.append("d" * 60)
    deep = os.path.join(base, *parts)
    elf = firmware(os.path.join(deep, "fw", "application.axf"), [])
    pkgs, results = {}, {}
    for side in ("native", "windows"):
        pkgs[side] = os.path.join(deep, side)
        sample_package(pkgs[side], native, build if side == "windows" else None)
    n = run([program_path(native, "image_assembler", False), pkgs["native"], elf, "", CHECK_LIST])
    w = wine.run(program_path(build, "image_assembler", True),
                 [windows_path(pkgs["windows"]), windows_path(elf), "", CHECK_LIST])
    def back(text):
        for path in (elf,):
            text = text.replace(windows_path(path).encode(), path.encode())
        return text
    same_run(f"assembler: a package and an ELF path of {len(windows_path(pkgs['windows']))} "
             "characters", n, w, pkgs["native"], pkgs["windows"], map_out=back)


def check_manifest(build, machine):
    """The manifest that lets the programs use paths past MAX_PATH where
    the system allows them; wine ignores it, so its presence is the row."""
    for name in PROGRAMS:
        path = program_path(build, name, True)
        with open(path, "rb") as f:
            data = f.read()
        report(b"<ws2:longPathAware>true</ws2:longPathAware>" in data and
               b'level="asInvoker"' in data,
               f"{machine}: {name}.exe embeds a longPathAware manifest")


def console_run(tmp, name, wine, program, args, env, delay_ms, display):
    """Runs the program under the Ctrl-C helper in a console of its own
    (wineconsole under xvfb-run, on the first free X display from
    `display`): (status, seconds from the event to the end, stdout,
    stderr), or None when the helper gave no result."""
    folder = os.path.join(tmp, "console", name)
    os.makedirs(folder, exist_ok=True)
    files = {k: os.path.join(folder, k) for k in ("result", "out", "err")}
    helper = os.path.join(wine.build, "tests", "windows", "ctrl_c.exe")
    # A display of its own for each group that runs at once: xvfb-run -a
    # alone would have them all try the same free one.
    argv = ["xvfb-run", "-a", "-n", str(display), "wine", "wineconsole", helper] + [
        windows_path(files[k]) for k in ("result", "out", "err")] + [
        str(delay_ms), windows_path(program)] + args
    try:
        run(argv, env=dict(wine.env, **env), timeout=120)
    except subprocess.TimeoutExpired:
        return None
    if not os.path.exists(files["result"]):
        return None
    with open(files["result"]) as f:
        status, seconds = f.read().split()[:2]
    out = open(files["out"], "rb").read()
    err = open(files["err"], "rb").read()
    return int(status), float(seconds), out, err


def sleeping_tools(tmp, wine, name):
    """A directory for PATH with arm-none-eabi-objdump.exe as the helper's
    sleeping tool."""
    folder = os.path.join(tmp, "console", name, "tools")
    os.makedirs(folder)
    shutil.copy(os.path.join(wine.build, "tests", "windows", "ctrl_c.exe"),
                os.path.join(folder, "arm-none-eabi-objdump.exe"))
    return windows_path(folder) + ";" + wine.env["WINEPATH"]


def check_console_events(tmp, wine, native, build, only, display):
    """Ctrl-C sent through a console, as a user's key: 130, the line that
    names what ran, no image, and a tool that takes no Ctrl-C killed after
    5 s. A Ctrl-C as soon as the program is in the console finds the
    handler too: installed after the start, it was lost, and the run made
    full images. Only the row named `only`; the first tells of a missing
    xvfb-run or wineconsole."""
    if not shutil.which("xvfb-run") or not shutil.which("wineconsole"):
        if only == "a tool running":
            report(False, "stops: Ctrl-C through wineconsole", "    no xvfb-run or wineconsole")
        return
    exe = program_path(build, "image_assembler", True)
    elf = firmware(os.path.join(tmp, "console", "fw", "application.axf"), [])
    objdump = "arm-none-eabi-objdump -d application.axf > application.asm"
    rows = [
        # Wine delivers the event to the tool or not (it missed it in most
        # runs here): ended by it, or by the kill after 5 s.
        ("a tool running", {}, 1000, True,
         f"image_assembler: error: interrupted by signal 2 while running: {objdump}\n",
         (0, 3)),
        ("a tool that takes no Ctrl-C", {"STANDIN_IGNORE_CTRL_C": "1"}, 1000, True,
         f"image_assembler: error: interrupted by signal 2 while running: {objdump}; "
         "its processes were killed after 5 s\n", (4.9, 8)),
        ("at once", {}, 0, False,
         "image_assembler: error: interrupted by signal 2 before the first command\n",
         (0, 2)),
    ]
    for name, env, delay, wait_for_tool, want_err, (low, high) in rows:
        if name != only:
            continue
        slug = "asm " + name.replace(" ", "_")
        pkg = os.path.join(tmp, "console", slug, "package")
        sample_package(pkg, native, build)
        mark = os.path.join(tmp, "console", slug, "tool-started")
        env = dict(env, WINEPATH=sleeping_tools(tmp, wine, slug),
                   STANDIN_SLEEP_SECONDS="30", STANDIN_SLEEP_MARK=windows_path(mark))
        if wait_for_tool:
            env["CTRL_C_AFTER"] = windows_path(mark)
        r = console_run(tmp, slug, wine, exe,
                        [windows_path(pkg), windows_path(elf), "", windows_path(CHECK_LIST)],
                        env, delay, display)
        left = [i for i in ("km4_image2_all.bin", "km0_km4_image2.bin")
                if os.path.exists(os.path.join(pkg, i))]
        killed = want_err[:-1] + "; its processes were killed after 5 s\n"
        # The console gives the Ctrl-C to the tool too: where it ends first,
        # the stop came after it ran.
        after = want_err.replace("while running", "after running")
        stop_lines = (want_err.encode(), after.encode())
        if name == "at once":
            # Sent as soon as the console lists the program; a loaded machine
            # may have the run at its first commands by then. A handler put
            # in too late loses it, and the run makes full images.
            stop_lines = (r[3],) if r and re.fullmatch(
                rb"image_assembler: error: interrupted by signal 2 [^\n]*\n", r[3]) else ()
        ok = (r is not None and r[0] == 130 and not left and
              ((r[3] in stop_lines and low <= r[1] <= high) or
               (name == "a tool running" and r[3] == killed.encode() and 4.9 <= r[1] <= 8)) and
              wait_for(lambda: not run(["pgrep", "-f", "arm-none-eabi-objdump.exe"]).stdout, 5))
        report(ok, f"stops: assembler, Ctrl-C {name}",
               f"    result {r[:2] if r else None}; stderr {r[3] if r else None!r}; "
               f"want {want_err!r} within {low}-{high} s; images left {left}")


def check_console_launcher(tmp, wine, native, build, only, display):
    """Ctrl-C to the launcher through a console, the row named `only`;
    check_console_events tells of a missing xvfb-run or wineconsole."""
    if not shutil.which("xvfb-run") or not shutil.which("wineconsole"):
        return
    launcher = program_path(build, "upload_launcher", True)
    tool_line = f"./{TOOL} -p COM3"
    for name, after_log, want_err in (
            ("during the upload", True,
             f"upload_launcher: error: interrupted by signal 2 while running: {tool_line}\n"),
            ("at once", False, None)):
        if name != only:
            continue
        slug = "up " + name.replace(" ", "_")
        pkg = os.path.join(tmp, "console", slug, "package")
        sample_package(pkg, native, build)
        with open(os.path.join(pkg, "km0_km4_image2.bin"), "wb") as f:
            f.write(b"IMAGE")
        log = os.path.join(tmp, "console", slug, "tool.log")
        env = {"STANDIN_UPLOAD_SECONDS": "30", "STANDIN_UPLOAD_LOG": windows_path(log)}
        if after_log:
            env["CTRL_C_AFTER"] = windows_path(log)
        r = console_run(tmp, slug, wine, launcher, [windows_path(pkg), "-p COM3"], env,
                        1000 if after_log else 0, display)
        detail = (f"    result {r[:2] if r else None}; stdout {r[2] if r else None!r}; "
                  f"stderr {r[3] if r else None!r}; tool started {os.path.exists(log)}")
        if after_log:
            killed = want_err[:-1] + "; its processes were killed after 5 s\n"
            # The console gives the Ctrl-C to the tool too, at the same time:
            # where it ends first, the stop came after it ran.
            after = want_err.replace("while running", "after running")
            ok = r is not None and r[0] == 130 and (
                (r[3] in (want_err.encode(), after.encode()) and r[1] <= 3) or
                (r[3] == killed.encode() and 4.9 <= r[1] <= 8))
        else:
            ok = (r is not None and r[0] == 130 and r[1] <= 2 and not os.path.exists(log)
                  and r[3].startswith(b"upload_launcher: error: interrupted by signal 2"))
        report(ok, f"stops: launcher, Ctrl-C {name}", detail)


# Given on the command line: the native build, and each machine's.
NATIVE = None
BUILDS = {}


def shared(name):
    """A file a setup group leaves for the groups after it, each a process
    of its own: under the native build."""
    folder = os.path.join(NATIVE, "windows-checks")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, name)


def stage_wine():
    """The stage's one prefix, beside the x86_64 build, and its server."""
    return winelib.Wine(BUILDS["x86_64"])


def wine_wanted():
    return winelib.installed() and "x86_64" in BUILDS


class Setup(RowCase):
    """What the groups share, made before any of them runs."""

    @group(setup="wine")
    def test_wine(self):
        """wine's prefix and server"""
        if wine_wanted():
            stage_wine().start()

    @group(setup="builder")
    def test_builder(self):
        """arduino-builder.exe, built once"""
        # Both machines' groups build it again, which then does nothing, and
        # tell how it went.
        builder_exe(BUILDS["x86_64"])


class Programs(RowCase):
    def test_pe_files(self):
        """the programs as PE files"""
        for machine in MACHINES:
            if machine in BUILDS:
                check_pe(BUILDS[machine], machine)
                check_manifest(BUILDS[machine], machine)
            else:
                report(False, f"{machine}: the programs are built",
                       f"    no {machine} build given (no {machine}-w64-mingw32-g++-posix?)")
        if not winelib.installed():
            report(False, "wine is installed", "    no wine or wineserver on PATH")


# The machine's probe, and the stage's server up to its end.
ROWS = "wine,{machine}"
# The first X display the Ctrl-C groups look from, past the one xvfb-run
# tries first; each group's is 10 further.
CONSOLE_DISPLAY = 110


class X86_64(RowCase):
    """Every row for one machine, if wine starts its programs at all."""

    machine = "x86_64"

    def setUp(self):
        super().setUp()
        self.build = BUILDS.get(self.machine)
        self.wine = self.build and winelib.Wine(self.build, self.machine,
                                                winelib.wine_prefix(BUILDS["x86_64"]))
        self.tmp_dir = tempfile.TemporaryDirectory()
        self.tmp = self.tmp_dir.name

    def tearDown(self):
        self.tmp_dir.cleanup()

    def started_file(self):
        return shared(f"wine-starts-{self.machine}")

    @group(setup="{machine}", needs="wine")
    def test_wine_starts(self):
        """wine starts the programs"""
        started = False
        if os.path.exists(self.started_file()):
            os.remove(self.started_file())
        if winelib.installed() and self.build is not None:
            ok, detail = self.wine.probe(program_path(self.build, "image_assembler", True))
            started = report(ok, f"wine ({self.wine.loader}) starts image_assembler.exe",
                             detail)
        with open(self.started_file(), "w") as f:
            f.write("started\n" if started else "not started\n")

    def rows(self, check, *args):
        """The check's rows, once wine's probe for the machine passed."""
        try:
            with open(self.started_file()) as f:
                started = f.read() == "started\n"
        except FileNotFoundError:
            raise RuntimeError(f"no '{self.started_file()}': "
                               f"{type(self).__name__}.test_wine_starts runs first") from None
        if started:
            check(*args)

    @group(needs=ROWS)
    def test_unit_tests(self):
        """unit tests"""
        self.rows(unit_tests, self.wine, self.build)

    # A wine start a line: the lines in three parts.
    @group(needs=ROWS)
    def test_lines(self):
        """lines, the first part"""
        self.rows(check_lines, self.tmp, self.wine, NATIVE, self.build, 0, 6)

    @group(needs=ROWS)
    def test_lines_2(self):
        """lines, the second part"""
        self.rows(check_lines, self.tmp, self.wine, NATIVE, self.build, 6, 12)

    @group(needs=ROWS)
    def test_lines_3(self):
        """lines, the third part"""
        self.rows(check_lines, self.tmp, self.wine, NATIVE, self.build, 12, len(LINES))

    @group(needs=ROWS)
    def test_builtin_blocks(self):
        """lines, sort and cp blocks"""
        self.rows(check_builtin_blocks, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_assembler(self):
        """assembler"""
        timings = []
        self.rows(check_assembler, self.tmp, self.wine, NATIVE, self.build, timings)
        if self.machine == "x86_64":
            for native_time, wine_time in timings:
                print(f"  a full sample run: {native_time:.2f} s native, "
                      f"{wine_time:.2f} s under wine")

    @group(needs=ROWS)
    def test_stale_firmware(self):
        """assembler, stale firmware"""
        self.rows(check_stale_firmware, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_odd_paths(self):
        """assembler, odd paths"""
        self.rows(check_odd_paths, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_launcher(self):
        """launcher"""
        self.rows(check_launcher, self.tmp, self.wine, NATIVE, self.build, WORDS[:3])

    @group(needs=ROWS)
    def test_launcher_2(self):
        """launcher, more words"""
        self.rows(check_launcher, self.tmp, self.wine, NATIVE, self.build, WORDS[3:])

    @group(needs=ROWS)
    def test_terminate_and_lock(self):
        """launcher, TerminateProcess and the lock"""
        self.rows(check_terminate_and_lock, self.tmp, self.wine, NATIVE, self.build)

    # The builder's groups start more programs under wine than any other
    # (the build system, the toolchain stand-ins, the assembler and its
    # tools): side by side with each other, under a full load, wine has
    # failed to start one of them (an error the program reads as EIO). One
    # such group at a time.
    @group(needs=ROWS + ",builder", lock="builds")
    def test_arduino_builder(self):
        """arduino-builder.exe"""
        self.rows(check_arduino_builder, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS + ",builder", lock="builds")
    def test_builder_refusals(self):
        """arduino-builder.exe, builds that fail"""
        self.rows(check_builder_refusals, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_wide_path(self):
        """Windows faults, a non-ASCII PATH entry"""
        self.rows(check_wide_path, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_exe_named(self):
        """Windows faults, the .exe named"""
        self.rows(check_exe_named, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_device_list(self):
        """Windows faults, a device as the check list"""
        self.rows(check_device_list, self.tmp, self.wine, NATIVE, self.build)

    @group(needs=ROWS)
    def test_stale_pieces(self):
        """Windows faults, stale pieces"""
        self.rows(check_stale_pieces, self.tmp, self.wine, NATIVE, self.build)

    # A group of its own: where wine cannot run it, its one row is a skip.
    @group(needs=ROWS)
    def test_long_paths(self):
        """Windows faults, long paths"""
        self.rows(check_long_paths, self.tmp, self.wine, NATIVE, self.build)

    # Ctrl-C through wineconsole, a row a group: each takes seconds of
    # waiting, and they run at once, each on an X display of its own.
    def console_rows(self, check, only, index):
        display = CONSOLE_DISPLAY + 10 * (index + 5 * list(MACHINES).index(self.machine))
        self.rows(check, self.tmp, self.wine, NATIVE, self.build, only, display)

    @group(needs=ROWS)
    def test_ctrl_c_tool(self):
        """Windows faults, Ctrl-C to the assembler while a tool runs"""
        self.console_rows(check_console_events, "a tool running", 0)

    @group(needs=ROWS)
    def test_ctrl_c_stubborn_tool(self):
        """Windows faults, Ctrl-C to the assembler, a tool that takes none"""
        self.console_rows(check_console_events, "a tool that takes no Ctrl-C", 1)

    @group(needs=ROWS)
    def test_ctrl_c_at_once(self):
        """Windows faults, Ctrl-C to the assembler at once"""
        self.console_rows(check_console_events, "at once", 2)

    @group(needs=ROWS)
    def test_ctrl_c_upload(self):
        """Windows faults, Ctrl-C to the launcher during the upload"""
        self.console_rows(check_console_launcher, "during the upload", 3)

    @group(needs=ROWS)
    def test_ctrl_c_upload_at_once(self):
        """Windows faults, Ctrl-C to the launcher at once"""
        self.console_rows(check_console_launcher, "at once", 4)


class I686(X86_64):
    machine = "i686"
    prefix = "i686: "


class WhatWineCannotDo(RowCase):
    def test_console_events(self):
        """the console events wine cannot send"""
        skip("stops: Ctrl-Break through wineconsole",
             "wine's GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) fails there (error 6)")
        skip("stops: closing the console",
             "wine sends no CTRL_CLOSE_EVENT when a console window is closed under xvfb")


class Teardown(RowCase):
    @group(cleanup="wine")
    def test_wine_stopped(self):
        """wine's server stopped"""
        if wine_wanted():
            stage_wine().stop()


CASES = [Setup, Programs, X86_64, I686, WhatWineCannotDo, Teardown]


def main():
    global NATIVE
    chosen, args = group_option(sys.argv[1:])
    if chosen == "list":
        stage_main("windows", CASES, chosen)
    if len(args) not in (2, 3):
        sys.exit(__doc__.split("\n\n")[-1])
    NATIVE = os.path.abspath(args[0])
    BUILDS["x86_64"] = os.path.abspath(args[1])
    if len(args) == 3:
        BUILDS["i686"] = os.path.abspath(args[2])
    try:
        stage_main("windows", CASES, chosen)
    finally:
        # All the groups in one process: the server goes with it, even when
        # the run is interrupted (Teardown stopped it otherwise).
        if chosen is None and wine_wanted():
            stage_wine().stop()


if __name__ == "__main__":
    main()
