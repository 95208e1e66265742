#!/usr/bin/env python3
"""project_rules.py WORKFLOW...

The rules this project holds its GitHub workflows to beyond what the workflow
syntax allows: every action is pinned by a full commit, since a tag can be moved
to other code, with the version that commit stands for in a comment; every pin is
one of KNOWN_PINS, whose JavaScript runtime hosted runners still ship; the token
may read the repository and do nothing else, for the whole workflow, so no job
asks for permissions of its own; every job has a time limit, since a hung
Windows program would otherwise hold a runner for hours; and a job that builds or
runs tests keeps what a failure leaves (an upload step on failure after them),
since a failed run on a hosted runner is gone with the runner. Prints one line per
breach, "FILE: what", and exits 1 when there is any.
"""

import re
import sys

import yaml

PINNED_ACTION = re.compile(r"[^@\s]+@[0-9a-f]{40}")
USES_LINE = re.compile(r"^\s*(-\s+)?uses:\s")
COMMENTED_PIN = re.compile(r"@[0-9a-f]{40} # v[0-9]+(\.[0-9]+)*\s*$")
READ_ONLY = {"contents": "read"}

# The pins this project has read: for each commit, the release its tag names and
# the runtime its action.yml runs on (runs.using). A table rather than the version
# comment: the commit is what runs, and a comment is only text beside it; a pin
# that is not here fails until someone reads that commit's action.yml and adds it,
# and a comment that names another release than the table is a breach too.
KNOWN_PINS = {
    "actions/checkout": {
        "11bd71901bbe5b1630ceea73d27597364c9af683": ("v4.2.2", "node20"),
        "fbc6f3992d24b796d5a048ff273f7fcc4a7b6c09": ("v5.1.0", "node24"),
    },
    "actions/upload-artifact": {
        "ea165f8d65b6e75b540449e92b4886f43607fa02": ("v4.6.2", "node20"),
        "b7c566a772e6b6bfb58ed0dc250532a479d7789f": ("v6.0.0", "node24"),
    },
    "actions/download-artifact": {
        "d3f86a106a0bac45b974a628896c90dbdf5c8093": ("v4.3.0", "node20"),
        "37930b1c2abaa49bbe596cd826c3c89aef350131": ("v7.0.0", "node24"),
    },
    "actions/setup-node": {
        "49933ea5288caeca8642d1e84afbd3f7d6820020": ("v4.4.0", "node20"),
        "a0853c24544627f65ddf259abe73b1d18a591444": ("v5.0.0", "node24"),
    },
    "actions/setup-python": {
        "a26af69be951a213d495a4c3e4e4022e16d87065": ("v5.6.0", "node20"),
        "ece7cb06caefa5fff74198d8649806c4678c61a1": ("v6.3.0", "node24"),
    },
}
# What hosted runners run an action on; node20 and older they no longer ship.
CURRENT_RUNTIMES = {"node24", "composite", "docker"}
COMMENTED_USES = re.compile(r"uses:\s*['\"]?([^@\s'\"]+)@([0-9a-f]{40})['\"]?\s*#\s*(v\S+)")

# What in a `run:` step builds or runs tests, whose failure leaves logs or output
# behind on the runner (paths with either slash).
TEST_COMMANDS = ("run-tests.exe", "scripts/test", "scripts/windows-tests", "scripts/release", "scripts/package",
                 "ctest")


def actions_of(job):
    """The job's `uses:` values: a reusable workflow's, and its steps'."""
    found = [job["uses"]] if "uses" in job else []
    steps = job.get("steps") or []
    return found + [step["uses"] for step in steps if isinstance(step, dict) and "uses" in step]


def pin_breach(name, action):
    """Why a pinned action's commit is not one to run, or None."""
    repository, commit = action.split("@")
    known = KNOWN_PINS.get(repository, {}).get(commit)
    if known is None:
        return (f"job {name} uses {action}, a commit not in the table of known pins (KNOWN_PINS): read the runtime "
                "that its action.yml runs on (runs.using) and add it")
    version, runtime = known
    if runtime not in CURRENT_RUNTIMES:
        return (f"job {name} uses {repository} {version} ({commit}), which runs on {runtime}, a runtime that hosted "
                "runners no longer ship: pin a release that runs on node24")
    return None


def step_text(step):
    """A step as the rules name it: its name, or the start of its command."""
    return str(step.get("name") or step.get("run") or step.get("uses")).strip().splitlines()[0][:60]


def keeps_failures(step):
    return (isinstance(step.get("uses"), str) and step["uses"].startswith("actions/upload-artifact@")
            and "failure()" in str(step.get("if", "")))


def failure_upload_breach(name, job):
    """A job whose steps build or run tests must upload on failure after the last of them."""
    steps = [step for step in job.get("steps") or [] if isinstance(step, dict)]
    testing = [index for index, step in enumerate(steps)
               if any(command in str(step.get("run", "")).replace("\\", "/") for command in TEST_COMMANDS)]
    if not testing or any(keeps_failures(step) for step in steps[testing[-1] + 1:]):
        return None
    return (f"job {name} runs tests ('{step_text(steps[testing[-1]])}') with no step after them that keeps what a "
            "failure leaves (actions/upload-artifact with if: failure())")


def job_breaches(name, job):
    if not isinstance(job, dict):
        return [f"job {name} is not a mapping"]
    found = []
    if "timeout-minutes" not in job:
        found.append(f"job {name} has no timeout-minutes")
    if "permissions" in job:
        found.append(f"job {name} sets permissions of its own")
    for action in actions_of(job):
        if not isinstance(action, str) or not PINNED_ACTION.fullmatch(action):
            found.append(f"job {name} uses {action!r}, which is not pinned by a full commit")
        elif breach := pin_breach(name, action):
            found.append(breach)
    if breach := failure_upload_breach(name, job):
        found.append(breach)
    return found


def uncommented_pins(text):
    """The `uses:` lines whose commit has no version comment after it; a comment is
    text only, so this reads the lines rather than the parsed document."""
    return [f"line {number}: '{line.strip()}' is not 'uses: ACTION@COMMIT # vN.N.N'"
            for number, line in enumerate(text.splitlines(), 1)
            if USES_LINE.match(line) and not COMMENTED_PIN.search(line)]


def misnamed_pins(text):
    """The `uses:` lines whose version comment is not the release the table knows
    for that commit."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        match = COMMENTED_USES.search(line) if USES_LINE.match(line) else None
        known = KNOWN_PINS.get(match.group(1), {}).get(match.group(2)) if match else None
        if known and known[0] != match.group(3):
            found.append(f"line {number}: the comment says {match.group(3)}, but {match.group(1)}@{match.group(2)} "
                         f"is {known[0]}")
    return found


def breaches(text):
    """What a workflow's text breaks of the rules, one sentence each."""
    try:
        workflow = yaml.safe_load(text)
    except yaml.YAMLError as error:
        return [f"not YAML: {error}"]
    if not isinstance(workflow, dict):
        return ["not a workflow: its top level is no mapping"]
    found = []
    if workflow.get("permissions") != READ_ONLY:
        found.append(f"top-level permissions are {workflow.get('permissions')!r}, not exactly contents: read")
    jobs = workflow.get("jobs")
    if not isinstance(jobs, dict) or not jobs:
        return [*found, "no jobs"]
    for name, job in jobs.items():
        found += job_breaches(name, job)
    return found + uncommented_pins(text) + misnamed_pins(text)


def main(paths):
    if not paths:
        print("usage: project_rules.py WORKFLOW...", file=sys.stderr)
        return 2
    status = 0
    for path in paths:
        try:
            with open(path, encoding="utf-8") as file:
                text = file.read()
        except OSError as error:
            print(f"{path}: {error.strerror}", file=sys.stderr)
            return 2
        for breach in breaches(text):
            print(f"{path}: {breach}")
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
