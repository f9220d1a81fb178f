#!/usr/bin/env python3
"""Sums up a ctest run from its JUnit file: how many tests ran, how many
failed, and the ten that took longest (scripts/test prints it after the tests).

    test_times.py RUN.xml [NAME]

NAME heads the lines (the stage, say). The count is ctest's own (its "out
of N"): every test but the disabled ones, those that skipped themselves
among them, which are also counted apart.
"""
import sys
import xml.etree.ElementTree as ElementTree


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    name = argv[2] if len(argv) == 3 else "tests"
    cases = []
    for case in ElementTree.parse(argv[1]).getroot().iter("testcase"):
        status = case.get("status", "run")
        cases.append((float(case.get("time", "0") or 0), case.get("name", "?"), status))
    ran = [c for c in cases if c[2] != "disabled"]
    failed = [c for c in ran if c[2] == "fail"]
    skipped = [c for c in ran if c[2] == "notrun"]
    print(f"{name}: {len(ran)} tests ran, {len(failed)} failed, {len(skipped)} skipped or not started; "
          f"{sum(c[0] for c in ran):.0f} s of test time")
    print(f"{name}: the ten slowest:")
    for seconds, test, _ in sorted(ran, reverse=True)[:10]:
        print(f"  {seconds:8.1f} s  {test}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
