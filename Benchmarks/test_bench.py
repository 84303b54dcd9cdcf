#!/usr/bin/python3
"""Tests of bench.py, the benchmark report, run by CTest (BenchmarkReport): the goals table as committed, the
statistics against the standard library's, and a report made from small results written here the way Google
Benchmark and the plain programs write them. Only the standard library."""
import json
import os
import statistics
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402


def write(path, text):
    with open(path, "w", encoding="utf-8") as stream:
        stream.write(text)


HEADER = "\t".join(bench.COLUMNS) + "\n"


class GoalsTable(unittest.TestCase):
    def test_the_committed_table_reads_and_names_programs_that_exist(self):
        rows = bench.read_goals()
        sources = {name[: -len(".cpp")] for name in os.listdir(bench.HERE) if name.endswith(".cpp")}
        figures = set()
        for row in rows:
            for operand in row["operands"]:
                self.assertIn(operand["program"], sources, f"goals.tsv line {row['line']}")
            key = (row["section"], row["figure"])
            self.assertNotIn(key, figures, f"goals.tsv line {row['line']} repeats a figure")
            figures.add(key)

    def test_malformed_rows_are_refused_with_their_line(self):
        cases = [
            ("S\tF\tProg Name\tms\tbelow 5\tabsolute\t1\n", "goals.tsv:2: .*goal"),
            ("S\tF\tProg\tms\t< 5\tabsolute\t1\n", "goals.tsv:2: .*Program name"),
            ("S\tF\tA x / B y / C z\tms\t< 5\tabsolute\t1\n", "goals.tsv:2: .*ratio of two"),
            ("S\tF\tProg Name\tms\t< 5\n", "goals.tsv:2: .*5 cells"),
            ("S\tF\tProg Name m*x\tms\t< 5\tabsolute\t1\n", "goals.tsv:2: .*factor"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "goals.tsv")
            for line, message in cases:
                write(path, HEADER + line)
                with self.assertRaisesRegex(bench.GoalsError, message):
                    bench.read_goals(path)
            write(path, "figure\tsection\n")
            with self.assertRaisesRegex(bench.GoalsError, "header"):
                bench.read_goals(path)


class Statistics(unittest.TestCase):
    def test_median_and_spread_agree_with_the_statistics_module(self):
        samples = [
            [3.0],
            [2.0, 1.0],
            [5.0, 1.0, 4.0],
            [0.5, 9.0, 2.5, 7.0, 1.0, 3.0],
            [float(v * 37 % 101) for v in range(1, 41)],  # more than 20: the 10th to 90th percentile
        ]
        for values in samples:
            summary = bench.summarise(values)
            self.assertAlmostEqual(summary["median"], statistics.median(values))
            if len(values) > bench.MANY_SAMPLES:
                deciles = statistics.quantiles(values, n=10, method="inclusive")
                self.assertAlmostEqual(summary["low"], deciles[0])
                self.assertAlmostEqual(summary["high"], deciles[-1])
            else:
                self.assertEqual((summary["low"], summary["high"]), (min(values), max(values)))

    def test_ratios_pair_repetitions_and_bound_unpaired_samples(self):
        paired = bench.summarise(([2.0, 3.0, 8.0], [4.0, 3.0, 4.0]))
        self.assertEqual((paired["median"], paired["low"], paired["high"]), (1.0, 0.5, 2.0))
        unpaired = bench.summarise(([2.0, 4.0, 6.0], [1.0, 2.0]))
        self.assertEqual(unpaired["kind"], "bounds")
        self.assertAlmostEqual(unpaired["median"], 4.0 / 1.5)
        self.assertEqual((unpaired["low"], unpaired["high"]), (1.0, 6.0))

    def test_a_figure_that_would_read_as_its_bound_shows_the_digits_that_decide(self):
        cases = [(1.00139, ("<=", 1.0), "1.001"), (0.99996, ("<", 1.0), "0.99996"), (1.0, ("<=", 1.0), "1"),
                 (1.00139, None, "1"), (1.5, ("<=", 1.0), "1.5"), (100.4, ("<=", 100.0), "100.4"),
                 (1234.4, (">=", 1234.0), "1234.4")]
        for value, goal, expected in cases:
            self.assertEqual(bench.number_beside(value, goal), expected, (value, goal))

    def test_goals_hold_on_their_side_of_the_bound(self):
        cases = [("<=", 1.0, 1.0, True), ("<", 1.0, 1.0, False), (">=", 5.0, 5.0, True), (">", 5.0, 5.0, False),
                 ("<", 300.0, 299.9, True), (">=", 1e5, 99999.0, False)]
        for operator, bound, value, expected in cases:
            self.assertEqual(bench.holds((operator, bound), value), expected, (operator, bound, value))


def google_run(name, repetition, real_time, unit="ns", **counters):
    run = {"name": name, "run_name": name, "run_type": "iteration", "repetitions": 3, "repetition_index": repetition,
           "iterations": 10, "real_time": real_time, "cpu_time": real_time * 2, "time_unit": unit}
    run.update(counters)
    return run


class Report(unittest.TestCase):
    """Results kept as scripts/bench keeps them, read back into the table."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        results = os.path.join(self.folder.name, "bench-results")
        os.makedirs(results)
        self.results = results
        meta = {"status": 0, "cores": [2, 3], "commit": "abc", "load": {"median": 1.5, "low": 1.0, "high": 2.0},
                "command": "taskset -c 2,3 X --benchmark_repetitions=3"}
        runs = []
        for repetition, (engine, sgemm) in enumerate([(2.0, 1.0), (3.0, 2.0), (5.0, 4.0)]):
            runs.append(google_run("BM_Engine/min_time:2.000", repetition, engine, unit="ms", GFLOPS=10.0 + repetition))
        for repetition, sgemm in enumerate([1.0, 2.0, 4.0]):
            runs.append(google_run("BM_Sgemm/min_time:2.000", repetition, sgemm, unit="ms"))
        runs.append({"name": "BM_Engine/min_time:2.000_median", "run_name": "BM_Engine/min_time:2.000", "run_type": "aggregate",
                     "aggregate_name": "median", "real_time": 999.0, "time_unit": "ms"})
        for repetition in range(3):
            runs.append(google_run("BM_Decode/framesPerCall:188/iterations:3/manual_time", repetition, 1500.0, unit="us"))
        runs.append({"name": "BM_Broken", "run_name": "BM_Broken", "run_type": "iteration", "error_occurred": True,
                     "error_message": "ffmpeg is not installed"})
        write(os.path.join(results, "Google.json"), json.dumps({"context": {}, "benchmarks": runs}))
        write(os.path.join(results, "Google.meta.json"), json.dumps(meta))
        write(os.path.join(results, "Plain.figures.jsonl"),
              '{"name": "ratio", "unit": "", "samples": [0.8, 1.3, 0.9, null]}\n'
              '{"name": "extra", "unit": "ms", "samples": [1]}\n')
        write(os.path.join(results, "Plain.meta.json"), json.dumps(dict(meta, command="taskset -c 2,3 Plain")))
        write(os.path.join(results, "Skipping.meta.json"), json.dumps(dict(meta, skipped="python3-jieba is missing")))
        self.goals = os.path.join(self.folder.name, "goals.tsv")
        write(self.goals, HEADER + "\n".join([
            "Engine\tproduct time\tGoogle BM_Engine\tms\t< 2.5\tabsolute\t4",
            "Engine\tengine ÷ sgemm\tGoogle BM_Engine real_time / Google BM_Sgemm real_time\tratio\t<= 1.05\tsgemm\t4\tpaired",
            "Engine\tproduct rate\tGoogle BM_Engine GFLOPS*1000\tMFLOPS\t-\tabsolute\t4",
            "Engine\tdecode\tGoogle BM_Decode/framesPerCall:188 cpu_time\tms\t< 4\tabsolute\t8",
            "Engine\tbroken\tGoogle BM_Broken\tms\t< 1\tabsolute\t5",
            "Engine\tno such counter\tGoogle BM_Sgemm nothing\tms\t-\tabsolute\t4",
            "Peer\tours ÷ peer\tPlain ratio\tours ÷ peer\t<= 1.0\tpeer\t37",
            "Peer\tskipped\tSkipping figure\tms\t<= 1.0\tpeer\t42",
            "Peer\tnever run\tNeverRun figure\tms\t<= 1.0\tpeer\t42",
        ]) + "\n")

    def report(self):
        rows = bench.read_goals(self.goals)
        output = os.path.join(self.folder.name, "RESULTS.md")
        short, missing = bench.write_report(rows, bench.Results(self.results), output, {"Google": {}, "Plain": {}})
        with open(output, encoding="utf-8") as stream:
            return rows, short, missing, stream.read()

    def test_figures_come_from_the_repetitions_in_the_rows_units(self):
        rows, _, _, _ = self.report()
        results = bench.Results(self.results)
        expected = {
            "product time": (3.0, 2.0, 5.0),          # ms as written, aggregates left out
            "engine ÷ sgemm": (1.5, 1.25, 2.0),        # 2/1, 3/2, 5/4 repetition by repetition
            "product rate": (11000.0, 10000.0, 12000.0),
            "decode": (3.0, 3.0, 3.0),                 # cpu_time 3000 us in ms
            "ours ÷ peer": (0.9, 0.8, 1.3),            # the null sample left out
        }
        for row in rows:
            if row["figure"] in expected:
                summary = bench.evaluate(row, results)
                self.assertEqual((summary["median"], summary["low"], summary["high"]),
                                 tuple(map(float, expected[row["figure"]])), row["figure"])

    def test_the_report_lists_what_falls_short_and_why_figures_are_missing(self):
        _, short, missing, text = self.report()
        self.assertEqual([row["figure"] for row, _ in short], ["product time", "engine ÷ sgemm"])
        reasons = {row["figure"]: summary["missing"] for row, summary in missing}
        self.assertEqual(reasons["broken"], "skipped: ffmpeg is not installed")
        self.assertIn("no measure 'nothing'", reasons["no such counter"])
        self.assertEqual(reasons["skipped"], "skipped: python3-jieba is missing")
        self.assertEqual(reasons["never run"], "NeverRun was not run")
        self.assertIn("| product time | ms | < 2.5 | absolute | 3 | 2–5 (3) | **no** (spread crosses) | 1.5 | 4 |", text)
        self.assertIn("| ours ÷ peer | ours ÷ peer | <= 1.0 | peer | 0.9 | 0.8–1.3 (3) | yes (spread crosses) | 1.5 | 37 |", text)
        self.assertIn("**2 of 4 figures with a goal hold; short of their goal:**", text)
        self.assertIn("- Plain: extra", text)
        self.assertIn("- goals.tsv names NeverRun, which this build does not have", text)
        self.assertIn("- Load average (1 min) while the programs ran: median 1.5", text)


if __name__ == "__main__":
    unittest.main()
