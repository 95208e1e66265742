#!/usr/bin/env python3
"""Turns the raw figures that scripts/bench collected into a Markdown report.

usage: report.py RESULTS_DIR

RESULTS_DIR holds hyperfine's JSON exports (*.json; runs of one label are pooled
over the rounds), perf stat's CSV files (cpu-LABEL-ROUND.csv), the lines of
checks.txt, memory.txt, phases.txt and linearity.txt ('label [step] key=value ...'),
and machine.txt ('what: value').
"""

import json
import pathlib
import random
import re
import statistics
import sys

BOOTSTRAP_ROUNDS = 2000

GOALS = {
    "floor": ("≤ 1.03", lambda ratio: ratio <= 1.03),
    "cmd": ("< 1", lambda ratio: ratio < 1.0),
    "growth": ("≤ 1.10", lambda ratio: ratio <= 1.10),
    "floor_env": ("≤ 1.05", lambda ratio: ratio <= 1.05),
    "floor_windowless": ("≤ 1.05", lambda ratio: ratio <= 1.05),
}

WAYS = [("direct", "runtime started directly"), ("launcher", "through launcher.exe"),
        ("floor", "through the smallest launcher (floor)"), ("cmd", "through a .cmd shim in cmd.exe"),
        ("windowless", "through launcherw.exe"),
        ("floor_windowless", "through the smallest windowless launcher (floor, GUI, console without a window)")]


def load_wall_times(results):
    """Per label, the times of the runs that succeeded, and the exit codes of the others."""
    times, failures = {}, {}
    for export in sorted(results.glob("*.json")):
        for result in json.loads(export.read_text())["results"]:
            label = result["command"]
            for time, code in zip(result["times"], result["exit_codes"]):
                if code == 0:
                    times.setdefault(label, []).append(time)
                else:
                    failures.setdefault(label, []).append(code)
    return times, failures


def load_own_cpu(results):
    """Per label, the rounds' mean user + system ms of the process that hyperfine
    started. Wine forks twice to start a process, so this leaves out the child."""
    own = {}
    for export in sorted(results.glob("*.json")):
        for result in json.loads(export.read_text())["results"]:
            own.setdefault(result["command"], []).append((result["user"] + result["system"]) * 1000)
    return own


def load_cpu(results):
    """Per label, the round means of CPU milliseconds and of page faults."""
    cpu = {}
    for export in sorted(results.glob("cpu-*.csv")):
        label = re.fullmatch(r"cpu-(.+)-\d+\.csv", export.name).group(1)
        entry = cpu.setdefault(label, {"ms": [], "faults": []})
        for line in export.read_text().splitlines():
            fields = line.split(",")
            if len(fields) < 3 or line.startswith("#"):
                continue
            if fields[2] == "task-clock":
                entry["ms"].append(float(fields[0]))
            elif fields[2] == "page-faults":
                entry["faults"].append(float(fields[0]))
    return cpu


def read_pairs(path):
    """Lines of 'word [word ...] key=value ...' as (words, {key: value})."""
    rows = []
    if path.exists():
        for line in path.read_text().splitlines():
            words = [word for word in line.split() if "=" not in word]
            pairs = dict(word.split("=", 1) for word in line.split() if "=" in word)
            rows.append((words, pairs))
    return rows


def ms(seconds):
    return f"{seconds * 1000:.1f}"


def verdict(goal_key, ratio):
    if goal_key is None:
        return "", ""
    goal, met = GOALS[goal_key]
    return goal, "met" if met(ratio) else "**missed**"


class Report:
    def __init__(self, results):
        self.results = results
        self.wall, self.failures = load_wall_times(results)
        self.cpu = load_cpu(results)
        self.own_cpu = load_own_cpu(results)
        self.rng = random.Random(1)
        self.lines = []

    def out(self, line=""):
        self.lines.append(line)

    def wall_ratio(self, numerator, denominator):
        """The ratio of median wall times with a 95% bootstrap interval."""
        top, bottom = self.wall[numerator], self.wall[denominator]
        ratios = sorted(statistics.median(self.rng.choices(top, k=len(top))) /
                        statistics.median(self.rng.choices(bottom, k=len(bottom)))
                        for _ in range(BOOTSTRAP_ROUNDS))
        ratio = statistics.median(top) / statistics.median(bottom)
        return ratio, ratios[int(0.025 * BOOTSTRAP_ROUNDS)], ratios[int(0.975 * BOOTSTRAP_ROUNDS) - 1]

    def cpu_ratio(self, numerator, denominator):
        if numerator not in self.cpu or denominator not in self.cpu:
            return "–"
        return f"{statistics.median(self.cpu[numerator]['ms']) / statistics.median(self.cpu[denominator]['ms']):.3f}"

    def wall_cell(self, label):
        if label not in self.wall:
            return "–"
        sample = self.wall[label]
        q1, median, q3 = statistics.quantiles(sample, n=4, method="inclusive")
        return f"{ms(median)} ({ms(q1)}–{ms(q3)})"

    def cpu_cell(self, label):
        if label not in self.cpu:
            return "–"
        means = self.cpu[label]["ms"]
        return f"{statistics.median(means):.1f} ({min(means):.1f}–{max(means):.1f})"

    def own_cpu_cell(self, label):
        if label not in self.own_cpu:
            return "–"
        means = self.own_cpu[label]
        return f"{statistics.median(means):.1f} ({min(means):.1f}–{max(means):.1f})"

    def faults_cell(self, label):
        if label not in self.cpu:
            return "–"
        return f"{statistics.median(self.cpu[label]['faults']):.0f}"

    def own_cpu_difference(self, launcher, floor):
        """What the launcher's process costs beyond the floor's, set against the
        floor's whole run: a steadier estimate of launcher / floor than the wall ratio."""
        if launcher not in self.own_cpu or floor not in self.own_cpu or floor not in self.wall:
            return
        extra = statistics.median(self.own_cpu[launcher]) - statistics.median(self.own_cpu[floor])
        q1, median, _ = statistics.quantiles(self.wall[floor], n=4, method="inclusive")
        self.out(f"{launcher}'s own CPU − {floor}'s own CPU: {extra:.1f} ms; added to the floor's run, "
                 f"{1 + extra / (q1 * 1000):.3f} × its lower-quartile wall time, {1 + extra / (median * 1000):.3f} × "
                 "its median.")
        self.out()

    def ratio_row(self, title, numerator, denominator, goal_key):
        if numerator not in self.wall or denominator not in self.wall:
            return
        ratio, low, high = self.wall_ratio(numerator, denominator)
        goal, met = verdict(goal_key, ratio)
        self.out(f"| {title} | {ratio:.3f} | {low:.3f}–{high:.3f} | "
                 f"{self.cpu_ratio(numerator, denominator)} | {goal} | {met} |")

    def startup(self):
        runs = len(self.wall.get("launcher", []))
        self.out("### Start-up")
        self.out()
        self.out(f"Wall: median and interquartile range of {runs} runs (hyperfine). Tree CPU and page faults: "
                 "every process of the run (perf stat). Own CPU: user + system of the first process alone "
                 "(the launcher, the floor, cmd.exe or the runtime), which Wine's double fork keeps apart "
                 "from its child. CPU figures: median and range of the rounds' means. All times in ms.")
        self.out()
        for prefix, runtime in [("", "trivial stand-in"), ("node_", "real node.exe, one-line script")]:
            if prefix + "launcher" not in self.wall:
                continue
            self.out(f"| {runtime} | wall | tree CPU | page faults | own CPU |")
            self.out("|---|---|---|---|---|")
            for key, title in WAYS:
                label = prefix + key
                self.out(f"| {title} | {self.wall_cell(label)} | {self.cpu_cell(label)} | {self.faults_cell(label)} "
                         f"| {self.own_cpu_cell(label)} |")
            self.out()
            self.own_cpu_difference(prefix + "launcher", prefix + "floor")
            self.own_cpu_difference(prefix + "windowless", prefix + "floor_windowless")
        self.out("| ratio of medians | wall | 95% interval | tree CPU | goal | |")
        self.out("|---|---|---|---|---|---|")
        for prefix, runtime in [("", "stand-in"), ("node_", "node")]:
            self.ratio_row(f"launcher / floor, {runtime}", prefix + "launcher", prefix + "floor", "floor")
            self.ratio_row(f"launcher / .cmd shim, {runtime}", prefix + "launcher", prefix + "cmd", "cmd")
            self.ratio_row(f"launcher / direct, {runtime}", prefix + "launcher", prefix + "direct", None)
            self.ratio_row(f"launcherw / windowless floor, {runtime}", prefix + "windowless",
                           prefix + "floor_windowless", "floor_windowless")
        self.out()

    def growth(self):
        checks = {words[0]: pairs for words, pairs in read_pairs(self.results / "checks.txt")}
        entries = checks.get("launcher_env", {}).get("environment_entries", "?")
        units = checks.get("launcher_long", {}).get("command_line_units", "?")
        self.out("### Growth (trivial stand-in), against the same way started plainly")
        self.out()
        self.out("| case | wall | ratio | 95% interval | tree CPU ratio | own CPU | goal | |")
        self.out("|---|---|---|---|---|---|---|---|")
        cases = [("launcher_env", "launcher", f"launcher, child gets {entries} environment entries", "growth"),
                 ("launcher_long", "launcher", f"launcher, child command line of {units} units", "growth"),
                 ("floor_env", "floor", "floor, same environment", None),
                 ("direct_env", "direct", "runtime directly, same environment", None),
                 ("direct_long", "direct", "runtime directly, same long arguments", None)]
        for case, plain, title, goal_key in cases:
            if case not in self.wall or plain not in self.wall:
                continue
            ratio, low, high = self.wall_ratio(case, plain)
            goal, met = verdict(goal_key, ratio)
            self.out(f"| {title} | {self.wall_cell(case)} | {ratio:.3f} | {low:.3f}–{high:.3f} | "
                     f"{self.cpu_ratio(case, plain)} | {self.own_cpu_cell(case)} | {goal} | {met} |")
        self.out()
        if "launcher_env" in self.wall and "floor_env" in self.wall:
            ratio, low, high = self.wall_ratio("launcher_env", "floor_env")
            goal, met = verdict("floor_env", ratio)
            self.out(f"With that environment, launcher / floor: {ratio:.3f} ({low:.3f}–{high:.3f}) wall, "
                     f"{self.cpu_ratio('launcher_env', 'floor_env')} CPU; goal {goal}: {met}.")
            self.out()

    def phases(self):
        rows = read_pairs(self.results / "phases.txt")
        if not rows:
            return
        cases = list(dict.fromkeys(words[0] for words, _ in rows))
        steps = list(dict.fromkeys(words[1] for words, _ in rows))
        first = {}
        for words, pairs in rows:
            first.setdefault((words[0], words[1]), []).append(float(pairs["first_us"]))
        self.out("### The launcher's own steps before the child starts (µs, median of fresh processes)")
        self.out()
        self.out("| step | " + " | ".join(cases) + " |")
        self.out("|---|" + "---|" * len(cases))
        totals = dict.fromkeys(cases, 0.0)
        for step in steps:
            cells = []
            for case in cases:
                value = statistics.median(first.get((case, step), [0.0]))
                totals[case] += value
                cells.append(f"{value:.0f}")
            self.out(f"| {step} | " + " | ".join(cells) + " |")
        self.out("| total | " + " | ".join(f"{totals[case]:.0f}" for case in cases) + " |")
        self.out()

    def memory(self):
        rows = read_pairs(self.results / "memory.txt")
        if not rows:
            return
        self.out("### Memory while the runtime child runs (GetProcessMemoryInfo, KiB: median, range)")
        self.out()
        self.out("| process measured | PeakWorkingSetSize | PeakPagefileUsage |")
        self.out("|---|---|---|")
        medians = {}
        for label in dict.fromkeys(words[0] for words, _ in rows):
            peaks = [int(pairs["peak_working_set"]) // 1024 for words, pairs in rows if words[0] == label]
            pagefile = [int(pairs["peak_pagefile"]) // 1024 for words, pairs in rows if words[0] == label]
            medians[label] = statistics.median(peaks)
            self.out(f"| {label} | {medians[label]:.0f} ({min(peaks)}–{max(peaks)}) | "
                     f"{statistics.median(pagefile):.0f} ({min(pagefile)}–{max(pagefile)}) |")
        self.out()
        if "launcher" in medians and "floor" in medians:
            self.out(f"launcher − floor: {medians['launcher'] - medians['floor']:.0f} KiB. Under Wine each figure "
                     "includes Wine's loader and libraries, mapped into every process.")
            self.out()

    def linearity(self):
        rows = read_pairs(self.results / "linearity.txt")
        if not rows:
            return
        self.out("### Pure functions: instructions of one call at n and 10n (callgrind, native build)")
        self.out()
        self.out("| function | n | Ir at n | Ir at 10n | Ir per item | 10n / n |")
        self.out("|---|---|---|---|---|---|")
        points = {}
        for words, pairs in rows:
            points.setdefault(words[0], []).append((int(pairs["n"]), int(pairs["ir"])))
        for name, counts in points.items():
            (n, small), (_, large) = sorted(counts)
            self.out(f"| {name} | {n} | {small:,} | {large:,} | {small / n:.0f} | {large / small:.2f} |")
        self.out()
        self.out("Linear growth gives 10n / n near 10, n log n about 11 to 13, quadratic about 100.")
        self.out()

    def machine(self):
        self.out("### Machine and command")
        self.out()
        for label, codes in self.failures.items():
            self.out(f"- failed runs, left out: {label}: exit codes {codes}")
        failures = self.results / "failures.txt"
        if failures.exists():
            for line in failures.read_text().splitlines():
                self.out(f"- CPU time: {line}")
        for line in (self.results / "machine.txt").read_text().splitlines():
            self.out(f"- {line}")
        self.out()

    def render(self):
        self.out("## Start-up benchmark under Wine")
        self.out()
        self.startup()
        self.growth()
        self.phases()
        self.memory()
        self.linearity()
        self.machine()
        return "\n".join(self.lines)


def main():
    print(Report(pathlib.Path(sys.argv[1])).render())


if __name__ == "__main__":
    main()
