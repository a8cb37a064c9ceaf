#!/usr/bin/python3
"""Checks the page of ktl impact --report against its summary JSON, and the summary's counts
against the CSV files of the same run, counted here independently.

Usage: check_impact_report.py PAGE PREFIX
  (PREFIX.summary.json, PREFIX.spells.csv, PREFIX.episodes.csv, PREFIX.service_lines.csv and
  PREFIX.transitions.csv are read; PAGE may be the page itself or the DOM Chromium renders)
"""
import csv
import json
import os
import sys
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_report  # noqa: E402  the run page's parser and checks
from check_report import body, check, number, same, share  # noqa: E402

ARROW = "\u00a0\u2192\u00a0"


class ImpactPage(check_report.Page):
    """The run page's parser, with the cards' figures."""

    def __init__(self):
        super().__init__()
        self.cards = []
        self.in_card = None

    def handle_starttag(self, tag, attrs):
        super().handle_starttag(tag, attrs)
        cls = dict(attrs).get("class")
        if tag == "span" and cls in ("figure", "what"):
            self.in_card = (cls, [])

    def handle_endtag(self, tag):
        super().handle_endtag(tag)
        if tag == "span" and self.in_card is not None:
            cls, text = self.in_card
            if cls == "figure":
                self.cards.append(["".join(text)])
            elif self.cards:
                self.cards[-1].append("".join(text))
            self.in_card = None

    def handle_data(self, data):
        super().handle_data(data)
        if self.in_card is not None:
            self.in_card[1].append(data)


def rows(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


def top_with_rest(entries, total, label_rest="more, together"):
    """The table rows of a chart's entries: the first 20, then the rest summed."""
    want = [[str(i + 1), name, f"{n:,}", share(n, total)] for i, (name, n) in enumerate(entries[:20])]
    if len(entries) > 20:
        rest = sum(n for _, n in entries[20:])
        want.append(["", f"{len(entries) - 20:,} {label_rest}", f"{rest:,}", share(rest, total)])
    return want


def read_page(page_path):
    """The page parsed, checked for markup it did not write when it is the page itself."""
    with open(page_path, "rb") as f:
        page_bytes = f.read()
    page = ImpactPage()
    page.feed(page_bytes.decode("utf-8", "replace"))
    page.close()
    if page_path.endswith(".html") and b"<!DOCTYPE" in page_bytes[:20]:
        check_report.check_safe(page_bytes, page)
    return page


def check_summary(s, prefix):
    """The summary against the files."""
    spells = rows(prefix + ".spells.csv")
    episodes = rows(prefix + ".episodes.csv")
    lines = rows(prefix + ".service_lines.csv")
    same(s["Spells"] - s["NotGrouped"], len(spells), "summary spells grouped under both")
    same(s["DominantServiceLineChanged"],
         sum(r["DominantServiceLineChanged"] == "true" for r in spells), "summary changed spells")
    same(s["DominantNpocChanged"], sum(r["DominantNpocChanged"] == "true" for r in spells),
         "summary changed NPoCs")
    same(s["EpisodesWithServiceLinesChanged"], len(episodes), "summary changed episodes")
    gained = Counter(r["ServiceLine"] for r in lines if r["Change"] == "gained")
    lost = Counter(r["ServiceLine"] for r in lines if r["Change"] == "lost")
    same(s["ServiceLinesGained"], sum(gained.values()), "summary service lines gained")
    same(s["ServiceLinesLost"], sum(lost.values()), "summary service lines lost")
    same({g["ServiceLine"]: g["Episodes"] for g in s["Gained"]}, dict(gained), "summary Gained")
    same({g["ServiceLine"]: g["Episodes"] for g in s["Lost"]}, dict(lost), "summary Lost")
    pairs = Counter((r["OldDominantServiceLine"], r["NewDominantServiceLine"]) for r in spells)
    same({(t["Old"], t["New"]): t["Spells"] for t in s["Transitions"]}, dict(pairs),
         "summary transitions")
    changed_first = [t["Changed"] for t in s["Transitions"]]
    check(changed_first == sorted(changed_first, reverse=True), "changed transitions come first")
    for role, ref in zip(("Old", "New"), s["References"]):
        same(ref["Role"], role, "summary set order")
        check(ref["Fingerprint"].startswith("sha1:"), f"the {role} set has no fingerprint")
    check(s["Tool"]["Version"] and s["Plugin"]["Version"] and s["Start"], "summary versions, time")


def check_cards_and_sets(page, s):
    """The figures on the cards and the two reference sets."""
    all_spells = s["Spells"]
    cards = {what: figure for figure, what in page.cards}
    for what, want in [("spells", f"{all_spells:,}"),
                       ("dominant service line changed", f"{s['DominantServiceLineChanged']:,}"),
                       ("of the spells", share(s["DominantServiceLineChanged"], all_spells)),
                       ("dominant NPoC changed", f"{s['DominantNpocChanged']:,}"),
                       ("episodes", f"{s['Episodes']:,}"),
                       ("episodes with service lines changed",
                        f"{s['EpisodesWithServiceLinesChanged']:,}"),
                       ("not grouped", f"{s['NotGrouped']:,}")]:
        same(cards.get(what), want, f"page card {what!r}")
    same(body(page, "sets-table"),
         [[r["Role"], r["Name"] or "", r["Version"] or "", r["MadeAt"] or "", r["Fingerprint"],
           r["Folder"], r["Manifest"]] for r in s["References"]], "page sets")
    text = "".join(page.text)
    for ref in s["References"]:
        if ref["Name"]:
            check(f"{ref['Name']} {ref['Version']}" in text, f"the page does not name {ref['Name']}")


def check_transitions_and_lines(page, s):
    """The changed transitions, the unchanged spells and the service lines gained and lost."""
    grouped = s["Spells"] - s["NotGrouped"]
    text = "".join(page.text)
    changed = [(("(none)" if not t["Old"] else t["Old"]) + ARROW + (t["New"] or "(none)"),
                t["Spells"]) for t in s["Transitions"] if t["Changed"]]
    if changed:
        same(body(page, "transitions-table"), top_with_rest(changed, grouped),
             "page changed transitions")
        same(page.charts["transitions"][0], [n for _, n in changed[:20]], "transition chart counts")
    unchanged = sum(t["Spells"] for t in s["Transitions"] if not t["Changed"])
    check(f"{unchanged:,} grouped spells ({share(unchanged, grouped)}) kept" in text,
          "the page does not count the unchanged spells")
    for table, member, chart in (("gained-table", "Gained", 0), ("lost-table", "Lost", 1)):
        entries = [(g["ServiceLine"] or "(none)", g["Episodes"]) for g in s[member]]
        if entries:
            same(body(page, table), top_with_rest(entries, s["Episodes"]), f"page {table}")


def check_explained(page, s):
    """The reference changes and the explained spells."""
    same(body(page, "reference-changes-table"),
         [[c["Change"], f"{c['ExplainedSpells']:,}"] for c in s["ReferenceChanges"]],
         "page reference changes")
    explained = body(page, "explained-table")
    same(len(explained), len(s["Explained"]), "page explained spells")
    for row, e in zip(explained, s["Explained"]):
        same(number(row[0]), e["Record"], "page explained record")
        same(row[1], ":".join(e["SpellKey"].values()), "page explained spell key")
        same(row[5], e["Command"], "page explain command")
        for parting in e["Comparison"]["Partings"]:
            check(parting["Step"] in row[3], f"page explained step {parting['Step']!r}")
            for change in parting["Changes"]:
                check(change in row[4], f"page explained change {change!r}")


def check_run_table(page, s):
    """When, with which ktl and which plug-in."""
    facts = {r[0]: r[1] for r in body(page, "run-table")}
    same(facts.get("Started"), s["Start"], "page Started")
    same(facts.get("Grouped with"), f"ktl {s['Tool']['Version']}", "page ktl version")
    same(facts.get("Plug-in"), f"{s['Plugin']['Name']} {s['Plugin']['Version']}", "page plug-in")


def main():
    page_path, prefix = sys.argv[1], sys.argv[2]
    page = read_page(page_path)
    with open(prefix + ".summary.json", encoding="utf-8") as f:
        s = json.load(f)
    check_summary(s, prefix)
    # The page against the summary.
    check_cards_and_sets(page, s)
    check_transitions_and_lines(page, s)
    check_explained(page, s)
    check_run_table(page, s)

    if check_report.failures:
        print(f"{len(check_report.failures)} impact report checks failed for {page_path}",
              file=sys.stderr)
        sys.exit(1)
    print(f"impact report {page_path}: numbers agree with the summary and the outputs")


main()
