#!/usr/bin/python3
"""Exit 0 when every failed test in a ctest log failed only because LeakSanitizer's tracer crashed."""
import os
import re
import sys

SIGN = "LeakSanitizer has encountered a fatal error"


def main(path: str) -> int:
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return 1
    # Each test's section starts with "N/M Testing: name" and ends with "Test Passed." or "Test Failed.".
    sections = re.split(r"^\d+/\d+ Testing: ", text, flags=re.M)[1:]
    failed = [s for s in sections if re.search(r"^Test Failed\.", s, flags=re.M)]
    # Every test ctest counts as failed must be one of these sections.
    try:
        listed = [line for line in open(os.path.join(os.path.dirname(path), "LastTestsFailed.log")) if line.strip()]
    except OSError:
        return 1
    if not failed or len(failed) != len(listed):
        return 1
    for section in failed:
        if SIGN not in section or "Tracer caught signal" not in section:
            return 1
        # The test itself must have passed before the crash at exit.
        if "[  PASSED  ]" not in section or "[  FAILED  ]" in section:
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
