#!/usr/bin/env python3
"""Checks what scripts/release makes, the way a board package's users get it.

- Bad arguments and inputs end with status 2 before anything is built; a
  failed build ends with status 1, names its host and writes no entry.
- Every way a release can fail leaves OUTDIR as it was and no temporary
  file: a failing tool, a full OUTDIR, a directory in the way, a stop.
- Two runs, in other directories and under another umask, give the same
  bytes.
- The entry's checksums and sizes are the archives'; each archive holds
  image-tools/ with fixed owners, modes and times.
- Each program is a stripped, static ELF for its host's machine, with no
  build path in it.
- Each archive holds the licence text of every part its NOTICE names, and
  the entry has an archive the IDE 1.8 takes for each system it claims.
- The macOS hosts are refused here; their dry run passes the architectures
  and the deployment target to CMake, and their one archive is listed for
  both.
- Run directly or under qemu-user, each host's assembler gives the native
  build's output, status and images on the sample package, and each
  launcher uploads to the stand-in tool as the native one does.
- The Arduino IDE's Boards Manager installs the tool from a package index,
  with the sample package as a per-host tool of the platform's own, and
  builds and uploads the sample sketch with both; a wrong checksum fails
  the install with the IDE's message.

A host whose cross compiler or qemu is missing, and the IDE rows where the
IDE cannot run, are reported as skipped, never as passed. A Windows host
that wine cannot run (its probe fails) is a FAIL row that says what
failed; a crash or a timeout in a row group is a FAIL row, and the groups
after it still run.

Each group runs alone (--group) or with the others at once: the release
twice leaves its OUTDIRs in NATIVE_BUILD_DIR/release-check for the groups
that read them, and the rows that build only to fail share the compiler
cache NATIVE_BUILD_DIR/release-ccache.

usage: scripts/checks/release_test.py [--list | --group ID] NATIVE_BUILD_DIR
  NATIVE_BUILD_DIR holds a native build of image_assembler, upload_launcher
  and the sample tools pick and pad.
"""

import concurrent.futures
import hashlib
import importlib.machinery
import importlib.util
import json
import os
import platform
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from checks import wine as winelib  # noqa: E402
from checks.harness import RowCase, group, group_option, report, skip, stage_main  # noqa: E402
from checks.pe import pe_problems  # noqa: E402
from checks.progress import without_progress  # noqa: E402
from checks.run import run  # noqa: E402
from checks.sample import (CHECK_LIST, FIRMWARE, SAMPLE, TOOL, TOP,  # noqa: E402
                           sample_package, slug)
from checks.sample import firmware as build_firmware  # noqa: E402
from checks.sides import assembler_against_native, upload_against_native  # noqa: E402
from checks.tree import described, snapshot, tree  # noqa: E402

RELEASE = os.path.join(TOP, "scripts", "release")

# host: (qemu, readelf's machine, ELF class); for Windows, objdump's format
HOSTS = {
    "x86_64-pc-linux-gnu": (None, "Advanced Micro Devices X86-64", "ELF64"),
    "aarch64-linux-gnu": ("qemu-aarch64", "AArch64", "ELF64"),
    "arm-linux-gnueabihf": ("qemu-arm", "ARM", "ELF32"),
    "x86_64-mingw32": (None, "pei-x86-64", "PE"),
    "i686-mingw32": (None, "pei-i386", "PE"),
}
PROGRAMS = ("image_assembler", "upload_launcher")
ARCHIVE_FILES = ("LICENSE", "NOTICE", "README", "README.md") + PROGRAMS
# The rest of the guide, beside README.md.
GUIDE_DOCS = ("docs/board-platform.md", "docs/reference.md", "docs/releases.md")
# Only the system's own: a DLL of the compiler's would have to ship beside.


def is_windows(host):
    return host.endswith("-mingw32")


def programs(host):
    """The programs' file names in a host's archive."""
    return tuple(p + ".exe" for p in PROGRAMS) if is_windows(host) else PROGRAMS


def compiler_of(host):
    if is_windows(host):
        return host.split("-")[0] + "-w64-mingw32-g++-posix"
    return "g++" if HOSTS[host][0] is None else host + "-g++"
GUIDE_LINE = ("The reference: docs/reference.md beside this program, or "
              "share/doc/image-tools/docs/reference.md above its bin/")
SOURCE_URL = "https://example.invalid/image-tools/source.git"
IDE_PREFS = [
    "--pref", "proxy.type=manual", "--pref", "proxy.manual.type=HTTP",
    "--pref", "proxy.manual.hostname=127.0.0.1", "--pref", "proxy.manual.port=9",
    "--pref", "update.check=false",
]

failures = []
skipped = []
passed = []


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def available_hosts(report_skips=True):
    hosts = []
    if platform.system() != "Linux" or platform.machine() != "x86_64":
        for h in HOSTS:
            if report_skips:
                skip(h, "the release is built on x86_64 Linux")
        return hosts
    for host, (qemu, _, _) in HOSTS.items():
        missing = [p for p in (compiler_of(host), qemu) if p and not shutil.which(p)]
        if not missing:
            hosts.append(host)
        elif report_skips:
            skip(host, "not installed: " + " ".join(missing))
    return hosts


def shims(directory, scripts):
    """Scripts in front of PATH, by name; gives the environment."""
    os.makedirs(directory)
    for name, body in scripts.items():
        path = os.path.join(directory, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
    return dict(os.environ, PATH=directory + os.pathsep + os.environ["PATH"])


def tree_has_changes():
    return run(["git", "-C", TOP, "diff", "--quiet", "HEAD", "--"]).returncode == 1


def release(args, umask=0o022, env=None, cwd=None):
    old = os.umask(umask)
    try:
        return run([RELEASE] + args, env=env, cwd=cwd, timeout=None)
    finally:
        os.umask(old)


def check_bad_input(tmp, extra):
    print("bad input")
    out = os.path.join(tmp, "bad")
    url = "https://example.invalid/tools/"
    # An OUTDIR that must stay as it is: a file, and one a newline would name.
    old = os.path.join(tmp, "old")
    os.makedirs(old)
    with open(os.path.join(old, "image-tools-0.1.0.json"), "w") as f:
        f.write("old\n")
    a_file = os.path.join(tmp, "a file")
    with open(a_file, "w") as f:
        f.write("not a directory\n")
    host = ["--hosts", "x86_64-pc-linux-gnu"] + extra
    epoch = lambda value: dict(os.environ, SOURCE_DATE_EPOCH=value)
    rows = [
        ("no OUTDIR", ["--base-url", url], "no OUTDIR", None),
        ("no --base-url", [out], "no --base-url", None),
        ("base URL without a final /", ["--base-url", url[:-1], out],
         "does not end in '/'", None),
        ("base URL with a blank", ["--base-url", "https://example.invalid/my tools/", out],
         "contains a blank", None),
        ("base URL with a carriage return", ["--base-url", url + "\r/"] + host + [out],
         "not printable ASCII", None),
        ("base URL with a control byte", ["--base-url", url + "\x01/"] + host + [out],
         "not printable ASCII", None),
        ("base URL that is not UTF-8",
         ["--base-url", os.fsdecode(url.encode() + b"\xff/")] + host + [out],
         "not printable ASCII", None),
        ("base URL with a query and a fragment",
         ["--base-url", "https://example.invalid/a?b#c/"] + host + [out], "'?' or '#'", None),
        ("base URL with a fragment alone",
         ["--base-url", "https://example.invalid/tools#/"] + host + [out], "'?' or '#'", None),
        ("base URL with a query alone",
         ["--base-url", "https://example.invalid/tools?/"] + host + [out], "'?' or '#'", None),
        ("--base-url given twice",
         ["--base-url", url, "--base-url=https://example.invalid/other/"] + host + [out],
         "--base-url given twice", None),
        ("unknown host", ["--base-url", url, "--hosts", "x86_64-pc-linux-gnu,riscv64-linux-gnu", out],
         "unknown host 'riscv64-linux-gnu'", None),
        ("SOURCE_DATE_EPOCH=yesterday", ["--base-url", url] + host + [out],
         "not a whole number of seconds", epoch("yesterday")),
        ("SOURCE_DATE_EPOCH=-1", ["--base-url", url] + host + [out],
         "not a whole number of seconds", epoch("-1")),
        ("OUTDIR ending in a newline", ["--base-url", url] + host + [old + "\n"],
         "end of line", None),
        ("OUTDIR that is a file", ["--base-url", url] + host + [a_file],
         "cannot create", None),
    ]
    before = snapshot(old), snapshot(a_file)
    for i, (what, args, message, env) in enumerate(rows):
        # Each row its own OUTDIR, so that one written does not fail the next.
        row_out = os.path.join(tmp, f"bad-{i}")
        r = release([row_out if a == out else a for a in args], env=env)
        err = r.stderr.decode(errors="replace")
        report(r.returncode == 2 and message in err and not os.path.exists(row_out)
               and not os.path.exists(old + "\n") and (snapshot(old), snapshot(a_file)) == before,
               f"{what}: status 2, before anything is built, nothing written",
               f"status {r.returncode}\n{err}")
    # BSD sed refuses "p}", GNU sed takes it.
    env = shims(os.path.join(tmp, "bsd-sed"), {
        "sed": 'case "$*" in *"p}"*) echo "sed: extra characters" >&2; exit 1 ;; esac\n'
               f'exec {shutil.which("sed")} "$@"\n'})
    r = release(["--help"], env=env)
    out_text = r.stdout.decode()
    report(r.returncode == 0 and "usage: scripts/release --base-url URL" in out_text
           and "--allow-dirty" in out_text and not r.stderr,
           "--help with a sed that wants 'p;}': status 0, the usage",
           f"status {r.returncode}\n{out_text}{r.stderr.decode()}")


def release_module():
    """scripts/release's own functions, for the rows that need no build."""
    loader = importlib.machinery.SourceFileLoader("release_script", RELEASE)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


MACOS_HOSTS = "x86_64-apple-darwin,arm64-apple-darwin"


def check_hosts(tmp, version):
    """The hosts each IDE picks, the default and the macOS route: what Linux
    can check of them without a build."""
    print("hosts")
    rows = [(["x86_64-pc-linux-gnu", "x86_64-mingw32"], ["Windows"]),
            (["x86_64-mingw32", "i686-mingw32"], []),
            (["i686-mingw32"], []),
            (["arm64-apple-darwin"], ["macOS"]),
            (MACOS_HOSTS.split(","), []),
            (["aarch64-linux-gnu", "arm-linux-gnueabihf"], [])]
    wrong = [(hosts, ide_18_unserved(hosts)) for hosts, want in rows
             if ide_18_unserved(hosts) != want]
    report(not wrong, "the IDE 1.8 check of an entry flags x86_64-mingw32 without "
           "i686-mingw32 and arm64-apple-darwin without x86_64-apple-darwin",
           str(wrong))
    if platform.system() != "Linux":
        skip("the macOS hosts' rows", "they are the Linux side of the route")
        return
    url = "https://example.invalid/tools/"
    usage = ("usage: scripts/release --base-url URL [--hosts LIST] [--source-url URL] "
             "[--allow-dirty] [--dry-run] OUTDIR\n")
    refused = [
        ("the macOS hosts on Linux", MACOS_HOSTS,
         "release: x86_64-apple-darwin and arm64-apple-darwin are built on a Mac (there is "
         "no macOS SDK here): run the release on a Mac, with --hosts " + MACOS_HOSTS + "\n"),
        ("one macOS host", "arm64-apple-darwin",
         "release: arm64-apple-darwin alone: the macOS archive is one universal binary, "
         "listed for both x86_64-apple-darwin and arm64-apple-darwin; name both in --hosts\n"),
    ]
    for i, (what, hosts, message) in enumerate(refused):
        out = os.path.join(tmp, f"macos-refused-{i}")
        r = release(["--base-url", url, "--hosts", hosts, out])
        report((r.returncode, r.stdout, r.stderr.decode()) == (2, b"", message + usage)
               and not os.path.exists(out), f"{what}: status 2, nothing written, the message",
               f"status {r.returncode}\n{r.stdout.decode()}{r.stderr.decode()}")
    jobs = str(len(os.sched_getaffinity(0)))
    build = "WORK/build-apple-darwin"
    want = (
        f"release: dry run: image-tools-{version}-apple-darwin.tar.bz2 for "
        "x86_64-apple-darwin and arm64-apple-darwin:\n"
        f"  cmake -S {shlex.quote(TOP)} -B {build} -DCMAKE_CXX_COMPILER=c++ "
        "'-DCMAKE_OSX_ARCHITECTURES=x86_64;arm64' -DCMAKE_OSX_DEPLOYMENT_TARGET=10.15 "
        "-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "
        + shlex.quote(f"-DCMAKE_PROJECT_INCLUDE={TOP}/cmake/release-paths.cmake")
        + " -DCMAKE_EXE_LINKER_FLAGS=-Wl,-S,-x\n"
        f"  cmake --build {build} -j {jobs} --target image_assembler upload_launcher\n"
        f"  codesign -s - --force {build}/assembler/image_assembler "
        f"{build}/launcher/upload_launcher\n")
    out = os.path.join(tmp, "macos-dry-run")
    r = release(["--dry-run", "--base-url", url, "--hosts", MACOS_HOSTS, out])
    report((r.returncode, r.stdout.decode(), r.stderr) == (0, want, b"")
           and not os.path.exists(out),
           "a dry run for the macOS hosts on Linux: status 0, the universal build's "
           "configure line with the architectures and the deployment target, the ad hoc "
           "signature, nothing written", f"status {r.returncode}\n{r.stdout.decode()}"
           f"{r.stderr.decode()}\nwanted:\n{want}")
    r = release(["--dry-run", "--base-url", url, out])
    heads = [line for line in r.stdout.decode().splitlines() if not line.startswith("  ")]
    want = [f"release: dry run: image-tools-{version}-{h}.tar.bz2 for {h}:" for h in HOSTS]
    report(r.returncode == 0 and heads == want and not os.path.exists(out),
           "the default hosts on Linux: every host built here, i686-mingw32 among them",
           "\n".join(heads))
    check_macos_entry(tmp, version, url)


def check_macos_entry(tmp, version, url):
    """The entry for the macOS hosts from an archive packed by the release's
    own code, with stand-ins for the programs a Mac would build."""
    module = release_module()
    opts, _ = module.parse_arguments(["--dry-run", "--base-url", url, "--hosts",
                                      "arm64-apple-darwin,i686-mingw32,x86_64-apple-darwin",
                                      os.path.join(tmp, "unused")])
    groups = module.archive_groups(opts["hosts"])
    host = groups[0][0]
    readme, notice = module.archive_texts(host, version, "COMMIT", SOURCE_URL, "15.0.0",
                                          None, [])
    files = {p: (b"universal " + p.encode(), 0o755) for p in PROGRAMS}
    files.update({"LICENSE": (b"MIT License\n", 0o644), "README": (readme.encode(), 0o644),
                  "README.md": (b"guide\n", 0o644), "NOTICE": (notice.encode(), 0o644)})
    name = f"image-tools-{version}-apple-darwin.tar.bz2"
    data = module.pack(files, 1)
    entry = module.tool_entry(version, url, [([h.name for h in groups[0]], name, data)])
    systems = entry["systems"]
    archive = os.path.join(tmp, name)
    with open(archive, "wb") as f:
        f.write(data)
    members = archive_members(archive)
    same = {"url": url + name, "archiveFileName": name,
            "checksum": "SHA-256:" + hashlib.sha256(data).hexdigest(), "size": str(len(data))}
    report([[h.name for h in g] for g in groups] == [["arm64-apple-darwin", "x86_64-apple-darwin"],
                                                    ["i686-mingw32"]]
           and [s["host"] for s in systems] == ["arm64-apple-darwin", "x86_64-apple-darwin"]
           and all({k: v for k, v in s.items() if k != "host"} == same for s in systems)
           and not ide_18_unserved([s["host"] for s in systems])
           and sorted(members) == sorted("image-tools/" + n for n in files)
           and not licence_problems(members)
           and "for x86_64-apple-darwin and arm64-apple-darwin\n" in readme
           and "macOS 10.15 and later" in " ".join(notice.split()),
           "the macOS hosts share one archive, listed for each with its checksum and size; "
           "it holds the programs and the texts, and no licenses/: nothing is linked in",
           json.dumps(entry, indent=2) + "\n" + "\n".join(sorted(members)))


def check_failed_build(tmp, hosts, extra):
    """Flags that the native compiler takes and the cross compiler refuses."""
    cross = [h for h in hosts if HOSTS[h][0] and not is_windows(h)]
    if "x86_64-pc-linux-gnu" not in hosts or not cross:
        skip("failed build", "needs the native and a cross compiler")
        return
    out = os.path.join(tmp, "failed")
    env = dict(os.environ, CXXFLAGS="-mavx2")
    r = release(["--base-url", "https://example.invalid/tools/", "--hosts",
                 "x86_64-pc-linux-gnu," + cross[0]] + extra + [out], env=env)
    err = r.stderr.decode()
    report(r.returncode == 1 and f"the build for {cross[0]} failed" in err
           and "x86_64-pc-linux-gnu failed" not in err
           and not (os.path.isdir(out) and os.listdir(out)),
           f"a failed build for {cross[0]}: status 1, names the host, writes nothing",
           f"status {r.returncode}\n{err}")


# What the IDE 1.8 installs (arduino-core.jar, HostDependentDownloadableContribution
# .isCompatible): a host name that matches, whole, a pattern of the user's
# system. Windows and macOS match on no other machine; Linux on its own.
IDE_18_PICKS = {
    "Windows": r"i[3456]86-.*(mingw32|cygwin)",
    "macOS": r"(x86_64|i[3456]86)-apple-darwin.*",
}
# The host names that claim each of those systems.
CLAIMS = {"Windows": r".*-(mingw32|cygwin)", "macOS": r".*-apple-darwin.*"}


def ide_18_unserved(hosts):
    """The systems an entry claims but the IDE 1.8 finds no archive for."""
    return [system for system, claim in CLAIMS.items()
            if any(re.fullmatch(claim, h) for h in hosts)
            and not any(re.fullmatch(IDE_18_PICKS[system], h) for h in hosts)]


# A licence an archive's NOTICE may name, and words of its text (blanks
# aside) that a file under licenses/ must hold.
LICENCE_TEXTS = {
    "Lesser General Public License 2.1":
        "GNU LESSER GENERAL PUBLIC LICENSE Version 2.1, February 1999",
    "General Public License 3": "GNU GENERAL PUBLIC LICENSE Version 3, 29 June 2007",
    "GCC Runtime Library Exception 3.1":
        "GCC RUNTIME LIBRARY EXCEPTION Version 3.1, 31 March 2009",
    "Zope Public License 2.1":
        "License: ZPL-2.1 Redistribution and use in source and binary forms",
    "MIT (Expat)": "License: expat Permission is hereby granted, free of charge",
}


def licence_problems(members):
    """What an archive's NOTICE names without its text in licenses/: a file
    it names that is missing or empty, or a licence no file there holds."""
    words = lambda data: " ".join(data.decode(errors="replace").split())
    notice = words(members.get("image-tools/NOTICE", b""))
    texts = [words(data) for name, data in members.items()
             if name.startswith("image-tools/licenses/")]
    problems = [f"{name}: named, not in the archive" for name in dict.fromkeys(
        re.findall(r"licenses/[A-Za-z0-9+_.-]*[A-Za-z0-9+_-]", notice))
        if not members.get("image-tools/" + name)]
    problems += [f"{licence}: named, no text of it in licenses/"
                 for licence, text in LICENCE_TEXTS.items()
                 if licence in notice and not any(text in t for t in texts)]
    return problems


def check_entry(outdir, hosts, version, base_url, epoch):
    print("entry and archives")
    path = os.path.join(outdir, f"image-tools-{version}.json")
    with open(path) as f:
        entry = json.load(f)
    report(entry.get("name") == "image_tools" and entry.get("version") == version,
           f"entry names image_tools {version}", json.dumps(entry)[:300])
    systems = entry.get("systems", [])
    report([s.get("host") for s in systems] == hosts, "entry lists the hosts built",
           str([s.get("host") for s in systems]))
    listed = [s.get("host") for s in systems]
    if "x86_64-mingw32" in listed and "i686-mingw32" not in hosts:
        skip("the IDE 1.8 finds an archive for each system the entry claims",
             "i686-mingw32 is not built here")
    else:
        report(not ide_18_unserved(listed),
               "the IDE 1.8 finds an archive for each system the entry claims",
               f"no archive for {ide_18_unserved(listed)} in {listed}")
    for s in systems:
        name = f"image-tools-{version}-{s['host']}.tar.bz2"
        archive = os.path.join(outdir, name)
        report(s.get("archiveFileName") == name and s.get("url") == base_url + name
               and s.get("checksum") == "SHA-256:" + sha256(archive)
               and s.get("size") == str(os.path.getsize(archive)),
               f"{s['host']}: file name, URL, checksum and size match {name}",
               json.dumps(s, indent=2))
        with tarfile.open(archive, "r:bz2") as t:
            members = t.getmembers()
            bad = [f"{m.name} {oct(m.mode)} {m.uid}:{m.gid} {m.uname}:{m.gname} {m.mtime}"
                   for m in members
                   if m.uid or m.gid or m.mtime != epoch
                   or m.mode != (0o755 if m.isdir() or m.name.split("/")[-1]
                                 in programs(s["host"]) else 0o644)]
            names = sorted(m.name for m in members)
        texts = [n for n in names if n.startswith("image-tools/licenses/")]
        want = ["image-tools"] + sorted(
            [f"image-tools/{n}" for n in ARCHIVE_FILES[:4] + programs(s["host"])]
            + ["image-tools/licenses"] + texts
            + ["image-tools/docs"] + [f"image-tools/{n}" for n in GUIDE_DOCS])
        report(names == want and not bad,
               f"{s['host']}: image-tools/ with the programs, README, README.md, docs/, "
               "LICENSE, NOTICE and licenses/; owner 0, fixed modes, the commit's time",
               "\n".join(names + bad))
        members = archive_members(archive)
        problems = licence_problems(members)
        report(not problems and len(texts) > 1,
               f"{s['host']}: every licence its NOTICE names has its text in licenses/",
               "\n".join(problems) or "no text in licenses/")
        check_licence_text_taken_out(s["host"], members)
        with tarfile.open(archive, "r:bz2") as t:
            text = {n: t.extractfile("image-tools/" + n).read().decode()
                    for n in ("LICENSE", "NOTICE", "README")}
        with open(os.path.join(TOP, "LICENSE")) as f:
            licence = f.read()
        notice = " ".join(text["NOTICE"].split())
        readme = " ".join(text["README"].split())
        commit = run(["git", "-C", TOP, "rev-parse", "HEAD"]).stdout.decode().strip()
        report(text["LICENSE"] == licence and text["LICENSE"].startswith("MIT License")
               and f"image-tools {version} for {s['host']}" in text["README"]
               and all(w in notice for w in ((
                   "mingw-w64 runtime", "Zope Public License 2.1", "winpthreads",
                   "MIT (Expat)") if is_windows(s["host"]) else (
                   "GNU C Library", "Lesser General Public License 2.1")) + (
                   "libstdc++", "General Public License 3", "GCC Runtime Library Exception"))
               and all(f"commit {commit}" in t and SOURCE_URL in t and "README.md" in t
                       for t in (notice, readme)),
               f"{s['host']}: the MIT LICENSE, a NOTICE naming the static libraries' "
               "licences, a README naming the version and host; both name the commit, "
               "the source URL and README.md",
               text["NOTICE"] + text["README"])


def check_licence_text_taken_out(host, members):
    """The check above fails for an archive without one of the texts its
    NOTICE names: each full licence text and each copyright file in turn."""
    texts = sorted(n for n in members if n.startswith("image-tools/licenses/"))
    missed = [n for n in texts
              if not licence_problems({k: v for k, v in members.items() if k != n})]
    report(texts and not missed,
           f"{host}: with any one text of licenses/ taken out, the licence check fails",
           f"not noticed without: {missed}")


def unpack(outdir, version, host, dest):
    with tarfile.open(os.path.join(outdir, f"image-tools-{version}-{host}.tar.bz2")) as t:
        t.extractall(dest)
    return os.path.join(dest, "image-tools")


def check_pe(folder, host, build_paths):
    """A Windows host's programs: PE files for its machine that need no DLL
    beyond the system's, with no build path in them."""
    fmt = HOSTS[host][1]
    for p in programs(host):
        problems = pe_problems(os.path.join(folder, p), winelib.machine_of(host), build_paths)
        report(not problems, f"{host}: {p} is a static PE ({fmt}) needing only the "
               "system's DLLs, with no build path", ", ".join(problems))


def check_elf(folder, host, build_paths):
    _, machine, elf_class = HOSTS[host]
    for p in PROGRAMS:
        path = os.path.join(folder, p)
        header = run(["readelf", "-hlSdW", path]).stdout.decode()
        with open(path, "rb") as f:
            data = f.read()
        problems = []
        if f"Machine:                           {machine}" not in header:
            problems.append("not for " + machine)
        if f"Class:                             {elf_class}" not in header:
            problems.append("not " + elf_class)
        if "EXEC (Executable file)" not in header:
            problems.append("not a static executable (PIE or shared)")
        if "INTERP" in header or "There is no dynamic section" not in header:
            problems.append("linked dynamically")
        if ".symtab" in header:
            problems.append("not stripped")
        problems += [f"holds the build path {b}" for b in build_paths if b.encode() in data]
        report(not problems, f"{host}: {p} is a stripped static ELF for {machine}, "
               "with no build path", ", ".join(problems))


def assemble(program, qemu, package, elf):
    r = run(([qemu] if qemu else []) + [program, package, elf, "", CHECK_LIST])
    return r.returncode, r.stdout, r.stderr, tree(package)


def upload(program, qemu, package, log):
    argv = ([qemu] if qemu else []) + [program, package,
                                       "--port /dev/ttyUSB0 --speed 1500000", "it's"]
    env = dict(os.environ, STANDIN_UPLOAD_SECONDS="0", STANDIN_UPLOAD_LOG=log)
    r = run(argv, env=env)
    out = r.stdout.decode()
    echoes = re.findall(r"\./" + re.escape(TOOL) + r"[^\n]*\n", out)
    with open(log) if os.path.exists(log) else open(os.devnull) as f:
        return (r.returncode, without_progress(out, echoes[0] if echoes else ""),
                (echoes, out.count("Uploading")), f.read())


def check_runs(tmp, native, folders):
    """Each host's programs against the native build's, in parallel."""
    print("the programs on the sample package")
    firmware = {}
    for case, options in FIRMWARE.items():
        firmware[case] = build_firmware(os.path.join(tmp, "firmware", slug(case),
                                                     "application.axf"), options)
    builds = {"native": (native + "/assembler/image_assembler",
                         native + "/launcher/upload_launcher", None)}
    for host, folder in folders.items():
        builds[host] = (folder + "/image_assembler", folder + "/upload_launcher",
                        HOSTS[host][0])
    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        assembled = {}
        for name, (assembler, _, qemu) in builds.items():
            for case, elf in firmware.items():
                package = sample_package(os.path.join(tmp, "run", name, slug(case)), native)
                assembled[name, case] = pool.submit(assemble, assembler, qemu, package, elf)
        uploads = {}
        for name, (_, launcher, qemu) in builds.items():
            package = sample_package(os.path.join(tmp, "upload", name), native)
            # The stand-in names its directory when the image is missing.
            with open(os.path.join(package, "km0_km4_image2.bin"), "w") as f:
                f.write("image\n")
            uploads[name] = pool.submit(upload, launcher, qemu, package,
                                        os.path.join(tmp, "upload", name + ".log"))
        for host in folders:
            for case in firmware:
                want = assembled["native", case].result()
                got = assembled[host, case].result()
                report(got == want,
                       f"{host}: image_assembler, {case}: status {want[0]}, "
                       "output and images as the native build's",
                       f"status {got[0]} (native {want[0]})\n{got[1].decode()}{got[2].decode()}"
                       f"files differing: {sorted(k for k in set(got[3]) | set(want[3]) if got[3].get(k) != want[3].get(k))}")
        native_upload = uploads["native"].result()
        ok = (native_upload[0] == 0
              and native_upload[1].startswith("Please enter the upload mode (wait 5s)\n"
                                              "    05\n    04\n    03\n    02\n    01\n")
              and native_upload[2] == ([f"./{TOOL} --port /dev/ttyUSB0 --speed "
                                        "1500000 'it'\\''s'\n"], 1)
              and native_upload[1].endswith("vexmor_image_tool: done\n    Upload Image done. \n")
              and native_upload[3].startswith("--port\n/dev/ttyUSB0\n--speed\n1500000\nit's\ncwd="))
        report(ok, "native upload_launcher uploads to the stand-in tool",
               f"{native_upload[1]}{native_upload[3]}")
        for host in folders:
            got = uploads[host].result()
            report(got[:3] == native_upload[:3]
                   and got[3].replace("/" + host + "\n", "/native\n") == native_upload[3],
                   f"{host}: upload_launcher uploads to the stand-in tool as the native one",
                   f"status {got[0]}\n{got[1]}{got[3]}")


def host_windows_runs(host_tmp, host_wine, native, folder):
    """What differed in each of a Windows host's rows, in order: the
    assembler on each firmware case, then the upload."""
    details = [assembler_against_native(host_tmp, host_wine, native,
                                        os.path.join(folder, "image_assembler.exe"), case)[0]
               for case in FIRMWARE]
    return details + [upload_against_native(
        host_tmp, host_wine, native, os.path.join(folder, "upload_launcher.exe"),
        "upload", ["--port /dev/ttyUSB0 --speed 1500000", "it's"],
        ["--port", "/dev/ttyUSB0", "--speed", "1500000", "it's"])]


def check_windows_runs(tmp, native, folders):
    """Each Windows host's programs under wine against the native build's,
    by the windows stage's own comparisons, on the sample package with the
    Windows stand-ins of its tools, which that stage's build holds."""
    windows_build = os.environ.get("FIT_WINDOWS_BUILD", "")
    wine = None
    why = ""
    if not shutil.which("wine"):
        why = "wine is not installed"
    elif not os.path.isdir(os.path.join(windows_build, "tests", "windows", "bin")):
        why = "no Windows build of the stand-in tools (FIT_WINDOWS_BUILD)"
    elif folders:
        # A prefix of the stage's own, under its native build: the windows
        # stage, which may run at the same time, stops its server when done.
        wine = winelib.Wine(windows_build, prefix=os.path.join(native, "wineprefix"))
        wine.start()
    try:
        # The hosts at once, each host's rows in order: they wait on wine and
        # on the launcher's countdown far more than they work.
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            planned = []
            for host, folder in folders.items():
                rows = [f"{host}: image_assembler.exe, {case}, under wine as the native build"
                        for case in FIRMWARE] + [
                        f"{host}: upload_launcher.exe uploads to the stand-in tool under wine"]
                host_wine = wine and wine.for_machine(windows_build, winelib.machine_of(host))
                started, detail = (host_wine.probe(os.path.join(folder, "image_assembler.exe"))
                                   if host_wine else (False, "    " + why))
                if not started:
                    # Every host's rows run here: a row that cannot is a failure.
                    planned.append((rows, None, [detail] * len(rows)))
                    continue
                planned.append((rows, pool.submit(host_windows_runs, os.path.join(
                    tmp, "wine", host), host_wine, native, folder), None))
            for rows, future, details in planned:
                for row, detail in zip(rows, future.result() if future else details):
                    report(not detail, row, detail)
    finally:
        if wine:
            wine.stop()


def ide(home, index_url, args):
    # The IDE builds under java.io.tmpdir; keep that ours too.
    env = dict(os.environ, JAVA_TOOL_OPTIONS=f"-Duser.home={home} -Djava.io.tmpdir={home}/tmp",
               STANDIN_UPLOAD_SECONDS="0", STANDIN_UPLOAD_LOG=home + "/upload.log")
    r = subprocess.run(["xvfb-run", "-a", "arduino"] + IDE_PREFS
                       + ["--pref", "boardsmanager.additional.urls=" + index_url] + args,
                       capture_output=True, stdin=subprocess.DEVNULL, env=env, timeout=600)
    return r.returncode, r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace")


def platform_version():
    with open(os.path.join(SAMPLE, "arduino", "platform.txt")) as f:
        return next(line.strip()[len("version="):] for line in f
                    if line.startswith("version="))


# The package directory as a tool of the platform's own, one archive per
# host: pick and pad are the host's programs. Only the machine's own host is
# built here.
PACKAGE_TOOL, PACKAGE_TOOL_VERSION = "km_package", "1.0.0"
PACKAGE_HOST = "x86_64-pc-linux-gnu"


def archive_entry(path, url_dir):
    name = os.path.basename(path)
    return {"url": url_dir + name, "archiveFileName": name,
            "checksum": "SHA-256:" + sha256(path), "size": str(os.path.getsize(path))}


def package_tool_archive(srv, native):
    """The sample package for one host, as a tool archive, as the README lays it out."""
    stage = os.path.join(srv, "package-stage")
    folder = sample_package(os.path.join(stage, "km-package"), native)
    path = os.path.join(
        srv, f"km-package-{PACKAGE_TOOL_VERSION}-{PACKAGE_HOST}.tar.bz2")
    subprocess.run(["tar", "-C", stage, "-cjf", path, "km-package"], check=True)
    entry = {"name": PACKAGE_TOOL, "version": PACKAGE_TOOL_VERSION,
             "systems": [dict(host=PACKAGE_HOST, **archive_entry(path, "file://" + srv + "/"))]}
    return entry, folder


def platform_archive(srv, version):
    """The sample platform, pointed at the installed tools as the README says,
    as a Boards Manager archive. It holds no package, which is a tool, and no
    platform.local.txt."""
    stage = os.path.join(srv, "platform-stage")
    km = os.path.join(stage, "km")
    shutil.copytree(os.path.join(SAMPLE, "arduino"), km)
    settings = {
        "compiler.path": os.path.dirname(shutil.which("arm-none-eabi-gcc")) + "/",
        "tools.image_tools.path": "{runtime.tools.image_tools.path}/",
        "tools.image_tools.package_dir": "{runtime.tools.%s.path}" % PACKAGE_TOOL,
    }
    with open(os.path.join(km, "platform.txt")) as f:
        lines = f.read().splitlines(keepends=True)
    for i, line in enumerate(lines):
        key = line.partition("=")[0]
        if key in settings:
            lines[i] = f"{key}={settings.pop(key)}\n"
    assert not settings, f"platform.txt has no line {settings}"
    with open(os.path.join(km, "platform.txt"), "w") as f:
        f.writelines(lines)
    name = f"sample-km-{platform_version()}.tar.bz2"
    path = os.path.join(srv, name)
    subprocess.run(["tar", "-C", stage, "-cjf", path, "km"], check=True)
    boards = []
    with open(os.path.join(km, "boards.txt")) as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            if key.endswith(".name") and key.count(".") == 1:
                boards.append({"name": value})
    entry = dict({
        "name": "Sample KM boards", "architecture": "km", "version": platform_version(),
        "category": "Contributed", "boards": boards,
        "toolsDependencies": [
            {"packager": "sample", "name": "image_tools", "version": version},
            {"packager": "sample", "name": PACKAGE_TOOL, "version": PACKAGE_TOOL_VERSION}],
    }, **archive_entry(path, "file://" + srv + "/"))
    return entry, km


def write_index(srv, name, platform_entry, tools):
    index = {"packages": [{
        "name": "sample", "maintainer": "Sample maintainers",
        "websiteURL": "file://" + srv, "email": "", "help": {"online": ""},
        "platforms": [platform_entry], "tools": tools}]}
    path = os.path.join(srv, name, "package_sample_index.json")
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        json.dump(index, f, indent=2)
    return "file://" + path


def check_boards_manager(tmp, outdir, native, version, hosts):
    print("the Arduino IDE's Boards Manager")
    missing = [p for p in ("arduino", "xvfb-run", "arm-none-eabi-gcc") if not shutil.which(p)]
    why = "not installed: " + " ".join(missing) if missing else ""
    if not why and "x86_64-pc-linux-gnu" not in hosts:
        why = "no x86_64 archive"
    if not why:
        probe = os.path.join(tmp, "home-probe")
        os.makedirs(probe + "/tmp")
        status, out = ide(probe, "", ["--version"])
        if status != 0:
            why = f"the IDE does not start under xvfb-run (status {status}): " + \
                (out.strip().splitlines() or [""])[-1]
    rows = ("Boards Manager installs sample:km, its programs and its package tool",
            "Boards Manager refuses a wrong checksum",
            "the IDE builds and uploads the sample sketch with the installed tools")
    if why:
        for row in rows:
            skip(row, why)
        return
    with open(os.path.join(outdir, f"image-tools-{version}.json")) as f:
        tool = json.load(f)
    srv = os.path.join(tmp, "srv")
    package_entry, package_stage = package_tool_archive(srv, native)
    platform_entry, platform_stage = platform_archive(srv, version)
    good = write_index(srv, "good", platform_entry, [tool, package_entry])
    wrong = json.loads(json.dumps(tool))
    for s in wrong["systems"]:
        digest = s["checksum"][len("SHA-256:"):]
        s["checksum"] = "SHA-256:" + ("0" if digest[0] != "0" else "1") + digest[1:]
    bad = write_index(srv, "wrong-checksum", platform_entry, [wrong, package_entry])

    home = os.path.join(tmp, "home-good")
    home_bad = os.path.join(tmp, "home-wrong-checksum")
    os.makedirs(home + "/tmp")
    os.makedirs(home_bad + "/tmp")
    # One after the other: two xvfb-run -a at once can pick the same display.
    status, out = ide(home, good, ["--install-boards", "sample:km"])
    bad_status, bad_out = ide(home_bad, bad, ["--install-boards", "sample:km"])

    packages = os.path.join(home, ".arduino15", "packages", "sample")
    installed = os.path.join(packages, "tools", "image_tools", version)
    package_dir = os.path.join(packages, "tools", PACKAGE_TOOL, PACKAGE_TOOL_VERSION)
    plat = os.path.join(packages, "hardware", "km", platform_version())
    archived = unpack(outdir, version, "x86_64-pc-linux-gnu", os.path.join(tmp, "ide-x86_64"))
    report(status == 0 and os.path.isdir(installed) and tree(installed) == tree(archived)
           and tree(package_dir) == tree(package_stage) and tree(plat) == tree(platform_stage),
           rows[0], f"status {status}\n{out}")
    bad_packages = os.path.join(home_bad, ".arduino15", "packages", "sample")
    staged = os.path.join(home_bad, ".arduino15", "staging", "packages",
                          f"image-tools-{version}-x86_64-pc-linux-gnu.tar.bz2")
    report(bad_status != 0
           and "CRC doesn't match, file is corrupted. It may be a temporary problem, "
               "please retry later." in bad_out
           and os.path.isfile(staged)
           and not os.path.exists(os.path.join(bad_packages, "tools", "image_tools", version))
           and not os.path.exists(os.path.join(bad_packages, "hardware", "km")),
           rows[1] + ": the IDE's message, the download kept in staging/packages/, "
           "nothing installed", f"status {bad_status}\n{bad_out}")
    if status != 0:
        return

    sketch = os.path.join(tmp, "sketchbook", "blink", "blink.ino")
    os.makedirs(os.path.dirname(sketch))
    shutil.copy(os.path.join(SAMPLE, "blink", "blink.ino"), sketch)
    status, out = ide(home, good, ["--board", "sample:km:full", "--port", "/dev/null",
                                   "--verbose", "--upload", sketch])
    with open(os.path.join(home, "upload.log")) if os.path.exists(
            os.path.join(home, "upload.log")) else open(os.devnull) as f:
        log = f.read()
    image = os.path.join(package_dir, "km0_km4_image2.bin")
    with open(image, "rb") if os.path.exists(image) else open(os.devnull, "rb") as f:
        head = f.read(26)
    report(status == 0
           and f'"{installed}/image_assembler" "--wakeup=DS_RTC_WAKEUP" "{package_dir}"' in out
           and f"{installed}/upload_launcher {package_dir} --port /dev/null" in out
           and "Upload Image done." in out
           and head == b"DS_RTC km0_image2_all.bin\n"
           and log == f"--port\n/dev/null\n--speed\n1500000\ncwd={os.path.realpath(package_dir)}\n"
           and tree(plat) == tree(platform_stage),
           rows[2] + ": the images in the package tool's directory, the platform's "
           "untouched",
           f"status {status}\n{out}\nupload log:\n{log}")


def copy_tree(dest):
    """The checkout's files as they are now, without its builds and history."""
    shutil.copytree(TOP, dest, symlinks=True, ignore=lambda d, names: [
        n for n in names if (d == TOP and n in ("build", ".git")) or n == "__pycache__"])
    return dest


def marked_processes(mark, session=None):
    """Live processes whose environment holds `mark` (NAME=VALUE), or that
    are in `session`: those the release started in sessions of their own,
    and those it left in its own."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                env = f.read().split(b"\0")
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            state, sid = fields[0], int(fields[4])
        except (OSError, IndexError, ValueError):
            continue
        if (mark.encode() in env or sid == session) and state != "Z":
            found.append(int(pid))
    return found


def archive_members(path):
    with tarfile.open(path, "r:bz2") as t:
        return {m.name: t.extractfile(m).read() for m in t.getmembers() if m.isfile()}


class ReleaseRows:
    """Each way a release could end 0, or leave a broken or stale OUTDIR."""

    def __init__(self, tmp, hosts, version, reference, extra, cache=None):
        self.tmp = os.path.join(tmp, "rows")
        os.makedirs(self.tmp)
        self.hosts = hosts
        self.version = version
        self.reference = reference  # the first release's OUTDIR
        self.extra = extra
        self.cache = cache  # a ccache directory the builds go through, or None
        self.url = "https://example.invalid/tools/"
        self.archive = f"image-tools-{version}-x86_64-pc-linux-gnu.tar.bz2"
        self.entry = f"image-tools-{version}.json"

    def dir(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path

    def args(self, outdir, hosts=("x86_64-pc-linux-gnu",)):
        return (["--base-url", self.url, "--hosts", ",".join(hosts), "--source-url", SOURCE_URL]
                + self.extra + [outdir])

    def old_outdir(self, name, files):
        """An OUTDIR with an earlier release's names in it."""
        out = self.dir(name)
        for n, content in files.items():
            if content is None:
                os.makedirs(os.path.join(out, n))
            else:
                with open(os.path.join(out, n), "w") as f:
                    f.write(content)
        return out

    def env(self, env=None):
        """The environment, with the compiler cache when the rows have one."""
        env = dict(env or os.environ)
        if self.cache:
            env.update(CMAKE_CXX_COMPILER_LAUNCHER="ccache", CCACHE_DIR=self.cache)
        return env

    def release(self, args, env=None, script=RELEASE, cwd=None):
        """Runs with a TMPDIR of its own; gives the result and whether that
        TMPDIR was left empty."""
        tmpdir = tempfile.mkdtemp(dir=self.tmp, prefix="tmpdir.")
        env = dict(self.env(env), TMPDIR=tmpdir)
        r = run([script] + args, env=env, cwd=cwd, timeout=None)
        return r, not os.listdir(tmpdir)

    def failure(self, what, outdir, env=None, args=None, message=""):
        before = snapshot(outdir)
        r, clean = self.release(args or self.args(outdir), env)
        err = r.stderr.decode(errors="replace")
        after = snapshot(outdir)
        return (r.returncode == 1 and after == before and clean and message in err,
                f"{what}: status 1, OUTDIR as it was, no temporary file",
                f"status {r.returncode}, OUTDIR {'unchanged' if after == before else described(after)}, "
                f"TMPDIR {'empty' if clean else 'not empty'}\n{err}")

    def whole(self, outdir):
        """The x86_64 archive in outdir holds the first release's programs,
        and the entry has its checksum and size."""
        try:
            with open(os.path.join(outdir, self.entry)) as f:
                system = json.load(f)["systems"][0]
            path = os.path.join(outdir, self.archive)
            with open(path, "rb") as f:
                data = f.read()
            got = archive_members(path)
            want = archive_members(os.path.join(self.reference, self.archive))
        except (OSError, ValueError, KeyError, IndexError, tarfile.TarError, EOFError):
            return False
        return (sorted(got) == sorted(want)
                and all(got["image-tools/" + p] == want["image-tools/" + p] for p in PROGRAMS)
                and system["checksum"] == "SHA-256:" + hashlib.sha256(data).hexdigest()
                and system["size"] == str(len(data)))

    # The rows, each giving a list of (ok, what, detail).

    def failing_tools(self):
        gxx = shutil.which("g++")
        rows = [
            ("a failing cmake on PATH", {"cmake": "exit 1\n"}, "the build for"),
            ("a failing compiler on PATH", {"g++": "exit 1\n"}, "the build for"),
            ("a compiler whose -dumpfullversion fails",
             {"g++": f'[ "$1" = -dumpfullversion ] && exit 1\nexec {gxx} "$@"\n'}, "dumpfullversion"),
        ]
        results = []
        for i, (what, tools, message) in enumerate(rows):
            env = shims(os.path.join(self.tmp, f"shims-tool-{i}"), tools)
            # A fresh OUTDIR must not even be made.
            out = os.path.join(self.tmp, f"tool-{i}", "out")
            results.append(self.failure(what, out, env, message=message))
        return results

    def failing_packers(self):
        """tar, bzip2 and sha256sum failing: a release that runs one must fail;
        one that does not must be whole."""
        results = []
        for tool in ("tar", "bzip2", "sha256sum"):
            log = os.path.join(self.tmp, f"ran-{tool}")
            env = shims(os.path.join(self.tmp, f"shims-{tool}"),
                        {tool: f'echo ran >> "{log}"\ncat >/dev/null 2>&1\nexit 2\n'})
            out = os.path.join(self.tmp, f"pack-{tool}", "out")
            r, clean = self.release(self.args(out), env)
            err = r.stderr.decode(errors="replace")
            if os.path.exists(log):
                ok = r.returncode == 1 and not os.path.exists(out) and clean
            else:
                ok = r.returncode == 0 and self.whole(out) and clean
            results.append((ok, f"a failing {tool} on PATH: status 1 and nothing written if it "
                            "ran, a whole release if not",
                            f"ran: {os.path.exists(log)}, status {r.returncode}, "
                            f"OUTDIR {snapshot(out) and sorted(snapshot(out))}\n{err}"))
        return results

    def full_outdir(self):
        out = self.dir("full")
        if run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", out]).returncode != 0:
            return [(None, "a full OUTDIR", "cannot mount a tmpfs here")]
        try:
            for n in (self.archive, self.entry):
                with open(os.path.join(out, n), "w") as f:
                    f.write("old\n")
            return [self.failure("a full OUTDIR (a 512 KiB tmpfs)", out,
                                 message="No space left on device")]
        finally:
            run(["umount", out])

    def in_the_way(self):
        results = [self.failure(
            "a directory named as the entry", self.old_outdir(
                "way-entry", {self.archive: "old archive\n", self.entry: None}),
            message="is a directory")]
        cross = [h for h in self.hosts if HOSTS[h][0]]
        if not cross:
            results.append((None, "a directory named as the second archive",
                            "needs a cross host"))
            return results
        second = f"image-tools-{self.version}-{cross[0]}.tar.bz2"
        out = self.old_outdir("way-second", {self.archive: "old archive\n",
                                             self.entry: "old entry\n", second: None})
        results.append(self.failure(
            "a directory named as the second archive", out,
            args=self.args(out, ("x86_64-pc-linux-gnu", cross[0])), message="is a directory"))
        return results

    def blank_path(self):
        src = copy_tree(os.path.join(self.tmp, "my project", "image tools"))
        out = os.path.join(self.tmp, "blank-out")
        os.makedirs(os.path.join(self.tmp, "tmp dir"))
        epoch = str(tarfile.open(os.path.join(self.reference, self.archive))
                    .getmember("image-tools").mtime)
        env = {k: v for k, v in os.environ.items() if k != "CMAKE_CXX_COMPILER_LAUNCHER"}
        env["SOURCE_DATE_EPOCH"] = epoch
        r, clean = self.release(self.args(out), env, script=os.path.join(src, "scripts", "release"))
        ok = r.returncode == 0 and clean
        detail = f"status {r.returncode}\n{r.stderr.decode(errors='replace')}"
        if ok:
            got = archive_members(os.path.join(out, self.archive))
            want = archive_members(os.path.join(self.reference, self.archive))
            ok = all(got.get("image-tools/" + p) == want["image-tools/" + p] for p in PROGRAMS)
            detail = "the programs differ from the first release's"
        return [(ok, "a checkout path with a blank: status 0, the same programs", detail)]

    def dirty_tree(self):
        """A copy of the checkout as a repository of its own."""
        if not shutil.which("git"):
            return [(None, "a tree with changes not committed", "git is not installed")]
        src = copy_tree(os.path.join(self.tmp, "repo"))
        git = ["git", "-C", src, "-c", "user.name=release check",
               "-c", "user.email=check@example.invalid"]
        for argv in (["init", "-q"], ["add", "-A"], ["commit", "-qm", "the release's tree"]):
            subprocess.run(git + argv, check=True, capture_output=True)
        script = os.path.join(src, "scripts", "release")
        args = lambda out, *more: ["--base-url", self.url, "--hosts", "x86_64-pc-linux-gnu",
                                   *more, out]
        results = []
        with open(os.path.join(src, "CONTRIBUTING.md"), "a") as f:
            f.write("A change not committed.\n")
        out = os.path.join(self.tmp, "dirty-refused")
        r, clean = self.release(args(out), script=script)
        err = r.stderr.decode(errors="replace")
        results.append((r.returncode == 2 and "changes not committed" in err
                        and "--allow-dirty" in err and not os.path.exists(out) and clean,
                        "a changed tracked file: status 2, nothing written",
                        f"status {r.returncode}\n{err}"))
        out = os.path.join(self.tmp, "dirty-allowed")
        r, clean = self.release(args(out, "--allow-dirty"), script=script)
        err = r.stderr.decode(errors="replace")
        ok = r.returncode == 0 and "changes not committed" in err and clean
        if ok:
            texts = archive_members(os.path.join(out, self.archive))
            ok = all("with changes not committed" in " ".join(texts["image-tools/" + n].decode().split())
                     for n in ("README", "NOTICE"))
        results.append((ok, "a changed tracked file with --allow-dirty: status 0, said on "
                        "standard error and in the README and NOTICE",
                        f"status {r.returncode}\n{err}"))
        subprocess.run(git + ["add", "CONTRIBUTING.md"], check=True)
        out = os.path.join(self.tmp, "dirty-staged")
        r, clean = self.release(args(out), script=script)
        err = r.stderr.decode(errors="replace")
        results.append((r.returncode == 2 and "changes not committed" in err
                        and not os.path.exists(out) and clean,
                        "a staged change: status 2, nothing written", f"status {r.returncode}\n{err}"))
        subprocess.run(git + ["reset", "-q", "--hard"], check=True)
        with open(os.path.join(src, "untracked"), "w") as f:
            f.write("not part of the release\n")
        # Past the check, the build is the first step: a failing cmake ends it.
        env = shims(os.path.join(self.tmp, "shims-untracked"), {"cmake": "exit 1\n"})
        out = os.path.join(self.tmp, "untracked-out")
        r, clean = self.release(args(out), env, script=script)
        err = r.stderr.decode(errors="replace")
        results.append((r.returncode == 1 and "the build for x86_64-pc-linux-gnu failed" in err,
                        "an untracked file only: not a change, the release goes on",
                        f"status {r.returncode}\n{err}"))
        results += self.hidden_changes(src, git, script, args)
        return results

    def hidden_changes(self, src, git, script, args):
        """A change that git is told to overlook is a change all the same."""
        results = []
        for bit in ("--assume-unchanged", "--skip-worktree"):
            subprocess.run(git + ["update-index", bit, "CONTRIBUTING.md"], check=True)
            with open(os.path.join(src, "CONTRIBUTING.md"), "a") as f:
                f.write("A change git is told to overlook.\n")
            out = os.path.join(self.tmp, "hidden" + bit)
            r, clean = self.release(args(out), script=script)
            err = r.stderr.decode(errors="replace")
            results.append((r.returncode == 2 and "CONTRIBUTING.md" in err
                            and "--allow-dirty" in err and not os.path.exists(out) and clean,
                            f"a changed file marked {bit[2:]}: status 2, nothing written",
                            f"status {r.returncode}\n{err}"))
            subprocess.run(git + ["update-index", "--no-" + bit[2:], "CONTRIBUTING.md"],
                           check=True)
            subprocess.run(git + ["checkout", "-q", "--", "CONTRIBUTING.md"], check=True)
        return results

    def consistent(self, outdir):
        """The entry in outdir names its archive's checksum and size."""
        try:
            with open(os.path.join(outdir, self.entry)) as f:
                system = json.load(f)["systems"][0]
            with open(os.path.join(outdir, self.archive), "rb") as f:
                data = f.read()
        except (OSError, ValueError, KeyError, IndexError):
            return False
        return (system["checksum"] == "SHA-256:" + hashlib.sha256(data).hexdigest()
                and system["size"] == str(len(data)))

    def broken_output(self):
        """A standard output that breaks once the first line is read (as
        `| head -1`), over an earlier release of other archives: the release
        fails with OUTDIR as it was, or ends 0 with an entry that matches."""
        out = self.dir("broken-output")
        for name in (self.archive, self.entry):
            shutil.copy(os.path.join(self.reference, name), out)
        before = snapshot(out)
        args = self.args(out)
        args[args.index(SOURCE_URL)] = SOURCE_URL + "/other"
        child = subprocess.Popen([RELEASE] + args, env=self.env(), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        child.stdout.readline()
        child.stdout.close()
        err = child.stderr.read().decode(errors="replace")
        child.wait()
        after = snapshot(out)
        ok = ((child.returncode == 1 and after == before)
              or (child.returncode == 0 and self.consistent(out)))
        return [(ok, "a standard output that breaks: status 1 with OUTDIR as it was, or 0 "
                 "with an entry that matches its archive",
                 f"status {child.returncode}, OUTDIR "
                 f"{'unchanged' if after == before else described(after)}\n{err}")]

    def two_at_once(self):
        """Two releases into one OUTDIR, the second started while the first
        compiles: it waits, and the entry matches its archive."""
        out = os.path.join(self.tmp, "two-at-once")
        started = os.path.join(self.tmp, "compiling-two")
        gxx = shutil.which("g++")
        env = shims(os.path.join(self.tmp, "shims-two"), {
            "g++": f'[ -e "{started}" ] || {{ : > "{started}"; sleep 3; }}\n'
                   f'exec {gxx} "$@"\n'})
        first_args = self.args(out)
        second_args = list(first_args)
        second_args[second_args.index(SOURCE_URL)] = SOURCE_URL + "/second"
        first = subprocess.Popen([RELEASE] + first_args, env=env, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 300
        while not os.path.exists(started) and first.poll() is None \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        second = run([RELEASE] + second_args, env=env, timeout=None)
        first_err = first.communicate()[1].decode(errors="replace")
        err = second.stderr.decode(errors="replace")
        ok = (first.returncode == 0 and second.returncode == 0
              and f"waiting for another release in {out}" in err and self.consistent(out)
              and not os.path.exists(os.path.join(out, ".image-tools-release.lock")))
        return [(ok, "two releases into one OUTDIR at once: the second waits, both 0, the "
                 "entry matches its archive, no lock file left",
                 f"status {first.returncode} and {second.returncode}\n{first_err}{err}")]

    def stop(self, sig, outlives=False):
        """A stop while the compiler runs: one that takes a minute, so the
        release must end it, not wait for it. One that `outlives` the signal
        (it ignores it, as a shell that waits for its child on SIGINT may
        seem to) must be killed after the grace."""
        name = signal.Signals(sig).name + ("-outlives" if outlives else "")
        mark = f"RELEASE_STOP_ROW={name}.{os.getpid()}"
        started = os.path.join(self.tmp, f"compiling-{name}")
        gxx = shutil.which("g++")
        trap = f"trap '' {signal.Signals(sig).name[3:]}; " if outlives else ""
        env = shims(os.path.join(self.tmp, f"shims-{name}"), {
            # An assembler file in TMPDIR, as the compiler leaves one when a
            # signal ends it.
            "g++": f'for a; do case $a in "{TOP}"/*.cc) {trap}'
                   f': > "${{TMPDIR:-/tmp}}/ccrow.s"; '
                   f': > "{started}"; sleep {120 if outlives else 60} ;; esac; done\n'
                   f'exec {gxx} "$@"\n'})
        env[mark.split("=")[0]] = mark.split("=")[1]
        tmpdir = tempfile.mkdtemp(dir=self.tmp, prefix="tmpdir.")
        env["TMPDIR"] = tmpdir
        out = os.path.join(self.tmp, f"stop-{name}")
        # The signals at their defaults, whatever this process was given.
        reset = ("import os, signal, sys\n"
                 "for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP):\n"
                 "    signal.signal(s, signal.SIG_DFL)\n"
                 "os.execv(sys.argv[1], sys.argv[1:])\n")
        child = subprocess.Popen([sys.executable, "-c", reset, RELEASE] + self.args(out),
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, start_new_session=True)
        what = (f"{signal.Signals(sig).name} while a compiler that ignores it runs: status "
                f"{128 + sig} after the grace, no process, no temporary file, nothing written"
                if outlives else
                f"{name} while the compiler runs: status {128 + sig}, no process, "
                "no temporary file, nothing written")
        try:
            deadline = time.monotonic() + 300
            while not os.path.exists(started) and child.poll() is None \
                    and time.monotonic() < deadline:
                time.sleep(0.1)
            if not os.path.exists(started):
                child.kill()
                out_text, err = child.communicate()
                return [(False, what, f"the compiler never ran\n{err.decode(errors='replace')}")]
            os.kill(child.pid, sig)
            try:
                # Well beyond the 5 s grace: a loaded machine runs several
                # releases at once here.
                _, err = child.communicate(timeout=90)
            except subprocess.TimeoutExpired:
                left = subprocess.run(["ps", "-o", "pid,pgid,stat,wchan:24,args",
                                       "-s", str(child.pid)],
                                      capture_output=True, text=True).stdout
                return [(False, what, f"still running 90 s after the signal:\n{left}")]
            left = marked_processes(mark, child.pid)
            err = err.decode(errors="replace")
            ok = (child.returncode == 128 + sig and not left and not os.listdir(tmpdir)
                  and not os.path.exists(out) and f"by signal {sig}" in err)
            return [(ok, what, f"status {child.returncode}, processes left {left}, "
                     f"TMPDIR {os.listdir(tmpdir)}\n{err}")]
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            for pid in marked_processes(mark, child.pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def stops(self):
        """Each stop signal, and one a compiler outlives, at once: they wait
        far more than they work."""
        jobs = [(lambda s: lambda: self.stop(s))(s)
                for s in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP)] + [
            lambda: self.stop(signal.SIGINT, outlives=True)]
        rows = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
            for future in [pool.submit(job) for job in jobs]:
                try:
                    rows += future.result()
                except Exception:  # a crash or a timeout in one job fails it
                    rows.append((False, "failed and stopped releases: a job ran to its end",
                                 traceback.format_exc()))
        return rows


def check_help(folders):
    """The guide beside each program, as the last line of its --help says."""
    guide = {n: snapshot(os.path.join(TOP, n)) for n in ("README.md",) + GUIDE_DOCS}
    for host, folder in folders.items():
        qemu = HOSTS[host][0]
        lines = [run(([qemu] if qemu else []) + [os.path.join(folder, p), "--help"])
                 .stdout.decode().splitlines()[-1:] for p in PROGRAMS]
        here = {n: snapshot(os.path.join(folder, n)) for n in guide}
        report(lines == [[GUIDE_LINE]] * 2 and here == guide,
               f"{host}: README.md and docs/, the guide, beside the programs, with the "
               "reference their --help names last", f"{lines}")

# Given on the command line.
NATIVE = None
VERSION = None


def fixture_dir():
    """Where the release twice leaves its OUTDIRs for the groups that read
    them. The first one's file URL is the entry's base URL, which holds no
    blank."""
    if " " not in NATIVE:
        return os.path.join(NATIVE, "release-check")
    return os.path.join("/tmp", "check-release.fixture-" + hashlib.sha256(
        NATIVE.encode()).hexdigest()[:12])


def compiler_cache():
    """The stage's own ccache directory, for the rows about how a release
    fails rather than what it builds; None without ccache."""
    return os.path.join(NATIVE, "release-ccache") if shutil.which("ccache") else None


def quiet_hosts():
    """The hosts built here; the hosts group reports those left out."""
    return available_hosts(report_skips=False)


class Release(RowCase):
    """The release's rows: what needs no build, the release twice, what its
    archives hold and do, and the ways a release fails. Each group runs on
    its own, in a temporary directory of its own; those that read the
    release's OUTDIRs need its fixture."""

    @classmethod
    def setUpClass(cls):
        # In the middle of a change the stage still runs, as a release of it.
        cls.extra = ["--allow-dirty"] if tree_has_changes() else []

    def setUp(self):
        super().setUp()
        # The IDE's user.home must hold no blank.
        base = os.environ.get("TMPDIR", "/tmp")
        self.tmp = tempfile.mkdtemp(prefix="check-release.",
                                    dir=base if " " not in base else "/tmp")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def built(self):
        """The hosts built and the first OUTDIR, once both releases passed."""
        try:
            with open(os.path.join(fixture_dir(), "released.json")) as f:
                made = json.load(f)
        except (OSError, ValueError):
            self.skipTest("no release was made")
        return made["hosts"], made["first"], made["base_url"]

    def folders(self, hosts, first, windows):
        """The hosts' archives, Windows or not, unpacked in this group's tmp."""
        return {h: unpack(first, VERSION, h, os.path.join(self.tmp, "unpacked", h))
                for h in hosts if is_windows(h) == windows}

    def test_hosts_available(self):
        """hosts"""
        available_hosts()

    def test_bad_input(self):
        """bad input"""
        check_bad_input(self.tmp, self.extra)

    def test_hosts(self):
        """hosts without a build"""
        check_hosts(self.tmp, VERSION)

    @group(setup="release", processors=8)
    def test_release_twice(self):
        """release, twice"""
        fixture = fixture_dir()
        shutil.rmtree(fixture, ignore_errors=True)
        os.makedirs(fixture)
        hosts = quiet_hosts()
        if not hosts:
            return
        print("release, twice: " + ", ".join(hosts))
        first, second = os.path.join(fixture, "first"), os.path.join(fixture, "second", "out")
        base_url = "file://" + first + "/"
        args = ["--base-url", base_url, "--hosts", ",".join(hosts),
                "--source-url", SOURCE_URL] + self.extra
        # Real builds, both: no compiler cache a caller set may serve them.
        env = {k: v for k, v in os.environ.items()
               if k not in ("CXXFLAGS", "CMAKE_CXX_COMPILER_LAUNCHER")}
        # The first OUTDIR relative to where the script is called.
        for out, umask in (("first", 0o022), (second, 0o077)):
            r = release(args + [out], umask, env, cwd=fixture)
            if not report(r.returncode == 0, f"scripts/release into {out}, umask {umask:03o}",
                          r.stderr.decode()):
                return
        a, b = tree(first), tree(second)
        report(a == b, "the second run's archives and entry are byte-identical",
               f"{sorted(a)} and {sorted(b)}, differing: "
               f"{sorted(n for n in set(a) | set(b) if a.get(n) != b.get(n))}")
        # Last: the groups after read the OUTDIRs only once both are whole.
        with open(os.path.join(fixture, "released.json"), "w") as f:
            json.dump({"hosts": hosts, "first": first, "base_url": base_url}, f)

    @group(needs="release")
    def test_entry(self):
        """entry and archives"""
        hosts, first, base_url = self.built()
        epoch = os.environ.get("SOURCE_DATE_EPOCH") or run(
            ["git", "-C", TOP, "log", "-1", "--format=%ct"]).stdout
        check_entry(first, hosts, VERSION, base_url, int(epoch))

    @group(needs="release")
    def test_programs(self):
        """programs"""
        hosts, first, _ = self.built()
        print("programs")
        for windows in (False, True):
            for h, folder in self.folders(hosts, first, windows).items():
                (check_pe if windows else check_elf)(
                    folder, h, [TOP, NATIVE, "check-release.", "image-tools-release."])

    @group(needs="release")
    def test_help(self):
        """--help"""
        hosts, first, _ = self.built()
        check_help(self.folders(hosts, first, False))

    @group(needs="release", processors=2)
    def test_linux_runs(self):
        """Linux runs"""
        hosts, first, _ = self.built()
        check_runs(self.tmp, NATIVE, self.folders(hosts, first, False))

    # Wine may fail to start a program on a CPU that builds keep busy.
    @group(needs="release", processors=2)
    def test_windows_runs(self):
        """Windows runs"""
        hosts, first, _ = self.built()
        check_windows_runs(self.tmp, NATIVE, self.folders(hosts, first, True))

    @group(processors=4)
    def test_failed_build(self):
        """failed build"""
        check_failed_build(self.tmp, quiet_hosts(), self.extra)

    def release_rows(self, name, reference=False, cache=False):
        """The rows of ReleaseRows.NAME; the first release's OUTDIR for those
        that compare with it, and the stage's compiler cache for those whose
        builds are only the way to the failure they are about."""
        hosts = quiet_hosts()
        if "x86_64-pc-linux-gnu" not in hosts:
            skip("failed and stopped releases", "no x86_64 archive")
            return
        first = self.built()[1] if reference else None
        rows = getattr(ReleaseRows(self.tmp, hosts, VERSION, first, self.extra,
                                   compiler_cache() if cache else None), name)()
        for ok, what, detail in rows:
            if ok is None:
                skip(what, detail)
            else:
                report(ok, what, detail)

    # The groups on the compiler cache take it one at a time, so that the
    # first fills it for the others; those that need no fixture come first.
    @group(lock="ccache", processors=4)
    def test_full_outdir(self):
        """a full OUTDIR"""
        self.release_rows("full_outdir", cache=True)

    @group(lock="ccache", processors=4)
    def test_in_the_way(self):
        """directories in the way"""
        self.release_rows("in_the_way", cache=True)

    @group(processors=4)
    def test_two_at_once(self):
        """two releases at once"""
        self.release_rows("two_at_once")

    @group(processors=4)
    def test_failing_tools(self):
        """failing tools"""
        self.release_rows("failing_tools")

    @group(needs="release", lock="ccache", processors=4)
    def test_failing_packers(self):
        """failing packers"""
        self.release_rows("failing_packers", reference=True, cache=True)

    @group(needs="release", processors=4)
    def test_blank_path(self):
        """a checkout path with a blank"""
        self.release_rows("blank_path", reference=True)

    @group(processors=4)
    def test_dirty_tree(self):
        """a tree with changes"""
        self.release_rows("dirty_tree")

    @group(needs="release", lock="ccache", processors=4)
    def test_broken_output(self):
        """a standard output that breaks"""
        self.release_rows("broken_output", reference=True, cache=True)

    def test_stops(self):
        """stopped releases"""
        self.release_rows("stops")

    @group(needs="release")
    def test_boards_manager(self):
        """Boards Manager"""
        hosts, first, _ = self.built()
        check_boards_manager(self.tmp, first, NATIVE, VERSION, hosts)


def main():
    global NATIVE, VERSION
    chosen, args = group_option(sys.argv[1:])
    if chosen == "list":
        stage_main("release", [Release], chosen)
    if len(args) != 1:
        sys.exit("usage: " + __doc__.split("usage: ", 1)[1])
    NATIVE = os.path.abspath(args[0])
    r = run([NATIVE + "/assembler/image_assembler", "--version"])
    VERSION = r.stdout.decode().split()[-1]
    stage_main("release", [Release], chosen)


if __name__ == "__main__":
    main()
