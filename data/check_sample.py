#!/usr/bin/env python3
"""Self-check of the sample reference set and workloads.

Checks the plain CSV files against the reference-file dialect (comma, double-quote toggles
quoting, LF line ends, exact field counts) and their referential integrity: every rule's list
exists, every trigger's rule sets exist, every service line has its priorities, NPoC and
output code (or is one of the lines deliberately left without), list codes fit the item a rule
tests, all ten rule types are used. Then checks the workloads: spells.jsonl is one valid
request per line, episodes.csv has the extract columns and carries exactly the APC spells of
spells.jsonl that need no JSON-only items. Then checks MANIFEST.json, the manifest that signs
off the encrypted set: it lists the six encrypted files with the sizes and record counts that
the plain files give. With --regen it also regenerates the sample into a temporary folder and
compares bytes, and re-makes the manifest with ktl-ref from the committed plain files (same
name, version and time) to compare it byte for byte; --sign-off then writes it anew when it
differs, made now.

Exit status 0 when every check passed, 1 otherwise.
"""

import argparse
import datetime
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MANIFEST = "MANIFEST.json"
ENCRYPTED_NAMES = ["ValidationLists.csv.enc", "Lists.csv.enc", "RuleDefs.csv.enc",
                   "TriggerAndRulesToHrg.csv.enc", "ServiceLineToNPoC.csv.enc",
                   "ServiceLineToOutputCode.csv.enc"]
DEFAULT_KTL_REF = os.path.join(HERE, "..", "build", "release", "tools", "ktl-ref", "ktl-ref")
sys.path.insert(0, HERE)
import generate_sample as gen  # noqa: E402

RULE_TYPES = gen.RULE_TYPES
POSITION_TYPES = {"NestedDataItemInList", "NestedDGVPInList", "SumListValues",
                  "SumDistinctValues"}
THRESHOLD_TYPES = {"NestedDataItemInList", "NestedDGVPInList", "SumListValues",
                   "SumDistinctValues"}
LIST_ITEMS = {"Diagnosis": "ICD", "Procedure": "OPCS"}
SINGLE_ITEMS = {"Age": "Age", "SEX": "SEX", "CLASSPAT": "CLASSPAT", "ADMIMETH": "ADMIMETH",
                "MAINSPEF": "MAINSPEF", "TRETSPEF": "TRETSPEF", "ATTENDED": "ATTENDED",
                "REFSOURC": "REFSOURC", "DGVP": "OPCS"}
APC_ONLY = {"CLASSPAT", "ADMIMETH"}
NAC_ONLY = {"ATTENDED", "REFSOURC"}
ICD_FORM = re.compile(r"^[A-Z][0-9]{2}[0-9X]$")
OPCS_FORM = re.compile(r"^[A-Z][0-9]{3}$")
INT_TEXT = re.compile(r"^[+-]?[0-9]+$")


class Checker:
    def __init__(self):
        self.failures = []
        self.lines = []

    def fail(self, msg):
        self.failures.append(msg)

    def expect(self, cond, msg):
        if not cond:
            self.fail(msg)
        return cond

    def note(self, msg):
        self.lines.append(msg)


def read_records(path, ck):
    """Records as the reference reader sees them: LF ends a record, a double quote toggles
    quoted mode and is dropped, a comma outside quotes ends a field."""
    with open(path, "rb") as fh:
        data = fh.read()
    name = os.path.basename(path)
    ck.expect(b"\r" not in data, name + ": contains CR bytes")
    ck.expect(data.endswith(b"\n"), name + ": does not end with LF")
    try:
        data.decode("ascii")
    except UnicodeDecodeError:
        ck.fail(name + ": not plain ASCII")
    records, fields, cur, quoted = [], [], bytearray(), False
    for b in data:
        if b == 0x22:
            quoted = not quoted
        elif quoted:
            cur.append(b)
        elif b == 0x2C:
            fields.append(cur.decode("ascii", "replace"))
            cur = bytearray()
        elif b == 0x0A:
            fields.append(cur.decode("ascii", "replace"))
            records.append(fields)
            fields, cur = [], bytearray()
        else:
            cur.append(b)
    if cur or fields:
        fields.append(cur.decode("ascii", "replace"))
        records.append(fields)
    return records


def int_text_ok(text):
    return bool(INT_TEXT.match(text)) and -2**31 <= int(text) <= 2**31 - 1


def check_reference(d, ck):
    recs = {}
    for name, count in (("ValidationLists.csv", 2), ("Lists.csv", 3), ("RuleDefs.csv", 7),
                        ("ServiceLineToNPoC.csv", 2), ("ServiceLineToOutputCode.csv", 2)):
        rows = read_records(os.path.join(d, name), ck)
        bad = [i + 1 for i, r in enumerate(rows) if len(r) != count]
        ck.expect(not bad, "%s: records with a field count other than %d: %s"
                  % (name, count, bad[:5]))
        recs[name] = [r for r in rows if len(r) == count]
    trig = read_records(os.path.join(d, "TriggerAndRulesToHrg.csv"), ck)
    ck.expect(trig and trig[0][0] == "Mode", "TriggerAndRulesToHrg.csv: first line is not the header")
    trig = trig[1:]
    bad = [i + 2 for i, r in enumerate(trig) if len(r) < 8]
    ck.expect(not bad, "TriggerAndRulesToHrg.csv: records with fewer than 8 fields: %s" % bad[:5])
    trig = [r for r in trig if len(r) >= 8]

    # Validation lists.
    vl = {}
    for name, code in recs["ValidationLists.csv"]:
        vl.setdefault(name, set()).add(code)
    for name in gen.VALIDATION_LIST_ORDER:
        ck.expect(name in vl, "validation list missing: " + name)
    ck.expect(set(vl) == set(gen.VALIDATION_LIST_ORDER),
              "unexpected validation lists: %s" % sorted(set(vl) - set(gen.VALIDATION_LIST_ORDER)))
    icd, opcs = vl.get("ICD", set()), vl.get("OPCS", set())
    ck.expect(all(ICD_FORM.match(c) for c in icd), "ICD list holds a code of the wrong form")
    ck.expect(all(OPCS_FORM.match(c) for c in opcs), "OPCS list holds a code of the wrong form")
    ck.expect(vl.get("Age") == set(gen.AGES), "Age list is not 0..120 and 7001..7007")
    for name, values in (("ADMIMETH", gen.ADMIMETH), ("SEX", gen.SEX),
                         ("CLASSPAT", gen.CLASSPAT), ("ATTENDED", gen.ATTENDED),
                         ("REFSOURC", gen.REFSOURC)):
        ck.expect(vl.get(name) == set(values), name + " list differs from its value set")
    ck.expect(all(len(c) == 3 and c.isdigit() for c in vl.get("TRETSPEF", ())),
              "TRETSPEF codes are not three digits")

    # Value lists.
    lists = {}
    for name, code, value in recs["Lists.csv"]:
        ck.expect(int_text_ok(value), "Lists.csv: value is not integer text: %s,%s,%s"
                  % (name, code, value))
        if name in lists:
            ck.expect(code not in lists[name], "Lists.csv: code twice in %s: %s" % (name, code))
        lists.setdefault(name, {})[code] = int(value) if int_text_ok(value) else -1
    for name in ("Approach", "Site", "ProcHier", "PS_dom", "PS_dom_sp"):
        ck.expect(name in lists, "required list missing: " + name)
    y = {c for c in opcs if c[0] == "Y"}
    z = {c for c in opcs if c[0] == "Z"}
    ck.expect(set(lists.get("Approach", {})) == y, "Approach is not the set of Y codes")
    ck.expect(set(lists.get("Site", {})) == z, "Site is not the set of Z codes")
    hier = lists.get("ProcHier", {})
    ck.expect(set(hier) <= opcs - y - z, "ProcHier holds codes outside the main OPCS codes")
    ck.expect(all(v >= 0 for v in hier.values()), "ProcHier holds negative values")

    # Rule definitions.
    rulesets, used_types = {}, set()
    for r in recs["RuleDefs.csv"]:
        rs, rtype, item, first, last, thr, lst = r
        where = "rule %s/%s" % (rs, rtype)
        ck.expect(rs != "", "RuleDefs.csv: empty rule-set name")
        if not ck.expect(rtype in RULE_TYPES, "%s: unknown rule type name" % where):
            continue
        used_types.add(rtype)
        for col in (first, last, thr):
            ck.expect(col == "" or int_text_ok(col), "%s: number column not integer text" % where)
        if thr:
            ck.expect(-32768 <= int(thr) <= 32767, "%s: threshold beyond 16 bits" % where)
        if rtype in POSITION_TYPES or (rtype in ("DataItemInList", "AllDataItemInList")
                                       and item in LIST_ITEMS):
            ck.expect(first != "" and last != "" and int(first) <= int(last),
                      "%s: positions missing or empty range" % where)
        if rtype in THRESHOLD_TYPES:
            ck.expect(thr != "", "%s: threshold missing" % where)
        if rtype == "True":
            ck.expect(lst in ("", "Default"), "%s: True rule names a list" % where)
        else:
            ck.expect(lst in lists, "%s: list %r missing from Lists" % (where, lst))
        if lst in lists:
            # The list's codes must be codes the tested item can hold.
            if rtype in ("DGVPInList",):
                target = opcs
            elif rtype in ("NestedDataItemInList", "NestedDGVPInList", "SumListValues",
                           "SumDistinctValues", "RelDataItemInList", "AllDataItemInList",
                           "NextDataItemInList") or item in LIST_ITEMS:
                target = icd if item == "Diagnosis" else opcs
            else:
                target = vl.get(SINGLE_ITEMS.get(item, ""), set())
            stray = [c for c in lists[lst] if c not in target]
            ck.expect(not stray, "%s: list %s holds codes item %s cannot carry: %s"
                      % (where, lst, item, stray[:3]))
        if rtype in ("DataItemInList",):
            ck.expect(item in LIST_ITEMS or item in SINGLE_ITEMS,
                      "%s: item %r is not a known item" % (where, item))
        if rtype in ("RelDataItemInList", "NextDataItemInList", "AllDataItemInList",
                     "NestedDataItemInList", "SumListValues", "SumDistinctValues",
                     "NestedDGVPInList"):
            ck.expect(item in LIST_ITEMS, "%s: item %r is not a list item" % (where, item))
        rulesets.setdefault(rs, []).append(r)
    named = {r[6] for r in recs["RuleDefs.csv"]}
    idle = sorted(set(lists) - named - {"Approach", "Site", "ProcHier", "PS_dom", "PS_dom_sp"})
    ck.expect(not idle, "lists that no rule names: %s" % idle[:5])
    missing_types = [t for t in RULE_TYPES if t not in used_types]
    ck.expect(not missing_types, "rule types never used: %s" % missing_types)

    # Chains: value 1 on main codes, higher values only on supplementary codes.
    supp = y | z
    for r in recs["RuleDefs.csv"]:
        if r[1] in ("NestedDataItemInList", "NestedDGVPInList") and r[6] in lists:
            vals = lists[r[6]]
            ck.expect(any(v == 1 for v in vals.values()), "chain list %s has no value 1" % r[6])
            ck.expect(all(c in supp for c, v in vals.items() if v >= 2),
                      "chain list %s: a link above 1 is not a supplementary code" % r[6])

    # Trigger table.
    keys = {"APC": set(), "NAC": set()}
    sl_by_mode = {"APC": set(), "NAC": set()}
    used_rulesets = set()
    items_by_mode = {"APC": set(), "NAC": set()}
    for i, r in enumerate(trig):
        where = "trigger row %d" % (i + 2)
        mode, kind, key, rs, sl, _desc, gate = r[:7]
        ck.expect(mode in keys, "%s: mode %r" % (where, mode))
        ck.expect(kind == "Default", "%s: trigger kind %r" % (where, kind))
        ck.expect(sl != "", "%s: empty service line" % where)
        ck.expect(rs in rulesets, "%s: entry rule set %r missing" % (where, rs))
        ck.expect(gate in rulesets, "%s: gate rule set %r missing" % (where, gate))
        if mode in keys:
            keys[mode].add(key)
            sl_by_mode[mode].add(sl)
            for name in (rs, gate):
                used_rulesets.add(name)
                for rule in rulesets.get(name, []):
                    items_by_mode[mode].add(rule[2])
    ck.expect(not (items_by_mode["NAC"] & APC_ONLY),
              "NAC rule sets test items a NAC episode lacks: %s" % (items_by_mode["NAC"] & APC_ONLY))
    ck.expect(not (items_by_mode["APC"] & NAC_ONLY),
              "APC rule sets test items an APC episode lacks: %s" % (items_by_mode["APC"] & NAC_ONLY))
    unused = sorted(set(rulesets) - used_rulesets)
    ck.expect(not unused, "rule sets no trigger uses: %s" % unused[:5])

    # Service lines, priorities and mappings.
    all_sl = sl_by_mode["APC"] | sl_by_mode["NAC"]
    npoc = dict(recs["ServiceLineToNPoC.csv"])
    outc = dict(recs["ServiceLineToOutputCode.csv"])
    for name in ("PS_dom", "PS_dom_sp"):
        missing = sorted(all_sl - set(lists.get(name, {})))
        ck.expect(not missing, "%s lacks service lines: %s" % (name, missing[:5]))
    no_npoc = sorted(all_sl - set(npoc))
    no_out = sorted(all_sl - set(outc))
    no_ncb = sorted(s for s in sl_by_mode["NAC"] if "NCB" + s not in outc)
    ck.expect(no_npoc == sorted(gen.NO_NPOC), "service lines without NPoC: %s" % no_npoc)
    ck.expect(no_out == sorted(gen.NO_OUTPUT_CODE), "service lines without output code: %s" % no_out)
    ck.expect(no_ncb == sorted(gen.NO_NCB_OUTPUT_CODE), "NAC lines without NCB code: %s" % no_ncb)
    stray = sorted(k for k in outc if k not in all_sl and not (k.startswith("NCB") and k[3:] in
                                                               sl_by_mode["NAC"]))
    ck.expect(not stray, "output codes for unknown service lines: %s" % stray[:5])
    ck.expect(set(npoc) <= all_sl, "NPoCs for unknown service lines")

    with open(os.path.join(d, "sample.key"), "rb") as fh:
        key = fh.read()
    if key.endswith(b"\r\n"):
        key = key[:-2]
    elif key.endswith(b"\n"):
        key = key[:-1]
    ck.expect(len(key) == 16 and all(32 < b < 127 for b in key),
              "sample.key is not 16 printable ASCII bytes")

    ck.note("ValidationLists.csv  %6d rows: ICD %d, OPCS %d (Y %d, Z %d), TRETSPEF %d, Age %d"
            % (len(recs["ValidationLists.csv"]), len(icd), len(opcs), len(y), len(z),
               len(vl.get("TRETSPEF", ())), len(vl.get("Age", ()))))
    ck.note("Lists.csv            %6d rows in %d lists (ProcHier %d, Approach %d, Site %d, "
            "PS_dom %d, PS_dom_sp %d)"
            % (len(recs["Lists.csv"]), len(lists), len(hier), len(lists.get("Approach", {})),
               len(lists.get("Site", {})), len(lists.get("PS_dom", {})),
               len(lists.get("PS_dom_sp", {}))))
    counts = {t: 0 for t in RULE_TYPES}
    for r in recs["RuleDefs.csv"]:
        if r[1] in counts:
            counts[r[1]] += 1
    ck.note("RuleDefs.csv         %6d rules in %d rule sets; by type: %s"
            % (len(recs["RuleDefs.csv"]), len(rulesets),
               ", ".join("%s %d" % (t, n) for t, n in counts.items())))
    ck.note("TriggerAndRulesToHrg %6d rows: APC %d keys, NAC %d keys; service lines APC %d, "
            "NAC %d, all %d" % (len(trig), len(keys["APC"]), len(keys["NAC"]),
                                len(sl_by_mode["APC"]), len(sl_by_mode["NAC"]), len(all_sl)))
    ck.note("ServiceLineToNPoC    %6d rows; without NPoC (deliberate): %s"
            % (len(npoc), ", ".join(no_npoc)))
    ck.note("ServiceLineToOutput  %6d rows (%d NCB keys); without output code (deliberate): %s; "
            "NAC lines without NCB code (deliberate): %s"
            % (len(outc), sum(1 for k in outc if k.startswith("NCB")), ", ".join(no_out),
               ", ".join(no_ncb)))
    return vl


def check_workloads(d, vl, ck):
    apc_items = ["PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF"]
    nac_items = ["PROCODET", "Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF", "TRETSPEF"]
    n = {"APC": 0, "NAC": 0}
    episodes = {"APC": 0, "NAC": 0}
    flawed = {"APC": 0, "NAC": 0}
    longest = 0
    apc_spells = {}
    with open(os.path.join(d, "spells.jsonl"), "rb") as fh:
        raw = fh.read()
    ck.expect(b"\r" not in raw and raw.endswith(b"\n"), "spells.jsonl: line ends are not LF")
    for i, line in enumerate(raw.decode("ascii").split("\n")[:-1]):
        where = "spells.jsonl line %d" % (i + 1)
        try:
            req = json.loads(line)
        except ValueError as e:
            ck.fail("%s: not valid JSON: %s" % (where, e))
            continue
        group = req.get("Group")
        spell = req.get("Spell")
        if not ck.expect(group in n and isinstance(spell, dict) and
                         isinstance(spell.get("Episodes"), list) and spell["Episodes"],
                         "%s: not a request of the expected shape" % where):
            continue
        n[group] += 1
        eps = spell["Episodes"]
        episodes[group] += len(eps)
        longest = max(longest, len(eps))
        if group == "NAC":
            ck.expect(len(eps) == 1, "%s: NAC request with %d episodes" % (where, len(eps)))
        items = apc_items if group == "APC" else nac_items
        for ep in eps:
            ck.expect(all(isinstance(v, (str, list)) for v in ep.values()),
                      "%s: item that is neither text nor list" % where)
            bad = any(ep.get(k, "") == "" or (k != "PROCODET" and ep[k] not in vl[k])
                      for k in items)
            bad = bad or any(c and c not in vl["ICD"] for c in ep.get("Diagnosis", []))
            bad = bad or any(c and c not in vl["OPCS"] for c in ep.get("Procedure", []))
            if group == "APC":
                bad = bad or not ep.get("Diagnosis") or ep["Diagnosis"][0] == ""
                ck.expect(len(ep.get("Diagnosis", [])) <= 20 and len(ep.get("Procedure", [])) <= 24,
                          "%s: more codes than an extract has columns" % where)
            flawed[group] += bad
        if group == "APC":
            apc_spells[spell.get("Id", "")] = eps

    # episodes.csv: the APC spells as an extract.
    with open(os.path.join(d, "episodes.csv"), "rb") as fh:
        raw = fh.read()
    ck.expect(b"\r" not in raw and raw.endswith(b"\n"), "episodes.csv: line ends are not LF")
    lines = raw.decode("ascii").split("\n")[:-1]
    ck.expect(lines and lines[0].split(",") == gen.EXTRACT_COLUMNS, "episodes.csv: header differs")
    col = {c: i for i, c in enumerate(gen.EXTRACT_COLUMNS)}
    csv_spells = {}
    order = []
    for i, line in enumerate(lines[1:]):
        f = line.split(",")
        if not ck.expect(len(f) == len(gen.EXTRACT_COLUMNS),
                         "episodes.csv line %d: %d fields" % (i + 2, len(f))):
            continue
        key = f[col["PROVSPNO"]]
        if key not in csv_spells:
            order.append(key)
        csv_spells.setdefault(key, []).append(f)

    def blank(x):
        return "" if x in ("", "NA") else x

    mismatched = 0
    for key in order:
        eps = apc_spells.get(key)
        rows = csv_spells[key]
        if eps is None or len(eps) != len(rows):
            mismatched += 1
            continue
        for ep, f in zip(eps, rows):
            same = (blank(f[col["EPIORDER"]]) == ep["Id"] and
                    blank(f[col["STARTAGE"]]) == ep.get("Age", "") and
                    all(blank(f[col[k]]) == ep.get(k, "") for k in
                        ("PROCODET", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF")))
            for item, prefix, width in (("Diagnosis", "DIAG_", 20), ("Procedure", "OPER_", 24)):
                vals = [blank(f[col["%s%02d" % (prefix, j)]]) for j in range(1, width + 1)]
                while vals and vals[-1] == "":
                    vals.pop()
                same = same and vals == ep.get(item, [])
            if not same:
                mismatched += 1
                break
    ck.expect(mismatched == 0, "episodes.csv: %d spells differ from spells.jsonl" % mismatched)
    json_only = [k for k in apc_spells if k not in csv_spells]
    ck.expect(all(k == "" or any(("GateTriggerField" in e or "ProcedureOld" in e)
                                 for e in apc_spells[k]) for k in json_only),
              "episodes.csv lacks APC spells that need no JSON-only items")
    ck.note("spells.jsonl         %6d requests: APC %d (%d episodes, longest %d), NAC %d; "
            "episodes with an invalid or blank item: APC %d (%.1f%%), NAC %d (%.1f%%)"
            % (n["APC"] + n["NAC"], n["APC"], episodes["APC"], longest, n["NAC"],
               flawed["APC"], 100.0 * flawed["APC"] / max(1, episodes["APC"]),
               flawed["NAC"], 100.0 * flawed["NAC"] / max(1, episodes["NAC"])))
    ck.note("episodes.csv         %6d rows in %d spells (the APC spells of spells.jsonl less %d "
            "that carry JSON-only items or an empty Id)"
            % (len(lines) - 1, len(csv_spells), len(json_only)))


def check_manifest(d, ck):
    """The committed manifest against the plain files: the encrypted size of each is its plain
    size padded to whole 8-byte blocks, and its records are those the loader reads (the
    trigger file's header is skipped). The hashes need the cipher: --regen checks them."""
    path = os.path.join(d, MANIFEST)
    if not ck.expect(os.path.exists(path), MANIFEST + ": missing; the sample set ships it"):
        return None
    with open(path, "rb") as fh:
        try:
            manifest = json.loads(fh.read())
        except ValueError as e:
            ck.fail("%s: not valid JSON: %s" % (MANIFEST, e))
            return None
    ck.expect(manifest.get("Format") == 1, MANIFEST + ": not of format 1")
    files = manifest.get("Files", [])
    names = [f.get("Name") for f in files]
    ck.expect(names == ENCRYPTED_NAMES, "%s lists %s, not the six encrypted files" % (MANIFEST, names))
    for f in files:
        plain = os.path.join(d, f.get("Name", "")[:-len(".enc")])
        if not os.path.exists(plain):
            continue
        size = os.path.getsize(plain)
        ck.expect(f.get("Bytes") == (size + 7) // 8 * 8,
                  "%s: %s bytes in %s, but the plain file encrypts to %d"
                  % (f["Name"], f.get("Bytes"), MANIFEST, (size + 7) // 8 * 8))
        rows = read_records(plain, Checker())
        if f["Name"].startswith("TriggerAndRulesToHrg"):
            rows = rows[1:]
        ck.expect(f.get("Records") == len(rows), "%s: %s records in %s, but the plain file has %d"
                  % (f["Name"], f.get("Records"), MANIFEST, len(rows)))
    ck.note("%-20s %s, version %s, made %s" % (MANIFEST, manifest.get("Name"),
                                              manifest.get("Version"), manifest.get("MadeAt")))
    return manifest


def make_manifest(d, ktl_ref, name, version, made_at, out):
    """Packs the plain files of d into out and signs the set off there; returns the manifest."""
    subprocess.run([ktl_ref, "--key-file", os.path.join(d, "sample.key"), "pack", "--name", name,
                    "--version", version, "--made-at", made_at, d, out],
                   check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(out, MANIFEST), "rb") as fh:
        return fh.read()


def check_manifest_regen(d, manifest, ktl_ref, sign_off, ck):
    if not (os.path.isfile(ktl_ref) and os.access(ktl_ref, os.X_OK)):
        ck.fail("the manifest is re-made with ktl-ref, and there is none at %s: build it "
                "(cmake --build build/release) or pass --ktl-ref PATH" % ktl_ref)
        return
    manifest = manifest or {}
    name = manifest.get("Name", "KTL sample reference set")
    version = manifest.get("Version", "2019/20 sample, seed %d" % gen.DEFAULT_SEED)
    path = os.path.join(d, MANIFEST)
    with tempfile.TemporaryDirectory() as tmp:
        committed = b""
        if os.path.exists(path):
            with open(path, "rb") as fh:
                committed = fh.read()
        made = make_manifest(d, ktl_ref, name, version, manifest.get("MadeAt", "1970-01-01T00:00:00Z"),
                             os.path.join(tmp, "same"))
        if made == committed:
            ck.note("%-20s re-made by ktl-ref: byte-identical" % MANIFEST)
            return
        if not sign_off:
            ck.fail("%s does not describe the plain files as the build encrypts them; "
                    "--regen --sign-off writes it anew" % MANIFEST)
            return
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        out = os.path.join(tmp, "new")
        make_manifest(d, ktl_ref, name, version, now, out)
        shutil.copyfile(os.path.join(out, MANIFEST), path)
        ck.note("%-20s signed off again: %s, version %s, made %s" % (MANIFEST, name, version, now))


def check_regen(d, ck):
    with tempfile.TemporaryDirectory() as tmp:
        for hashseed in ("1", "2"):
            out = os.path.join(tmp, hashseed)
            env = dict(os.environ, PYTHONHASHSEED=hashseed)
            subprocess.run([sys.executable, os.path.join(HERE, "generate_sample.py"), "-o", out],
                           check=True, env=env, stdout=subprocess.DEVNULL)
            names = sorted(os.listdir(out))
            _, mismatch, errors = filecmp.cmpfiles(d, out, names, shallow=False)
            ck.expect(not mismatch and not errors,
                      "regenerated files differ from the committed ones: %s" % (mismatch + errors))
    ck.note("regeneration: byte-identical (two hash seeds)")


def main(argv=None):
    ap = argparse.ArgumentParser(description="Check the sample reference set and workloads.")
    ap.add_argument("folder", nargs="?", default=os.path.join(HERE, "sample"),
                    help="sample folder (default: the sample folder beside this script)")
    ap.add_argument("--regen", action="store_true",
                    help="also regenerate into a temporary folder and compare bytes, and re-make "
                         "MANIFEST.json with ktl-ref")
    ap.add_argument("--sign-off", action="store_true",
                    help="with --regen: write MANIFEST.json anew when it does not describe the "
                         "plain files (same name and version, made now)")
    ap.add_argument("--ktl-ref", default=DEFAULT_KTL_REF,
                    help="the ktl-ref that --regen runs (default: build/release's)")
    args = ap.parse_args(argv)
    if args.sign_off and not args.regen:
        ap.error("--sign-off goes with --regen")
    ck = Checker()
    vl = check_reference(args.folder, ck)
    check_workloads(args.folder, vl, ck)
    manifest = check_manifest(args.folder, ck)
    if args.regen:
        check_regen(args.folder, ck)
        check_manifest_regen(args.folder, manifest, os.path.abspath(args.ktl_ref), args.sign_off, ck)
    total = sum(os.path.getsize(os.path.join(args.folder, f)) for f in os.listdir(args.folder))
    ck.note("total size           %.2f MB" % (total / 1e6))
    for line in ck.lines:
        print(line)
    for msg in ck.failures:
        print("FAIL: " + msg)
    print("%s: %d problem(s)" % ("FAILED" if ck.failures else "OK", len(ck.failures)))
    return 1 if ck.failures else 0


if __name__ == "__main__":
    sys.exit(main())
