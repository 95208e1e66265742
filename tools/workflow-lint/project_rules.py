#!/usr/bin/env python3
"""project_rules.py WORKFLOW...

The rules this project holds its GitHub workflows to beyond what the workflow
syntax allows: every action is pinned by a full commit, since a tag can be moved
to other code, with the version that commit stands for in a comment; the token
may read the repository and do nothing else, for the whole workflow, so no job
asks for permissions of its own; and every job has a time limit, since a hung
Windows program would otherwise hold a runner for hours. Prints one line per
breach, "FILE: what", and exits 1 when there is any.
"""

import re
import sys

import yaml

PINNED_ACTION = re.compile(r"[^@\s]+@[0-9a-f]{40}")
USES_LINE = re.compile(r"^\s*(-\s+)?uses:\s")
COMMENTED_PIN = re.compile(r"@[0-9a-f]{40} # v[0-9]+(\.[0-9]+)*\s*$")
READ_ONLY = {"contents": "read"}


def actions_of(job):
    """The job's `uses:` values: a reusable workflow's, and its steps'."""
    found = [job["uses"]] if "uses" in job else []
    steps = job.get("steps") or []
    return found + [step["uses"] for step in steps if isinstance(step, dict) and "uses" in step]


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
    return found


def uncommented_pins(text):
    """The `uses:` lines whose commit has no version comment after it; a comment is
    text only, so this reads the lines rather than the parsed document."""
    return [f"line {number}: '{line.strip()}' is not 'uses: ACTION@COMMIT # vN.N.N'"
            for number, line in enumerate(text.splitlines(), 1)
            if USES_LINE.match(line) and not COMMENTED_PIN.search(line)]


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
    return found + uncommented_pins(text)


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
