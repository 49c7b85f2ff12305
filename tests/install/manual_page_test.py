"""A program's manual page against the program itself.

    manual_page_test.py PROGRAM PAGE VERSION

PAGE (the built man/<name>.1) must name exactly the options that PROGRAM's
--help lists, carry the program's name and VERSION, and format without a
warning; PROGRAM --version must print "<name> VERSION", optionally followed by
" (git <commit>)", and nothing else. An option is a word that starts with "-"
and a letter, taken from the option column of --help (the lines that start
with an option, up to the first run of two spaces) and from the tag line of
each .TP or .TQ item of the page.
"""

import os
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def run(argv):
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def help_options(text):
    options = set()
    for line in text.splitlines():
        stripped = line.strip()
        if stripped.startswith("-"):
            options.update(OPTION.findall(re.split(r"\s{2,}", stripped)[0]))
    return options


def plain_roff(line):
    line = line.replace("\\-", "-").replace("\\e", "\\")
    line = re.sub(r"\\f[BIRP]", "", line)
    return re.sub(r'^\.(B|I|BI|IB|BR|RB|IR|RI)\s+', "", line).replace('"', "")


def page_options(text):
    options = set()
    lines = text.splitlines()
    for k, line in enumerate(lines):
        if line.strip() in (".TP", ".TQ") and k + 1 < len(lines):
            options.update(OPTION.findall(plain_roff(lines[k + 1])))
    return options


def main():
    program, page, version = sys.argv[1:4]
    name = os.path.basename(program)
    failures = []

    status, usage = run([program, "--help"])
    if status != 0:
        failures.append(f"{name} --help ended with {status}:\n{usage}")
    status, line = run([program, "--version"])
    if status != 0 or not re.fullmatch(re.escape(f"{name} {version}") + r"( \(git [0-9a-f]+\))?\n", line):
        failures.append(f"{name} --version ended with {status} and printed {line!r}, "
                        f"not \"{name} {version}\"")

    with open(page, encoding="utf-8") as f:
        text = f.read()
    title = text.split("\n", 1)[0].split()
    if title[:3] != [".TH", name.upper(), "1"] or f"{version}\"" not in text.split("\n", 1)[0]:
        failures.append(f"{page} starts {' '.join(title)!r}: not the page of {name} {version}")
    if not re.search(r"^\.SH NAME\n" + re.escape(name) + r" \\- ", text, re.M):
        failures.append(f"{page} has no NAME line \"{name} \\- ...\"")

    expected, documented = help_options(usage), page_options(text)
    if not expected:
        failures.append(f"{name} --help lists no option")
    if expected - documented:
        failures.append(f"options of {name} --help missing from {page}: {sorted(expected - documented)}")
    if documented - expected:
        failures.append(f"options of {page} that {name} --help does not list: {sorted(documented - expected)}")

    lint = subprocess.run(["groff", "-man", "-ww", "-z", page], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=30)
    if lint.returncode != 0 or lint.stdout:
        failures.append(f"groff warns on {page}:\n{lint.stdout.decode()}")

    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{name}: --help and the manual page name the same {len(expected)} options")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
