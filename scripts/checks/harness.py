"""The rows of a check stage as unittest cases: each row a subTest of a
row group, a test method. A failed or skipped row is told at once, and the
stage ends with its last line, `STAGE: N passed, M failed, K skipped`.

A group that raises (a crash, a timeout) is a FAIL row of its own, and the
groups after it still run; so does a class whose setUpClass raises.

Each group is also a CTest test of its own (cmake/checks.cmake): `--list`
names the groups with what they share, `--group ID` runs one. A group
whose rows were all skipped ends with SKIP_STATUS, which CTest reports as
skipped; the counts go to the file FIT_CHECK_SUMMARY names, and
summary.py adds them up into the stage's line.
"""

import os
import sys
import traceback
import unittest

# CTest's SKIP_RETURN_CODE for the groups.
SKIP_STATUS = 77


def group(**ctest):
    """Marks a group method with what CTest needs to know of it; in a
    value, "{NAME}" is the attribute NAME of the group's class, so that a
    subclass's groups get marks of their own:
    setup=NAME: the group makes what NAME's groups read (FIXTURES_SETUP);
    cleanup=NAME: it runs after NAME's groups, to undo the setup
    (FIXTURES_CLEANUP);
    needs=NAME[,NAME...]: it reads what each NAME's setup group made
    (FIXTURES_REQUIRED);
    lock=NAME: it runs alone among the groups with that lock (RESOURCE_LOCK);
    processors=N: it keeps N CPUs busy (PROCESSORS)."""
    def mark(method):
        method.ctest = ctest
        return method
    return mark


class RowCase(unittest.TestCase):
    """A row group's case. `prefix` goes before each row's name."""

    prefix = ""
    # The case whose group runs now: report() and skip() give it their rows.
    current = None

    def setUp(self):
        RowCase.current = self

    def group(self):
        """The group's name: its method's docstring's first line."""
        return self.prefix + (self.shortDescription() or self._testMethodName)

    def row(self, ok, what, detail=""):
        with self.subTest(self.prefix + what):
            if not ok:
                self.fail(detail.rstrip())
        return ok

    def skip_row(self, what, why):
        with self.subTest(self.prefix + what):
            self.skipTest(why)


def report(ok, what, detail=""):
    """A row of the running group: passed when ok, else failed with detail."""
    return RowCase.current.row(ok, what, detail)


def skip(what, why):
    RowCase.current.skip_row(what, why)


def detail_of(err):
    if err[0] is AssertionError or issubclass(err[0], AssertionError):
        return str(err[1])
    return "".join(traceback.format_exception(*err))


class RowResult(unittest.TestResult):
    """Counts and prints the rows; a group with rows counts as none itself."""

    def __init__(self):
        super().__init__()
        self.rows = {"passed": [], "failed": [], "skipped": []}

    def _row(self, kind, what, detail=""):
        self.rows[kind].append(what)
        if kind == "passed":
            print(f"  ok    {what}", flush=True)
        elif kind == "failed":
            print(f"  FAIL  {what}" + (f"\n{detail.rstrip()}" if detail else ""), flush=True)
        else:
            print(f"  SKIP  {what}: {detail}", flush=True)

    @staticmethod
    def _name(test):
        if isinstance(test, RowCase):
            return test.group()
        return getattr(test, "_message", None) or str(test)

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self._row("passed", self._name(subtest))
        elif not issubclass(err[0], unittest.SkipTest):
            self._row("failed", self._name(subtest), detail_of(err))

    def addSkip(self, test, reason):
        super().addSkip(test, reason)
        self._row("skipped", self._name(test), reason)

    def addError(self, test, err):
        super().addError(test, err)
        self._row("failed", f"{self._name(test)}: the rows ran to their end", detail_of(err))

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self._row("failed", self._name(test), detail_of(err))


def suite_of(cases):
    """Each case's groups, in the order the class defines them."""
    suite = unittest.TestSuite()
    for case in cases:
        names = [n for klass in reversed(case.__mro__) for n in vars(klass)
                 if n.startswith("test_")]
        suite.addTests(case(n) for n in dict.fromkeys(names))
    return suite


def group_id(test):
    return f"{type(test).__name__}.{test._testMethodName}"


def stage_line(stage, passed, failed, skipped):
    line = f"{stage}: {passed} passed, {failed} failed, {len(skipped)} skipped"
    return line + (f" ({', '.join(skipped)})" if skipped else "")


def run_stage(stage, cases, only=None):
    """Runs the cases' groups, or only the one named ID; prints the last
    line, and appends the counts and the skipped rows to the file
    FIT_CHECK_SUMMARY names, if any. Gives the exit status: 1 when a row
    failed, SKIP_STATUS when every row was skipped."""
    suite = suite_of(cases)
    if only is not None:
        chosen = [t for t in suite if group_id(t) == only]
        if not chosen:
            print(f"{stage}: no group {only}", file=sys.stderr)
            return 2
        suite = unittest.TestSuite(chosen)
    result = RowResult()
    suite.run(result)
    rows = result.rows
    passed, failed, skipped = len(rows["passed"]), len(rows["failed"]), rows["skipped"]
    print("\n" + stage_line(stage, passed, failed, skipped), flush=True)
    summary = os.environ.get("FIT_CHECK_SUMMARY")
    if summary:
        # One write, so that groups ending at once do not mix their lines.
        text = f"{stage} {passed} {failed} {len(skipped)} {only or '-'}\n" + "".join(
            f"{stage} skipped {what}\n" for what in skipped)
        with open(summary, "a") as f:
            f.write(text)
    if failed:
        return 1
    return SKIP_STATUS if skipped and not passed else 0


class _ClassAttributes(dict):
    def __init__(self, cls):
        super().__init__()
        self.cls = cls

    def __missing__(self, name):
        return getattr(self.cls, name)


def list_groups(cases):
    """A line per group: its ID and the CTest properties of its mark."""
    for test in suite_of(cases):
        marks = getattr(getattr(type(test), test._testMethodName), "ctest", {})
        attributes = _ClassAttributes(type(test))
        print(" ".join([group_id(test)] + [f"{k}={str(v).format_map(attributes)}"
                                           for k, v in sorted(marks.items())]))


def group_option(args):
    """`--list` or `--group ID` before a stage's own arguments: gives
    ("list" or the ID or None, the arguments left)."""
    if args[:1] == ["--list"]:
        return "list", args[1:]
    if args[:1] == ["--group"] and len(args) > 1:
        return args[1], args[2:]
    return None, args


def stage_main(stage, cases, chosen=None):
    """Lists the groups, runs the one chosen, or runs them all."""
    if chosen == "list":
        list_groups(cases)
        sys.exit(0)
    sys.exit(run_stage(stage, cases, chosen))
