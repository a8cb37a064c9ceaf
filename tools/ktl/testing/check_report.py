#!/usr/bin/python3
"""Checks a run report (the HTML page of ktl group --report) against the run's summary JSON and
against counts made here, independently, from the run's outputs.

Usage:
  check_report.py jsonl PAGE SUMMARY REFDIR REQUESTS RESPONSES
  check_report.py csv PAGE SUMMARY REFDIR EXTRACT PREFIX MODE
  check_report.py hostile PAGE          (the page of a run over hostile values)
"""
import csv
import hashlib
import html.parser
import json
import os
import sys
from collections import Counter, defaultdict

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def same(got, want, what):
    check(got == want, f"{what}: page/summary has {got!r}, the outputs give {want!r}")


class Page(html.parser.HTMLParser):
    """The page's tables (by id, as rows of cell texts), its charts' counts (by section), every
    start tag with its attributes, and all its text."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.tables, self.charts, self.tags, self.text = {}, defaultdict(list), [], []
        self.section = None
        self.table = None
        self.row = None
        self.cell = None
        self.in_count = False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "section":
            self.section = attrs.get("id")
        elif tag == "table":
            self.table = self.tables.setdefault(attrs.get("id"), [])
        elif tag == "tr" and self.table is not None:
            self.row = []
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "svg":
            self.charts[self.section].append([])
        elif tag == "text" and attrs.get("class") == "count":
            self.in_count = True
            self.cell = []

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.row is not None and self.cell is not None:
            self.row.append("".join(self.cell))
            self.cell = None
        elif tag == "tr" and self.row is not None:
            self.table.append(self.row)
            self.row = None
        elif tag == "table":
            self.table = None
        elif tag == "text" and self.in_count:
            self.charts[self.section][-1].append(number("".join(self.cell)))
            self.in_count = False
            self.cell = None

    def handle_data(self, data):
        self.text.append(data)
        if self.cell is not None:
            self.cell.append(data)


def number(text):
    return int(text.replace(",", ""))


def share(part, total):
    """The page's "12.3 %", rounded as it rounds."""
    if total == 0:
        return "\u2013"
    tenths = (part * 1000 + total // 2) // total
    return f"{tenths // 10}.{tenths % 10} %"


def shortened(text, chars):
    return text if len(text) <= chars else text[: chars - 1] + "\u2026"


def body(page, table_id):
    rows = page.tables.get(table_id)
    check(rows is not None, f"the page has no table {table_id}")
    return (rows or [[]])[1:]  # without the heading row


class Run:
    """Counts made from a run's outputs, the way a reader of those files would make them."""

    def __init__(self):
        self.spells = 0
        self.episodes = 0
        self.outcomes = Counter()
        self.modes = defaultdict(Counter)
        self.lines = Counter()
        self.npocs = Counter()
        self.without_npoc = 0
        self.grouped_without_line = 0
        self.episodes_per_spell = Counter()
        self.errors = Counter()
        self.episodes_with = defaultdict(set)
        self.spells_with = defaultdict(set)
        self.examples = defaultdict(list)
        self.spells_with_failed_episode = 0
        self.providers = {}
        self.specialties = {}

    def error(self, record, episode, field, message, value):
        kind = (field, message)
        self.errors[kind] += 1
        self.spells_with[kind].add(record)
        if episode is not None:
            self.episodes_with[kind].add((record, episode))
        value = shortened(value, 120)
        if value and value not in self.examples[kind] and len(self.examples[kind]) < 3:
            self.examples[kind].append(value)

    def spell(self, outcome, mode, episodes, failed_episodes, line, npoc, provider=None,
              specialty=None):
        for name, by in ((provider, self.providers), (specialty, self.specialties)):
            if name is None:
                continue
            p = by.setdefault(name, Counter())
            p["Spells"] += 1
            p["Episodes"] += episodes
            p["FailedEpisodes"] += failed_episodes
            p["Failing"] += 1 if failed_episodes else 0
        self.spells += 1
        self.episodes += episodes
        self.outcomes[outcome] += 1
        grouped = outcome not in ("Unreadable", "Refused")
        counts = self.modes[mode if grouped else ""]
        counts[outcome] += 1
        counts["Spells"] += 1
        counts["Episodes"] += episodes
        counts["FailedEpisodes"] += failed_episodes
        self.episodes_per_spell[episodes] += 1
        if failed_episodes:
            self.spells_with_failed_episode += 1
        if line:
            self.lines[line] += 1
        elif outcome == "Grouped":
            self.grouped_without_line += 1
        if npoc:
            self.npocs[npoc] += 1
        else:
            self.without_npoc += 1


def outcome_of(fields, hidden, success):
    if "INPUT" in fields:
        return "Unreadable"
    if "PLUGIN" in fields:
        return "Refused"
    if hidden:
        return "OutputHidden"
    return "Grouped" if success else "Failed"


def from_jsonl(requests_path, responses_path):
    run = Run()
    with open(requests_path, "rb") as requests, open(responses_path, "rb") as responses:
        for record, (request_line, response_line) in enumerate(zip(requests, responses), 1):
            provider = specialty = ""
            try:
                request = json.loads(request_line)
                mode = request.get("Group", "")
                spell = request.get("Spell", {})
                first_request = (spell.get("Episodes") or [{}])[0]
                provider = spell.get("PROCODET", first_request.get("PROCODET", ""))
                specialty = spell.get("TRETSPEF", first_request.get("TRETSPEF", ""))
            except (ValueError, AttributeError):
                mode = ""
                specialty = ""
            response = json.loads(response_line)
            episodes = response.get("Episodes", [])
            fields = set()
            for error in response.get("Errors", []):
                fields.add(error["Field"])
                run.error(record, None, error["Field"], error["Message"], error.get("Value", ""))
            for position, episode in enumerate(episodes):
                for error in episode.get("Errors", []):
                    fields.add(error["Field"])
                    run.error(record, position, error["Field"], error["Message"],
                              error.get("Value", ""))
            first = episodes[0] if episodes else {}
            line = response.get("DominantServiceLine") or first.get("DominantServiceLine")
            npoc = response.get("DominantNpoc") or first.get("DominantNpoc")
            failed = sum(1 for e in episodes if not e.get("Success"))
            run.spell(outcome_of(fields, mode == "NAC", response.get("Success")), mode,
                      len(episodes), failed, line, npoc, provider, specialty)
    return run


def from_csv(prefix, mode):
    run = Run()

    def rows(part):
        with open(f"{prefix}.{part}.csv", newline="", encoding="utf-8") as f:
            return list(csv.DictReader(f))

    first_episode = {}
    for row in rows("episodes"):
        first_episode.setdefault(row["Record"], row)
    fields = defaultdict(set)
    for row in rows("errors"):
        episode = (row["Line"], row["EpisodeId"]) if row["EpisodeId"] else None
        fields[row["Record"]].add(row["Field"])
        run.error(row["Record"], episode, row["Field"], row["Message"], row["Value"])
    for row in rows("spells"):
        first = first_episode.get(row["Record"], {})
        line = row.get("DominantServiceLine") or first.get("DominantServiceLine")
        npoc = row.get("DominantNpoc") or first.get("DominantNpoc")
        run.spell(outcome_of(fields[row["Record"]], mode == "NAC", row["Success"] == "true"),
                  mode, int(row["Episodes"]), int(row["FailedEpisodes"]), line, npoc,
                  row.get("PROCODET"))
    return run


def ranked(counter):
    return sorted(counter.items(), key=lambda item: (-item[1], item[0]))


OUTCOMES = [("Grouped", "Grouped"), ("Failed", "Failed"), ("OutputHidden", "Judged by episodes"),
            ("Unreadable", "Unreadable"), ("Refused", "Refused by the plug-in")]


def check_summary(s, run, refdir, input_path, output_rows):
    same(s["Spells"], run.spells, "summary Spells")
    same(s["Episodes"], run.episodes, "summary Episodes")
    same(s["Input"]["Records"], run.spells, "summary Input.Records")
    same(s["Input"]["Bytes"], os.path.getsize(input_path), "summary Input.Bytes")
    same(s["SpellsByOutcome"], {key: run.outcomes[key] for key, _ in OUTCOMES},
         "summary SpellsByOutcome")
    same(sum(s["SpellsByOutcome"].values()), s["Spells"], "outcomes adding up to the spells")
    modes = {m["Mode"]: m for m in s["SpellsByMode"]}
    same(sorted(modes), sorted(run.modes), "summary modes")
    for mode, counts in run.modes.items():
        for key in ["Spells", "Episodes", "FailedEpisodes"] + [k for k, _ in OUTCOMES]:
            same(modes.get(mode, {}).get(key), counts[key], f"summary mode {mode!r} {key}")
    same({e["ServiceLine"]: e["Count"] for e in s["DominantServiceLines"]}, dict(run.lines),
         "summary DominantServiceLines")
    same({e["Npoc"]: e["Count"] for e in s["DominantNpocs"]}, dict(run.npocs),
         "summary DominantNpocs")
    same(s["SpellsWithoutDominantNpoc"], run.without_npoc, "summary SpellsWithoutDominantNpoc")
    same(s["SpellsWithoutServiceLine"], run.grouped_without_line, "summary SpellsWithoutServiceLine")
    same(s["SpellsWithOtherDominantNpoc"], 0, "summary SpellsWithOtherDominantNpoc")
    same(sum(run.npocs.values()) + run.without_npoc, run.spells, "NPoC mix adding up")
    same({e["Episodes"]: e["Spells"] for e in s["EpisodesPerSpell"]},
         dict(run.episodes_per_spell), "summary EpisodesPerSpell")
    errors = {(e["Field"], e["Message"]): e for e in s["Errors"]}
    same(sorted(errors), sorted(run.errors), "summary error kinds")
    for kind in run.errors:
        e = errors.get(kind, {})
        same(e.get("Count"), run.errors[kind], f"summary errors {kind}")
        same(e.get("Episodes"), len(run.episodes_with[kind]), f"summary episodes with {kind}")
        same(e.get("Spells"), len(run.spells_with[kind]), f"summary spells with {kind}")
        same(e.get("Examples"), run.examples[kind], f"summary examples of {kind}")
    files = [(f["Name"], f["Bytes"], f["Sha1"]) for f in s["Reference"]["Files"]]
    want = []
    for name, _, _ in files:
        with open(os.path.join(refdir, name), "rb") as f:
            content = f.read()
        want.append((name, len(content), hashlib.sha1(content).hexdigest()))
    same(files, want, "summary reference files")
    same(len(files), 6, "reference files listed")
    manifest = "".join(f"{name} {sha}\n" for name, _, sha in want)
    same(s["Reference"]["Fingerprint"], "sha1:" + hashlib.sha1(manifest.encode()).hexdigest(),
         "summary reference fingerprint")
    same([(f["Path"], f["Records"]) for f in s["Outputs"]["Files"]], output_rows,
         "summary output files")


def check_page_run(page, s, run, input_path, output_rows):
    """The run table, the reference files, the outputs and the normalised codes."""
    facts = {row[0]: row[1] for row in body(page, "run-table")}
    same(number(facts.get("Records in", "-1")), run.spells, "page Records in")
    same(number(facts.get("Episodes", "-1")), run.episodes, "page Episodes")
    same(facts.get("Input size"), f"{os.path.getsize(input_path):,} bytes",
         "page Input size")
    same(facts.get("Reference fingerprint"), s["Reference"]["Fingerprint"], "page fingerprint")
    out = sum(rows for _, rows in output_rows)
    same(facts.get("Records out", "").split(" in ")[0], f"{out:,}", "page Records out")
    same(facts.get("Threads"), f"{s['Threads']:,}", "page Threads")
    same(facts.get("Start"), s["Start"], "page Start")
    same([(r[0], number(r[1]), r[2]) for r in body(page, "reference-files")],
         [(f["Name"], f["Bytes"], f["Sha1"]) for f in s["Reference"]["Files"]],
         "page reference files")
    same([(r[0], number(r[1])) for r in body(page, "outputs")], output_rows, "page outputs")
    same(facts.get("Normalise codes"), "yes (--normalise-codes)" if s["NormaliseCodes"] else "no",
         "page Normalise codes")
    if s["NormaliseCodes"]:
        n = s["NormalisedCodes"]
        same([(r[0], number(r[1])) for r in body(page, "normalised")],
             [("Diagnosis codes changed", n["Diagnosis"]), ("Procedure codes changed", n["Procedure"])]
             + list(n["Changes"].items()), "page normalised codes")
        check(n["Diagnosis"] + n["Procedure"] > 0, "the normalised run changed no code")


def check_page_failures(page, s, run):
    """The notes and the spells with a failed episode."""
    text = "".join(page.text)
    for note in s.get("Notes", []):
        check(note["Text"] in text, f"the page does not show the note {note['Text'][:60]!r}")
    fixable = s["EpisodesFixableByNormalising"]
    if fixable and not s["NormaliseCodes"]:
        check(any(n["Kind"] == "normalising-would-fix" for n in s.get("Notes", [])),
              "the summary does not record the --normalise-codes hint")
    check(s["SpellsWithFailedEpisode"] == run.spells_with_failed_episode,
          "the summary's spells with a failed episode")
    failing = run.spells_with_failed_episode
    same(body(page, "failed-episode-spells-table"),
         [["every episode held", f"{run.spells - failing:,}", share(run.spells - failing, run.spells)],
          ["an episode failed", f"{failing:,}", share(failing, run.spells)],
          ["All spells", f"{run.spells:,}", share(run.spells, run.spells)]],
         "page spells with a failed episode")
    same(page.charts["failed-episode-spells"][0], [run.spells - failing, failing],
         "failed-episode chart counts")


def check_page_counted(page, s, run):
    # By provider and treatment specialty: from the outputs where they tell it, else from the
    # summary; either way the table adds up to the spells.
    for table, member, key, counted in (
            ("providers-table", "SpellsByProvider", "Provider", run.providers),
            ("specialties-table", "SpellsByTreatmentSpecialty", "TreatmentSpecialty",
             run.specialties)):
        if not counted:
            counted = {e[key]: Counter(Spells=e["Count"], Episodes=e["Episodes"],
                                       FailedEpisodes=e["FailedEpisodes"],
                                       Failing=e["SpellsWithFailedEpisode"]) for e in s[member]}
        same(sorted((e[key], e["Count"]) for e in s[member]),
             sorted((name, c["Spells"]) for name, c in counted.items()), f"summary {member}")
        top = sorted(counted.items(), key=lambda kv: -kv[1]["Spells"])
        want = [[name or "(blank)", f"{c['Spells']:,}", share(c["Spells"], run.spells),
                 f"{c['Episodes']:,}", f"{c['FailedEpisodes']:,}", f"{c['Failing']:,}"]
                for name, c in top]
        rows = body(page, table)
        shown = [r[1:] for r in rows[:min(20, len(want))]]
        same(len(shown), min(20, len(want)), f"page {table}: rows shown")
        check(all(r in want for r in shown), f"page {table}: a row the counts do not give")
        check([number(r[1]) for r in shown] == sorted((number(r[1]) for r in shown), reverse=True),
              f"page {table}: not the largest first")
        same(sum(number(r[2]) for r in rows), run.spells, f"{table} adding up to the spells")


def check_page_outcomes(page, run):
    """Spells by outcome and by mode."""
    outcome_rows = body(page, "outcomes-table")
    want = [[label, f"{run.outcomes[key]:,}", share(run.outcomes[key], run.spells)]
            for key, label in OUTCOMES]
    same(outcome_rows[:-1], want, "page spells by outcome")
    same(page.charts["outcomes"][0], [run.outcomes[key] for key, _ in OUTCOMES],
         "outcome chart counts")
    mode_rows = {r[0]: r[1:] for r in body(page, "modes-table")}
    for mode, counts in run.modes.items():
        want = [f"{counts[k]:,}" for k in ["Spells", "Episodes", "FailedEpisodes"]]
        want += [f"{counts[k]:,}" for k, _ in OUTCOMES]
        same(mode_rows.get(mode or "(not grouped)"), want, f"page mode {mode!r}")


def check_page_ranked(page, run):
    """The dominant service lines and NPoCs, the commonest twenty and the rest."""
    for table, chart, counter, apart in (
            ("service-lines-table", "service-lines", run.lines,
             [["", "(grouped, no dominant service line)", f"{run.grouped_without_line:,}",
               share(run.grouped_without_line, run.spells)]]),
            ("npoc-table", "npoc", run.npocs, [["", "(no NPoC)", f"{run.without_npoc:,}",
                                                 share(run.without_npoc, run.spells)]])):
        top = ranked(counter)
        want = [[str(i + 1), name, f"{n:,}", share(n, run.spells)]
                for i, (name, n) in enumerate(top[:20])]
        if len(top) > 20:
            rest = sum(n for _, n in top[20:])
            more = len(top) - 20
            want.append(["", f"{more:,}" + (" more" if more == 1 else " more, together"),
                         f"{rest:,}", share(rest, run.spells)])
        same(body(page, table), want + apart, f"page {table}")
        same(page.charts[chart][0], [n for _, n in top[:20]], f"{chart} chart counts")


def check_page_episodes_per_spell(page, run):
    bins = [(n, n) for n in range(0, 11)] + [(11, 20), (21, 50), (51, 100), (101, 10**9)]
    most = max(run.episodes_per_spell)
    least = min(run.episodes_per_spell)
    bins = [b for b in bins if b[0] <= most and b[1] >= least]
    counts = [sum(v for k, v in run.episodes_per_spell.items() if lo <= k <= hi) for lo, hi in bins]
    labels = [str(lo) if lo == hi else f"{lo}+" if hi == 10**9 else f"{lo}\u2013{hi}"
              for lo, hi in bins]
    same(body(page, "episodes-per-spell-table"),
         [[label, f"{n:,}", share(n, run.spells)] for label, n in zip(labels, counts)],
         "page episodes per spell")
    same(page.charts["episodes-per-spell"][0], counts, "episodes-per-spell chart counts")
    same(sum(counts), run.spells, "histogram adding up to the spells")


def check_page_errors(page, run):
    """Errors by field and message, and the share of episodes and spells each touches."""
    kinds = ranked(run.errors)
    same(body(page, "errors-table"),
         [[f, m, f"{n:,}", "  \u00b7  ".join(shortened(x, 60) for x in run.examples[(f, m)])]
          for (f, m), n in kinds], "page errors by field and message")
    same(page.charts["errors"][0], [n for _, n in kinds[:20]], "error chart counts")
    share_rows = {(r[0], r[1]): r[2:] for r in body(page, "failure-share-table")}
    for kind in run.errors:
        episodes, spells = len(run.episodes_with[kind]), len(run.spells_with[kind])
        same(share_rows.get(kind), [f"{episodes:,}", share(episodes, run.episodes), "",
                                    f"{spells:,}", share(spells, run.spells)],
             f"page share of episodes with {kind}")


def check_page(page, s, run, input_path, output_rows):
    check_page_run(page, s, run, input_path, output_rows)
    check_page_failures(page, s, run)
    check_page_counted(page, s, run)
    check_page_outcomes(page, run)
    check_page_ranked(page, run)
    check_page_episodes_per_spell(page, run)
    check_page_errors(page, run)



def check_safe(page_bytes, page):
    """A page whose every value came from hostile input: only its own markup, no script."""
    text = page_bytes.decode("utf-8")  # strict: invalid UTF-8 would raise here
    check(not any(ord(c) < 0x20 and c != "\n" or 0x7F <= ord(c) < 0xA0 for c in text),
          "the page holds control characters")
    allowed = {"html", "head", "meta", "title", "style", "body", "header", "h1", "h2", "p", "div",
               "span", "main", "section", "table", "caption", "thead", "tbody", "tr", "th", "td",
               "figure", "svg", "text", "line", "rect", "footer", "ul", "li"}
    for tag, attrs in page.tags:
        check(tag in allowed, f"the page has a <{tag}> element")
        for name in attrs:
            check(not name.startswith("on") and name not in ("href", "src", "srcdoc", "action"),
                  f"<{tag}> has an attribute {name}")
    check(sum(1 for tag, _ in page.tags if tag == "style") == 1, "more than one style element")


def main():
    kind, page_path = sys.argv[1], sys.argv[2]
    with open(page_path, "rb") as f:
        page_bytes = f.read()
    page = Page()
    page.feed(page_bytes.decode("utf-8", "replace"))
    page.close()
    check_safe(page_bytes, page)
    if kind == "hostile":
        text = "".join(page.text)
        for shown in ["<script>alert(1)</script>", "\"quoted' & <b>bold</b>",
                      "A\u2401B\u2421\ufffdC", "\ufffd\ufffdZ", "X" * 59 + "\u2026",
                      "hostile<b>&\"q\".jsonl"]:
            check(shown in text, f"the page does not show {shown[:40]!r} as text")
        check(len(page_bytes) < 100000, "a 100 kB value is not shortened on the page")
    else:
        summary_path, refdir, input_path = sys.argv[3], sys.argv[4], sys.argv[5]
        with open(summary_path, encoding="utf-8") as f:
            s = json.load(f)
        if kind == "jsonl":
            run = from_jsonl(input_path, sys.argv[6])
            with open(sys.argv[6], "rb") as f:
                output_rows = [(sys.argv[6], sum(1 for _ in f))]
        else:
            prefix, mode = sys.argv[6], sys.argv[7]
            run = from_csv(prefix, mode)
            output_rows = []
            for part in ("episodes", "spells", "errors"):
                with open(f"{prefix}.{part}.csv", "rb") as f:
                    output_rows.append((f"{prefix}.{part}.csv", sum(1 for _ in f) - 1))
        check(run.spells > 0 and run.errors, "the run has no spells or no errors to compare")
        check_summary(s, run, refdir, input_path, output_rows)
        check_page(page, s, run, input_path, output_rows)
    if failures:
        print(f"{len(failures)} report checks failed for {page_path}", file=sys.stderr)
        sys.exit(1)
    print(f"report {page_path}: " + ("every hostile value shown as text" if kind == "hostile"
                                     else "numbers agree with the summary and the outputs"))


if __name__ == "__main__":
    main()
