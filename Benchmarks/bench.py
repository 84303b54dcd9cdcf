#!/usr/bin/python3
"""Runs the benchmark programs on a pinned set of cores and writes Benchmarks/RESULTS.md: every figure of
Benchmarks/goals.tsv with its unit, its goal, the measured median and spread and whether the goal holds,
beside the machine, the cores used, the load average and the commit. scripts/bench builds the programs and
calls this; run it directly to re-run part of the table or to rewrite the report from the last results.

    bench.py --build BUILD [--filter REGEX] [--repetitions N] [--cores LIST | --core-count N]
             [--timeout SECONDS] [--report-only] [--output FILE]

The programs come from BUILD/Benchmarks/benchmarks.tsv (written by CMake: name, kind, path). A "google"
program is a Google Benchmark binary: it runs with --benchmark_repetitions and writes its JSON with
--benchmark_out. A "plain" program prints its own table and appends its figures to the file named by
$QUILLO_BENCH_FIGURES (Benchmarks/BenchmarkFigures.hpp), one sample per round. Each program's raw output,
log and run record (command, cores, load average, commit) are kept in BUILD/bench-results/, and the report
is made from whatever is kept there, so a filtered run replaces only its own programs' figures.

Only the standard library: it runs under any Python 3.9 or later.
"""
import argparse
import datetime
import json
import math
import os
import platform
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GOALS = os.path.join(HERE, "goals.tsv")
COLUMNS = ["section", "figure", "source", "unit", "goal", "against", "issue", "note"]
TIME_UNITS = {"ns": 1e-9, "us": 1e-6, "µs": 1e-6, "ms": 1e-3, "s": 1.0}
# Above this many samples (per-call or per-chunk times) the spread is the 10th to the 90th percentile.
MANY_SAMPLES = 20
GOAL_PATTERN = re.compile(r"^(<=|>=|<|>)\s*([-+0-9.eE]+)$")
# Arguments a program needs, "{build}" standing for the build folder. The speech models are made by this
# checkout's make_speech_models.py into the build folder, not the shared cache in the home folder, whose
# models another checkout's script may have made in another form.
PROGRAM_ARGUMENTS = {"OnnxSpeechModelsBenchmark": ["--models", "{build}/bench-models"],
                     "OnnxMemoryBenchmark": ["--models", "{build}/bench-memory-models"]}


class GoalsError(Exception):
    pass


# --- the goals table -----------------------------------------------------------------------------------

def parse_operand(text, where):
    """'Program name [measure]' -> (program, name, measure, factor)."""
    parts = text.split()
    if len(parts) not in (2, 3):
        raise GoalsError(f"{where}: a source is 'Program name [measure]', got {text!r}")
    program, name = parts[0], parts[1]
    measure = parts[2] if len(parts) == 3 else None
    factor = 1.0
    if measure and "*" in measure:
        measure, _, scale = measure.partition("*")
        try:
            factor = float(scale)
        except ValueError:
            raise GoalsError(f"{where}: the factor after '*' must be a number, got {scale!r}") from None
    return {"program": program, "name": name, "measure": measure, "factor": factor}


def parse_goal(text, where):
    text = text.strip()
    if text in ("", "-", "—"):
        return None
    match = GOAL_PATTERN.match(text)
    if not match:
        raise GoalsError(f"{where}: a goal is '<= N', '< N', '>= N', '> N' or '-', got {text!r}")
    return (match.group(1), float(match.group(2)))


def read_goals(path=GOALS):
    rows = []
    with open(path, encoding="utf-8") as stream:
        header = None
        for number, line in enumerate(stream, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            cells = line.split("\t")
            if header is None:
                header = cells
                if header[: len(COLUMNS) - 1] != COLUMNS[: len(COLUMNS) - 1]:
                    raise GoalsError(f"{path}:{number}: the header must be {' | '.join(COLUMNS)}")
                continue
            where = f"{os.path.basename(path)}:{number}"
            if len(cells) < len(COLUMNS) - 1 or len(cells) > len(COLUMNS):
                raise GoalsError(f"{where}: {len(cells)} cells, expected {len(COLUMNS) - 1} or {len(COLUMNS)} (tab-separated)")
            row = dict(zip(COLUMNS, cells + [""] * (len(COLUMNS) - len(cells))))
            operands = [part.strip() for part in row["source"].split(" / ")]
            if len(operands) > 2:
                raise GoalsError(f"{where}: a source is one figure or a ratio of two ('A / B')")
            row["operands"] = [parse_operand(operand, where) for operand in operands]
            row["goal_parsed"] = parse_goal(row["goal"], where)
            row["line"] = number
            rows.append(row)
    return rows


# --- statistics ----------------------------------------------------------------------------------------

def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n == 0:
        return math.nan
    return ordered[n // 2] if n % 2 else 0.5 * (ordered[n // 2 - 1] + ordered[n // 2])


def percentile(values, p):
    """Linear interpolation between the closest ranks (NumPy's default)."""
    ordered = sorted(values)
    if not ordered:
        return math.nan
    position = p / 100.0 * (len(ordered) - 1)
    low = math.floor(position)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (position - low)


def spread(values):
    """(low, high, kind): min-max, or the 10th-90th percentile of many samples."""
    if len(values) > MANY_SAMPLES:
        return percentile(values, 10), percentile(values, 90), "p10-p90"
    return min(values), max(values), "min-max"


def holds(goal, value):
    operator, bound = goal
    return {"<=": value <= bound, "<": value < bound, ">=": value >= bound, ">": value > bound}[operator]


def summarise(samples):
    """Median and spread of one figure's samples, or of a ratio's: samples or (numerators, denominators)."""
    if isinstance(samples, tuple):
        top, bottom = samples
        if len(top) == len(bottom):
            return summarise([a / b for a, b in zip(top, bottom)])
        # Not measured in pairs: the ratio of the medians, between the widest bounds the samples allow.
        low = min(top) / max(bottom)
        high = max(top) / min(bottom)
        return {"median": median(top) / median(bottom), "low": low, "high": high, "kind": "bounds", "count": min(len(top), len(bottom))}
    low, high, kind = spread(samples)
    return {"median": median(samples), "low": low, "high": high, "kind": kind, "count": len(samples)}


# --- reading what the programs wrote --------------------------------------------------------------------

DECORATIONS = re.compile(r"^(iterations|repeats|threads|min_time|min_warmup_time):|^(real_time|manual_time|process_time)$")


def normalise_name(name):
    """A Google Benchmark run name without the settings it appends (/iterations:3, /real_time, ...)."""
    return "/".join(part for part in name.split("/") if not DECORATIONS.match(part))


def read_google(path):
    """{name: {"runs": [run...], "error": message}} of the iterations (not the aggregates) in order."""
    with open(path, encoding="utf-8") as stream:
        document = json.load(stream)
    found = {}
    for run in document.get("benchmarks", []):
        if run.get("run_type", "iteration") != "iteration":
            continue
        name = normalise_name(run.get("run_name") or run["name"])
        entry = found.setdefault(name, {"runs": [], "error": None})
        if run.get("error_occurred"):
            entry["error"] = run.get("error_message", "failed")
            continue
        entry["runs"].append(run)
    return found, document.get("context", {})


def google_values(entry, measure, unit):
    """The samples of one measure: times converted to `unit` when it is a time unit."""
    measure = measure or "real_time"
    values = []
    for run in entry["runs"]:
        if measure not in run:
            raise KeyError(f"no measure {measure!r} (it has {', '.join(sorted(k for k, v in run.items() if isinstance(v, (int, float))))})")
        value = float(run[measure])
        if measure in ("real_time", "cpu_time"):
            seconds = value * TIME_UNITS[run.get("time_unit", "ns")]
            value = seconds / TIME_UNITS[unit] if unit in TIME_UNITS else seconds
        values.append(value)
    return values


def read_figures(path):
    """{name: samples} of a plain program's figures file (a later line of a name replaces an earlier one)."""
    figures = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            if line.strip():
                record = json.loads(line)
                figures[record["name"]] = [math.nan if v is None else float(v) for v in record["samples"]]
    return figures


class Results:
    """What the kept runs of every program hold."""

    def __init__(self, folder):
        self.folder = folder
        self.meta = {}
        self.google = {}
        self.figures = {}
        self.context = {}
        if not os.path.isdir(folder):
            return
        for file in sorted(os.listdir(folder)):
            if not file.endswith(".meta.json"):
                continue
            program = file[: -len(".meta.json")]
            with open(os.path.join(folder, file), encoding="utf-8") as stream:
                self.meta[program] = json.load(stream)
            json_path = os.path.join(folder, program + ".json")
            figures_path = os.path.join(folder, program + ".figures.jsonl")
            if os.path.exists(json_path):
                try:
                    self.google[program], self.context[program] = read_google(json_path)
                except (ValueError, KeyError) as error:
                    self.meta[program]["problem"] = f"its JSON could not be read: {error}"
            if os.path.exists(figures_path):
                self.figures[program] = read_figures(figures_path)

    def samples(self, operand, unit):
        """The operand's samples, or raises LookupError with why there are none."""
        program = operand["program"]
        meta = self.meta.get(program)
        if meta is None:
            raise LookupError(f"{program} was not run")
        if program in self.google:
            entry = self.google[program].get(operand["name"])
            if entry is None:
                raise LookupError(self.why_missing(program, f"no benchmark {operand['name']}"))
            if not entry["runs"]:
                raise LookupError(f"skipped: {entry['error']}")
            try:
                values = google_values(entry, operand["measure"], unit)
            except KeyError as error:
                raise LookupError(f"{operand['name']}: {error.args[0]}") from None
        else:
            values = self.figures.get(program, {}).get(operand["name"])
            if values is None:
                raise LookupError(self.why_missing(program, f"no figure {operand['name']}"))
        values = [v * operand["factor"] for v in values if not math.isnan(v)]
        if not values:
            raise LookupError(f"{operand['name']}: no finite sample")
        return values

    def why_missing(self, program, what):
        meta = self.meta[program]
        if meta.get("skipped"):
            return f"skipped: {meta['skipped']}"
        if meta.get("problem"):
            return meta["problem"]
        if meta.get("status") not in (0, None):
            return f"{program} failed (exit {meta.get('status')}; see its log)"
        return f"{program} gave {what}"

    def names(self, program):
        if program in self.google:
            return set(self.google[program])
        return set(self.figures.get(program, {}))


def evaluate(row, results):
    """The row's summary (median, spread, verdict) or why it has none."""
    try:
        operands = [results.samples(operand, row["unit"]) for operand in row["operands"]]
    except LookupError as error:
        return {"missing": str(error)}
    summary = summarise(operands[0] if len(operands) == 1 else (operands[0], operands[1]))
    goal = row["goal_parsed"]
    if goal is not None:
        summary["holds"] = holds(goal, summary["median"])
        summary["crosses"] = holds(goal, summary["low"]) != holds(goal, summary["high"])
    programs = [operand["program"] for operand in row["operands"]]
    summary["load"] = [results.meta[p].get("load", {}).get("median") for p in programs]
    return summary


# --- running ----------------------------------------------------------------------------------------------

def read_manifest(build):
    path = os.path.join(build, "Benchmarks", "benchmarks.tsv")
    if not os.path.exists(path):
        sys.exit(f"bench.py: {path} is missing: configure the build with -DQUILLO_BUILD_BENCHMARKS=ON")
    programs = {}
    with open(path, encoding="utf-8") as stream:
        for line in stream:
            if line.strip():
                name, kind, executable = line.rstrip("\n").split("\t")
                programs[name] = {"kind": kind, "path": executable}
    return programs


def cpu_times():
    times = {}
    with open("/proc/stat", encoding="ascii") as stream:
        for line in stream:
            fields = line.split()
            if re.match(r"^cpu\d+$", fields[0]):
                values = [int(v) for v in fields[1:]]
                idle = values[3] + (values[4] if len(values) > 4 else 0)
                times[int(fields[0][3:])] = (sum(values), idle)
    return times


def quietest_cores(count, allowed, seconds=1.0):
    """The `count` cores of `allowed` that were least busy over `seconds`, in ascending order."""
    before = cpu_times()
    time.sleep(seconds)
    after = cpu_times()
    busy = {}
    for core in allowed:
        total = after[core][0] - before[core][0]
        idle = after[core][1] - before[core][1]
        busy[core] = 1.0 - idle / total if total > 0 else 0.0
    chosen = sorted(sorted(allowed, key=lambda core: (busy[core], core))[:count])
    return chosen, {core: busy[core] for core in chosen}


def parse_cores(text):
    cores = set()
    for part in text.split(","):
        if "-" in part:
            low, high = part.split("-")
            cores.update(range(int(low), int(high) + 1))
        elif part.strip():
            cores.add(int(part))
    return sorted(cores)


def load_average():
    with open("/proc/loadavg", encoding="ascii") as stream:
        return float(stream.read().split()[0])


def git(*arguments):
    try:
        return subprocess.run(["git", "-C", ROOT, *arguments], capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def commit_description():
    head = git("rev-parse", "--short=12", "HEAD") or "unknown"
    changed = [line for line in git("status", "--porcelain", "--untracked-files=no").splitlines()
               if not line.endswith("Benchmarks/RESULTS.md")]
    return head + (" with local changes" if changed else "")


def list_google(executable):
    result = subprocess.run([executable, "--benchmark_list_tests=true"], capture_output=True, text=True)
    return [line.strip() for line in result.stdout.splitlines() if line.strip()] if result.returncode == 0 else []


def run_program(name, program, options, cores, results_folder, google_filter):
    base = os.path.join(results_folder, name)
    for suffix in (".json", ".figures.jsonl", ".log", ".meta.json"):
        if os.path.exists(base + suffix):
            os.remove(base + suffix)
    command = [program["path"]] + [argument.replace("{build}", options.build) for argument in PROGRAM_ARGUMENTS.get(name, [])]
    environment = dict(os.environ)
    environment.setdefault("QUILLO_FIXTURES", os.path.join(ROOT, "Tests", "Fixtures"))
    if program["kind"] == "google":
        command += [f"--benchmark_repetitions={options.repetitions}", f"--benchmark_out={base}.json",
                    "--benchmark_out_format=json", "--benchmark_display_aggregates_only=true"]
        if google_filter:
            command.append(f"--benchmark_filter={google_filter}")
    else:
        environment["QUILLO_BENCH_FIGURES"] = base + ".figures.jsonl"
    pinned = ["taskset", "-c", ",".join(str(c) for c in cores)] + command if shutil.which("taskset") else command
    meta = {"program": name, "kind": program["kind"], "command": " ".join(pinned), "cores": cores,
            "commit": commit_description(), "started": datetime.datetime.now().astimezone().isoformat(timespec="seconds")}
    loads = [load_average()]
    start = time.monotonic()
    print(f"bench: {name} on cores {','.join(map(str, cores))} (load {loads[0]:.1f}) ...", flush=True)
    with open(base + ".log", "w", encoding="utf-8") as log:
        # From the build folder: the programs find their scripts beside their sources through __FILE__, which the
        # compiler cache's base_dir makes relative to it.
        process = subprocess.Popen(pinned, stdout=log, stderr=subprocess.STDOUT, env=environment,
                                   cwd=options.build, start_new_session=True)
        status = None
        while status is None:
            try:
                status = process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                loads.append(load_average())
                if time.monotonic() - start > options.timeout:
                    os.killpg(process.pid, signal.SIGKILL)
                    status = process.wait()
                    meta["problem"] = f"stopped after the {options.timeout:.0f} s time limit"
    loads.append(load_average())
    meta["seconds"] = round(time.monotonic() - start, 1)
    meta["status"] = status
    meta["load"] = {"median": round(median(loads), 2), "low": min(loads), "high": max(loads)}
    with open(base + ".log", encoding="utf-8", errors="replace") as log:
        output = log.read()
    skipped = re.search(r"^(?:\S+: )?skipped: (.*)$", output, re.MULTILINE)
    if skipped:
        meta["skipped"] = skipped.group(1).strip()
    with open(base + ".meta.json", "w", encoding="utf-8") as stream:
        json.dump(meta, stream, indent=1)
    print(f"bench: {name} {'finished' if status == 0 else f'exit {status}'} in {meta['seconds']:.0f} s", flush=True)


# --- the report -------------------------------------------------------------------------------------------

def number(value):
    if value is None or math.isnan(value):
        return "—"
    magnitude = abs(value)
    if magnitude >= 1000:
        return f"{value:,.0f}"
    if magnitude >= 100:
        return f"{value:.0f}"
    if magnitude >= 0.001 or value == 0:
        return f"{value:.3g}"
    return f"{value:.2e}"


def number_beside(value, goal):
    """The value as number() writes it, with as many more digits as it takes not to read as its goal's
    bound when it is not the bound: 1.0014 allocations against "<= 1" is 1.001, not 1 (which would read as
    holding while the verdict says short)."""
    text = number(value)
    if goal is None or value is None or math.isnan(value) or value == goal[1]:
        return text
    digits = 3
    while float(text.replace(",", "")) == goal[1] and digits < 15:
        digits += 1
        text = f"{value:.{digits}g}"
    return text


def machine():
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as stream:
            for line in stream:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo", encoding="ascii") as stream:
            memory = int(stream.readline().split()[1]) / 1024 / 1024
    except OSError:
        memory = math.nan
    return f"{model}, {os.cpu_count()} cores, {memory:.0f} GiB, Linux {platform.release()}"


def escape(text):
    return text.replace("|", "\\|")


def write_report(rows, results, output, programs):
    evaluated = [(row, evaluate(row, results)) for row in rows]
    measured = [(row, s) for row, s in evaluated if "missing" not in s]
    with_goal = [(row, s) for row, s in measured if row["goal_parsed"] is not None]
    short = [(row, s) for row, s in with_goal if not s["holds"]]
    metas = list(results.meta.values())
    loads = [m["load"]["median"] for m in metas if "load" in m]
    cores = sorted({c for m in metas for c in m.get("cores", [])})
    commits = sorted({m.get("commit", "unknown") for m in metas})
    dates = sorted(m.get("started", "") for m in metas)
    lines = ["# Benchmark results", "",
             "Written by `scripts/bench` (see the README's Benchmarks section) from the goals in "
             "[`goals.tsv`](goals.tsv). Do not edit by hand: run `scripts/bench` again.", ""]
    lines.append(f"- Commit: {', '.join(commits) if commits else 'none run'}")
    if dates:
        lines.append(f"- Run: {dates[0]} to {dates[-1]}")
    lines.append(f"- Machine: {machine()}")
    counts = sorted({len(m.get("cores", [])) for m in metas})
    lines.append(f"- Cores used: {' or '.join(map(str, counts)) or '—'} per program (taskset), the least busy over the second "
                 f"before it started, {', '.join(map(str, cores)) or '—'} in all; each program's set is listed under Programs")
    if loads:
        lines.append(f"- Load average (1 min) while the programs ran: median {median(loads):.1f}, "
                     f"from {min(loads):.1f} to {max(loads):.1f}" +
                     (" — a shared, busy machine: wall-time figures suffer most, CPU-time figures less"
                      if max(loads) > (os.cpu_count() or 1) / 4 else ""))
    repetitions = sorted({int(m["command"].split("--benchmark_repetitions=")[1].split()[0])
                          for m in metas if "--benchmark_repetitions=" in m.get("command", "")})
    lines.append(f"- Samples: Google Benchmark programs ran {', '.join(map(str, repetitions)) or '—'} repetitions each; "
                 "a plain program gives one sample per round, run or pass of its own")
    lines.append(f"- Median and spread: the median of the samples; the spread is their lowest and highest value, or the "
                 f"10th and 90th percentile where there are more than {MANY_SAMPLES} (per-call and per-chunk times). A ratio "
                 "of two figures measured in the same repetitions is taken repetition by repetition; otherwise it is the "
                 "ratio of the medians between the widest bounds the samples allow.")
    lines.append("- Holds: the median against the goal; \"(spread crosses)\" where the spread lies on both sides of it.")
    lines.append("")
    lines.append(f"**{len(with_goal) - len(short)} of {len(with_goal)} figures with a goal hold"
                 f"{'; short of their goal:' if short else '.'}**")
    for row, summary in short:
        lines.append(f"- {escape(row['section'])}: {escape(row['figure'])}: {number_beside(summary['median'], row['goal_parsed'])} "
                     f"{escape(row['unit'])}"
                     f" against {escape(row['goal'])}")
    missing = [(row, s) for row, s in evaluated if "missing" in s]
    if missing:
        lines.append("")
        lines.append(f"{len(missing)} figures were not measured (listed under Not measured).")
    lines.append("")
    section = None
    for row, summary in evaluated:
        if "missing" in summary:
            continue
        if row["section"] != section:
            section = row["section"]
            lines += ["", f"## {escape(section)}", "",
                      "| figure | unit | goal | against | median | spread | holds | load | issue |",
                      "|---|---|---|---|---:|---|---|---:|---|"]
        verdict = "—"
        if "holds" in summary:
            verdict = "yes" if summary["holds"] else "**no**"
            if summary["crosses"]:
                verdict += " (spread crosses)"
        load = "/".join(number(v) for v in dict.fromkeys(summary["load"]))
        figure = escape(row["figure"]) + (f" ({escape(row['note'])})" if row["note"] else "")
        lines.append(f"| {figure} | {escape(row['unit'])} | {escape(row['goal']) if row['goal_parsed'] else '—'} | "
                     f"{escape(row['against'])} | {number_beside(summary['median'], row['goal_parsed'])} | "
                     f"{number(summary['low'])}–{number(summary['high'])} "
                     f"({summary['count']}{', bounds' if summary['kind'] == 'bounds' else ''}) | {verdict} | {load} | {row['issue']} |")
    if missing:
        lines += ["", "## Not measured", ""]
        for row, summary in missing:
            lines.append(f"- {escape(row['section'])}: {escape(row['figure'])}: {escape(summary['missing'])}")
    referenced = {}
    for row in rows:
        for operand in row["operands"]:
            referenced.setdefault(operand["program"], set()).add(operand["name"])
    unreferenced = []
    for program in sorted(results.meta):
        extra = sorted(results.names(program) - referenced.get(program, set()))
        if extra:
            unreferenced.append(f"- {program}: {', '.join(extra)}")
    unknown = sorted(set(referenced) - set(programs)) if programs else []
    if unreferenced or unknown:
        lines += ["", "## Figures without a goal row", "",
                  "Measured, but no row of goals.tsv names them (add a row with its goal, or `-` to report it):", ""]
        lines += unreferenced
        for program in unknown:
            lines.append(f"- goals.tsv names {program}, which this build does not have")
    lines += ["", "## Programs", "", "| program | cores | seconds | load (1 min) | outcome |", "|---|---|---:|---|---|"]
    for program in sorted(results.meta):
        meta = results.meta[program]
        outcome = "finished" if meta.get("status") == 0 else f"exit {meta.get('status')}"
        if meta.get("skipped"):
            outcome += f"; skipped: {meta['skipped']}"
        if meta.get("problem"):
            outcome += f"; {meta['problem']}"
        load = meta.get("load", {})
        lines.append(f"| {program} | {','.join(map(str, meta.get('cores', [])))} | {meta.get('seconds', '—')} | "
                     f"{number(load.get('median'))} ({number(load.get('low'))}–{number(load.get('high'))}) | {escape(outcome)} |")
    with open(output, "w", encoding="utf-8") as stream:
        stream.write("\n".join(lines) + "\n")
    return short, missing


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.environ.get("QUILLO_BENCH_BUILD_DIR", os.path.join(ROOT, "build-bench")))
    parser.add_argument("--filter", default="", help="run only the programs or benchmarks whose name matches")
    parser.add_argument("--repetitions", type=int, default=int(os.environ.get("QUILLO_BENCH_REPETITIONS", "5")))
    parser.add_argument("--cores", default=os.environ.get("QUILLO_BENCH_CORES", ""), help="e.g. 4-7 or 2,5")
    parser.add_argument("--core-count", type=int, default=int(os.environ.get("QUILLO_BENCH_CORE_COUNT", "0")))
    parser.add_argument("--timeout", type=float, default=float(os.environ.get("QUILLO_BENCH_TIMEOUT", "3600")))
    parser.add_argument("--report-only", action="store_true", help="write the report from the kept results")
    parser.add_argument("--output", default=os.path.join(HERE, "RESULTS.md"))
    options = parser.parse_args(argv)
    options.build = os.path.abspath(options.build)  # the programs run from inside it
    try:
        rows = read_goals()
    except GoalsError as error:
        sys.exit(f"bench.py: {error}")
    programs = read_manifest(options.build)
    results_folder = os.path.join(options.build, "bench-results")
    os.makedirs(results_folder, exist_ok=True)
    if not options.report_only:
        allowed = sorted(os.sched_getaffinity(0))
        count = options.core_count or (4 if len(allowed) >= 8 else max(1, len(allowed) // 2))
        pattern = re.compile(options.filter) if options.filter else None
        for name, program in sorted(programs.items()):
            google_filter = ""
            if pattern and not pattern.search(name):
                if program["kind"] != "google" or not any(pattern.search(b) for b in list_google(program["path"])):
                    continue
                google_filter = options.filter
            if options.cores:
                cores = parse_cores(options.cores)
            else:
                cores, _ = quietest_cores(min(count, len(allowed)), allowed)
            run_program(name, program, options, cores, results_folder, google_filter)
    short, missing = write_report(rows, Results(results_folder), options.output, programs)
    print(f"bench: wrote {options.output}: {len(short)} figures short of their goal, {len(missing)} not measured")
    for row, summary in short:
        print(f"  short: {row['section']}: {row['figure']}: {number_beside(summary['median'], row['goal_parsed'])} {row['unit']} "
              f"against {row['goal']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
