#!/usr/bin/env python3
"""Generate the bundled sample reference set and sample workloads.

Everything here is invented: code sets follow the published forms of the classifications
(ICD-10-style diagnosis codes, OPCS-4-style procedure codes) and the public value sets of
hospital data items, but no real classification file or deployment data was used. The output
is a pure function of the seed: the same seed gives byte-identical files on any platform.

Files written (plain CSV, comma separated, LF line ends, no quoting needed):
  ValidationLists.csv           list name, code
  Lists.csv                     list name, code, integer value
  RuleDefs.csv                  rule set, rule type, item, first pos, last pos, threshold, list
  TriggerAndRulesToHrg.csv      header line, then mode, kind, key, rule set, service line,
                                description, gate rule set, notes
  ServiceLineToNPoC.csv         service line, NPoC
  ServiceLineToOutputCode.csv   service line (or "NCB" + service line), output code
  sample.key                    the 16-byte sample key (ASCII, no line end)
  spells.jsonl                  grouping requests, one JSON object a line, APC and NAC mixed
  episodes.csv                  the APC spells of spells.jsonl as a flat extract
"""

import argparse
import json
import os
import sys

DEFAULT_SEED = 20190401
SAMPLE_KEY = "KTL-SAMPLE-KEY01"  # 16 ASCII bytes; for the bundled sample data only

# --------------------------------------------------------------------------------------------
# Deterministic random numbers. Only random() of the standard generator is used (its stream
# for an integer seed is fixed across Python versions); every derived draw is made here.


class Rng:
    def __init__(self, seed):
        import random
        self._r = random.Random(seed)

    def random(self):
        return self._r.random()

    def randint(self, lo, hi):
        return lo + int(self._r.random() * (hi - lo + 1))

    def chance(self, p):
        return self._r.random() < p

    def choice(self, seq):
        return seq[int(self._r.random() * len(seq))]

    def weighted(self, pairs):
        total = sum(w for _, w in pairs)
        x = self._r.random() * total
        for item, w in pairs:
            x -= w
            if x < 0:
                return item
        return pairs[-1][0]

    def shuffle(self, seq):
        for i in range(len(seq) - 1, 0, -1):
            j = int(self._r.random() * (i + 1))
            seq[i], seq[j] = seq[j], seq[i]

    def sample(self, seq, k):
        pool = list(seq)
        k = min(k, len(pool))
        for i in range(k):
            j = i + int(self._r.random() * (len(pool) - i))
            pool[i], pool[j] = pool[j], pool[i]
        return pool[:k]


# --------------------------------------------------------------------------------------------
# Public value sets of the data items.

ADMIMETH = ["11", "12", "13", "21", "22", "23", "24", "25", "2A", "2B", "2C", "2D", "28",
            "31", "32", "81", "82", "83", "98", "99"]
SEX = ["0", "1", "2", "9"]
CLASSPAT = ["1", "2", "3", "4", "5", "8", "9"]
ATTENDED = ["5", "6", "7", "2", "3", "4", "0"]
REFSOURC = ["01", "02", "03", "04", "05", "06", "07", "10", "11", "12", "13", "14", "15",
            "16", "17", "92", "93", "97"]
INFANT_AGES = ["7001", "7002", "7003", "7004", "7005", "7006", "7007"]
AGES = [str(a) for a in range(0, 121)] + INFANT_AGES


def _codes(text):
    out = []
    for part in text.split():
        if "-" in part:
            a, b = part.split("-")
            out.extend(str(x) for x in range(int(a), int(b) + 1))
        else:
            out.append(part)
    return out


# Specialty and treatment function codes (three characters), about 200 in all.
SPECIALTIES = _codes(
    "100-111 113 115 120 130 140-145 150 160 161 170-174 180 190-192 199 200 211-223 "
    "230 240-242 250-263 280 290-293 300-311 313-331 333 335 340-348 350 352 360 361 "
    "370-371 400 401 410 420-422 424 430 431 450 451 460 461 499 501-505 560 600 610 "
    "620 650-663 700 710-715 720-727 730 800 811 812 822 834 840 900-902 950 960 990")

VALIDATION_LIST_ORDER = ["ICD", "OPCS", "ADMIMETH", "Age", "SEX", "CLASSPAT", "MAINSPEF",
                         "TRETSPEF", "ATTENDED", "REFSOURC"]

RULE_TYPES = ["DataItemInList", "NestedDataItemInList", "DGVPInList", "NestedDGVPInList",
              "True", "SumListValues", "SumDistinctValues", "RelDataItemInList",
              "AllDataItemInList", "NextDataItemInList"]

# Items that a NAC episode carries; NAC rule sets test nothing else on single-valued items.
NAC_SINGLE_ITEMS = {"Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF", "TRETSPEF", "DGVP"}
APC_SINGLE_ITEMS = {"Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF", "TRETSPEF", "DGVP"}

# --------------------------------------------------------------------------------------------
# Clinical families. Each has a two-letter service line prefix, a programme-of-care number,
# the diagnosis ranges and procedure chapters it covers, its treatment functions, and how
# many service lines it has ("C" variants are the children's service lines).
#   (prefix, description, programme, icd ranges, opcs chapters, specialties, adult, child,
#    share of admitted activity)

FAMILIES = [
    ("CA", "Cancer", 2, "C00-C97 D00-D48", "B G H M Q X", "370 800 503 303 100", 7, 2, 9),
    ("HA", "Blood and immunity", 3, "D50-D89", "X", "303 316 309", 3, 2, 2),
    ("EM", "Endocrine and metabolic", 4, "E00-E90", "B", "302 307 301", 4, 1, 3),
    ("MH", "Mental health", 5, "F00-F99", "", "710 711 712 715", 4, 1, 2),
    ("NS", "Neurosciences", 6, "G00-G99 I60-I69", "A", "150 400 421 328", 6, 2, 5),
    ("EY", "Eye", 7, "H00-H59", "C", "130 460", 5, 1, 4),
    ("EN", "Ear nose and throat", 8, "H60-H95 J30-J39", "D E", "120 215", 4, 2, 3),
    ("CV", "Cardiac", 10, "I00-I52", "K", "170 172 320 321", 6, 2, 7),
    ("VA", "Vascular", 10, "I70-I99", "L", "107 320", 4, 0, 2),
    ("RE", "Respiratory", 11, "J00-J29 J40-J99", "E", "340 341 258", 5, 2, 7),
    ("DE", "Dental and oral", 12, "K00-K14", "F", "140 141 142 143 144 145", 3, 2, 2),
    ("DG", "Digestive", 13, "K20-K93", "G H J", "100 104 105 106 301", 8, 2, 11),
    ("MS", "Musculoskeletal and trauma", 15, "M00-M99 S00-S99 T00-T14", "T V W",
     "110 108 410 111", 8, 2, 12),
    ("SK", "Skin and plastics", 16, "L00-L99", "S", "160 161 330", 3, 1, 3),
    ("RN", "Renal and urinary", 17, "N00-N39", "M", "101 361 211", 4, 1, 4),
    ("GU", "Male genital", 17, "N40-N51", "N", "101", 2, 1, 2),
    ("WH", "Women's health and maternity", 18, "N70-N98 O00-O99", "P Q R",
     "501 502 503 560", 6, 0, 9),
    ("NB", "Neonatal", 19, "P00-P96", "X", "420 422", 0, 3, 2),
    ("CH", "Congenital", 19, "Q00-Q99", "K T W", "171 321 420", 0, 3, 1),
    ("IN", "Infection", 1, "A00-B99", "", "350 300", 3, 1, 3),
    ("GM", "Acute and general medicine", 22, "R00-R99", "U X", "300 180 430", 3, 1, 7),
]

NAC_FAMILIES_EXCLUDED = {"NB"}  # neonatal care is admitted only

# Service lines deliberately left without an NPoC or without an output code, so that the
# plug-in's "no mapping" paths are exercised by real-looking data.
NO_NPOC = ["GM03A", "HA03A"]
NO_OUTPUT_CODE = ["EN04A", "GM02A", "IN03A", "MH04A", "RE04A", "SK03A"]
# NAC dominant service lines ("NCB" + service line) deliberately left unmapped.
NO_NCB_OUTPUT_CODE = ["DG07A", "MS07A", "CV05A"]

ICD_TARGET = 12000
OPCS_TARGET = 9000


def expand_ranges(text):
    """'C00-C97 D00-D48' -> list of (letter, first, last) category ranges."""
    out = []
    for part in text.split():
        a, b = part.split("-")
        if a[0] == b[0]:
            out.append((a[0], int(a[1:]), int(b[1:])))
        else:
            out.append((a[0], int(a[1:]), 99))
            for c in range(ord(a[0]) + 1, ord(b[0])):
                out.append((chr(c), 0, 99))
            out.append((b[0], 0, int(b[1:])))
    return out


# --------------------------------------------------------------------------------------------
# Code sets.


def make_icd(rng):
    """ICD-10-style codes: letter, two digits, then a digit or X (undivided category)."""
    categories = {}  # "C50" -> list of codes
    for letter in "ABCDEFGHIJKLMNOPQRSTVWXYZ":
        for n in range(100):
            if not rng.chance(0.96):
                continue
            cat = "%s%02d" % (letter, n)
            if rng.chance(0.17):
                codes = [cat + "X"]
            else:
                k = rng.randint(2, 10)
                digits = sorted(rng.sample(range(10), k))
                if 9 not in digits and rng.chance(0.6):
                    digits[-1] = 9  # most divided categories have an "unspecified" .9
                codes = [cat + str(d) for d in sorted(set(digits))]
            categories[cat] = codes
    # Trim to the target size by dropping subdivisions of randomly chosen categories.
    count = sum(len(v) for v in categories.values())
    names = sorted(categories)
    while count > ICD_TARGET:
        cat = rng.choice(names)
        if len(categories[cat]) > 2:
            categories[cat].pop(len(categories[cat]) // 2)
            count -= 1
    return categories


def make_opcs(rng):
    """OPCS-4-style codes: letter and three digits. Y: approach, Z: site."""
    categories = {}
    main_chapters = "ABCDEFGHJKLMNPQRSTUVWX"
    for letter in main_chapters + "YZ":
        p = {"Y": 0.7, "Z": 0.98}.get(letter, 0.73)
        for n in range(1, 100):
            if not rng.chance(p):
                continue
            cat = "%s%02d" % (letter, n)
            k = rng.randint(3, 9) if letter != "Z" else rng.randint(5, 9)
            digits = sorted(rng.sample(range(1, 10), k))
            if letter not in "YZ":
                for d in (8, 9):  # "other specified" and "unspecified"
                    if d not in digits:
                        digits.append(d)
            categories[cat] = [cat + str(d) for d in sorted(set(digits))]
    count = sum(len(v) for v in categories.values())
    names = sorted(categories)
    while count > OPCS_TARGET:
        cat = rng.choice(names)
        if cat[0] not in "YZ" and len(categories[cat]) > 3:
            categories[cat].pop(0)
            count -= 1
    return categories


# --------------------------------------------------------------------------------------------
# The reference set under construction.


class Reference:
    def __init__(self):
        self.validation = {}  # name -> list of codes (file order)
        self.lists = {}  # name -> dict code -> value (insertion order kept)
        self.rulesets = {}  # name -> tuple of rules
        self.ruleset_by_body = {}  # rules tuple -> name
        self.trigger_rows = []
        self.npoc = []
        self.output = []

    def add_list(self, name, pairs):
        if name in self.lists:
            raise ValueError("list defined twice: " + name)
        self.lists[name] = dict(pairs)
        return name

    def ruleset(self, name, rules):
        """Define a rule set; an identical body reuses the existing set."""
        body = tuple(rules)
        for r in body:
            if r[0] not in RULE_TYPES:
                raise ValueError("unknown rule type " + r[0])
            if r[5] and r[5] != "Default" and r[5] not in self.lists:
                raise ValueError("rule names missing list " + r[5])
        if body in self.ruleset_by_body:
            return self.ruleset_by_body[body]
        if name in self.rulesets:
            raise ValueError("rule set defined twice with different bodies: " + name)
        self.rulesets[name] = body
        self.ruleset_by_body[body] = name
        return name


def rule(rtype, item, first="", last="", threshold="", lst=""):
    return (rtype, item, str(first), str(last), str(threshold), lst)


def in_list(item, lst, first=None, last=None):
    if first is None:
        return rule("DataItemInList", item, lst=lst)
    return rule("DataItemInList", item, first, last, "", lst)


TRUE_RULE = rule("True", "", lst="Default")


class Family:
    def __init__(self, row, icd_cats, opcs_cats, rng):
        (self.prefix, self.description, self.programme, icd_text, opcs_text, specialty_codes,
         n_adult, n_child, self.weight) = row
        self.icd_ranges = expand_ranges(icd_text)
        self.icd_categories = [c for (l, a, b) in self.icd_ranges for n in range(a, b + 1)
                               for c in ["%s%02d" % (l, n)] if c in icd_cats]
        self.opcs_chapters = opcs_text.split()
        self.opcs_categories = [c for c in sorted(opcs_cats) if c[0] in self.opcs_chapters]
        self.specialties = specialty_codes.split()
        self.service_lines = []
        for i in range(n_adult):
            self.service_lines.append(ServiceLine(self, "%s%02dA" % (self.prefix, i + 1), False))
        for i in range(n_child):
            self.service_lines.append(ServiceLine(self, "%s%02dC" % (self.prefix, i + 1), True))

    @property
    def has_procedures(self):
        return bool(self.opcs_categories)


class ServiceLine:
    def __init__(self, family, code, child):
        self.family = family
        self.code = code
        self.child = child
        self.dx = []  # characteristic diagnosis codes
        self.px = []  # characteristic main procedure codes
        self.sites = []  # site codes that qualify its procedures
        self.approaches = []


# --------------------------------------------------------------------------------------------


def build_reference(rng):
    ref = Reference()
    icd = make_icd(rng)
    opcs = make_opcs(rng)
    icd_codes = [c for cat in sorted(icd) for c in icd[cat]]
    opcs_codes = [c for cat in sorted(opcs) for c in opcs[cat]]
    y_codes = [c for c in opcs_codes if c[0] == "Y"]
    z_codes = [c for c in opcs_codes if c[0] == "Z"]
    main_codes = [c for c in opcs_codes if c[0] not in "YZ"]

    # Validation lists.
    ref.validation["ICD"] = icd_codes
    ref.validation["OPCS"] = opcs_codes
    ref.validation["ADMIMETH"] = ADMIMETH
    ref.validation["Age"] = AGES
    ref.validation["SEX"] = SEX
    ref.validation["CLASSPAT"] = CLASSPAT
    ref.validation["MAINSPEF"] = SPECIALTIES
    ref.validation["TRETSPEF"] = SPECIALTIES
    ref.validation["ATTENDED"] = ATTENDED
    ref.validation["REFSOURC"] = REFSOURC

    # Supplementary codes and the procedure hierarchy.
    ref.add_list("Approach", [(c, 1) for c in y_codes])
    ref.add_list("Site", [(c, 1) for c in z_codes])
    prochier = []
    cat_base = {}
    for c in main_codes:
        cat = c[:3]
        if cat not in cat_base:
            base = rng.randint(20, 960)
            if cat[0] in "UX":  # imaging and miscellaneous rank low
                base = base // 4
            cat_base[cat] = base
        if rng.chance(0.015):
            continue  # a few codes are never dominant (no hierarchy value)
        v = cat_base[cat] + rng.randint(0, 30)
        if c[3] in "89":
            v = max(1, v - 35)
        prochier.append((c, v))
    ref.add_list("ProcHier", prochier)
    hier = dict(prochier)

    z_cats = sorted({c[:3] for c in z_codes})
    y_cats = sorted({c[:3] for c in y_codes})
    laterality_cat = z_cats[-1]  # the sample's laterality category: 1 bilateral, 2 right, 3 left
    lat = [c for c in z_codes if c[:3] == laterality_cat]
    bilateral = [c for c in lat if c[3] == "1"] or lat[:1]
    minimal_access_cats = rng.sample(y_cats, 4)
    minimal_access = [c for c in y_codes if c[:3] in minimal_access_cats]
    other_y = [c for c in y_codes if c[:3] not in minimal_access_cats]
    ref.add_list("LAT_BILAT", [(c, 1) for c in bilateral])
    ref.add_list("APPR_MIN", [(c, 1) for c in minimal_access])

    # Single-valued item lists.
    ref.add_list("AGE_CHILD", [(a, 1) for a in INFANT_AGES + [str(x) for x in range(0, 18)]])
    ref.add_list("AGE_OLDER", [(str(x), 1) for x in range(75, 121)])
    ref.add_list("AGE_NEONATE", [(a, 1) for a in INFANT_AGES[:4]])
    ref.add_list("AGE_INFANT", [(a, 1) for a in INFANT_AGES] + [("0", 1)])
    ref.add_list("SEX_F", [("2", 1)])
    ref.add_list("ADM_ELECT", [(c, 1) for c in ("11", "12", "13")])
    ref.add_list("ADM_EMERG", [(c, 1) for c in ("21", "22", "23", "24", "25", "2A", "2B",
                                                 "2C", "2D", "28")])
    ref.add_list("ADM_MATERNITY", [(c, 1) for c in ("31", "32")])
    ref.add_list("ADM_BIRTH", [(c, 1) for c in ("82", "83", "2C")])
    ref.add_list("CLASS_DAYCASE", [("2", 1)])
    ref.add_list("ATT_SEEN", [("5", 1), ("6", 1)])
    ref.add_list("REF_GP", [(c, 1) for c in ("03", "12", "92")])

    # Comorbidity weights for sums over secondary diagnoses: codes from chronic-disease
    # categories of several chapters, weight 1 to 3.
    cc_pool_cats = [c for c in sorted(icd) if c[0] in "EIJNFG"]
    cc_cats = rng.sample(cc_pool_cats, 70)
    cc_major, cc_any = [], []
    for cat in sorted(cc_cats):
        w = rng.weighted([(1, 5), (2, 3), (3, 2)])
        for c in icd[cat]:
            cc_any.append((c, 1))
            cc_major.append((c, w))
    ref.add_list("CC_WEIGHTED", cc_major)
    ref.add_list("CC_ANY", cc_any)
    comorbidity_codes = [c for c, _ in cc_major]

    families = [Family(row, icd, opcs, rng) for row in FAMILIES]
    service_lines = [s for f in families for s in f.service_lines]
    assert len(service_lines) == 120, len(service_lines)

    # Site codes by body system: Z categories other than laterality, dealt out to families.
    body_z_cats = [c for c in z_cats if c != laterality_cat]
    proc_families = [f for f in families if f.has_procedures]
    fam_sites = {f.prefix: [] for f in families}
    for i, cat in enumerate(body_z_cats):
        f = proc_families[i % len(proc_families)]
        fam_sites[f.prefix].extend(c for c in z_codes if c[:3] == cat)

    for f in families:
        fam_dx = [c for cat in f.icd_categories for c in icd[cat]]
        fam_px = [c for cat in f.opcs_categories for c in opcs[cat]]
        f.dx = fam_dx
        f.px = fam_px
        f.sites = fam_sites[f.prefix]
        ref.add_list("FAMDX_" + f.prefix, [(c, 1) for c in fam_dx])
        if fam_px:
            ref.add_list("FAMPX_" + f.prefix, [(c, 1) for c in fam_px])
            # Weighted procedure list: one point a procedure, major procedures two.
            ref.add_list("PXW_" + f.prefix,
                         [(c, 2 if hier.get(c, 0) > 600 else 1) for c in fam_px])
        ref.add_list("TF_" + f.prefix, [(c, 1) for c in f.specialties])
        dx_cats = list(f.icd_categories)
        px_cats = list(f.opcs_categories)
        rng.shuffle(dx_cats)
        rng.shuffle(px_cats)
        for i, s in enumerate(f.service_lines):
            k = rng.randint(2, 4)
            picked = dx_cats[(i * 3) % len(dx_cats):][:k] or dx_cats[:k]
            s.dx = [c for cat in picked for c in icd[cat]]
            ref.add_list("DX_" + s.code, [(c, 1) for c in s.dx])
            if px_cats:
                k = rng.randint(2, 3)
                picked = px_cats[(i * 2) % len(px_cats):][:k] or px_cats[:k]
                s.px = [c for cat in picked for c in opcs[cat]]
                s.sites = rng.sample(f.sites, min(len(f.sites), rng.randint(4, 12))) + lat
                s.approaches = rng.sample(minimal_access, 6) + rng.sample(other_y, 4)
                ref.add_list("PX_" + s.code, [(c, 1) for c in s.px])
                dgvp = [c for c in s.px if c in hier]
                ref.add_list("DGVP_" + s.code, [(c, 1) for c in dgvp])
                chain = ([(c, 1) for c in s.px] + [(c, 2) for c in s.sites] +
                         [(c, 3) for c in s.approaches])
                ref.add_list("CH_" + s.code, chain)
    # Service line priorities: episode level and spell level.
    prios = {}
    for s in service_lines:
        p = rng.randint(5, 95) * 10 + (5 if s.child else 0)
        prios[s.code] = p
    zero_prio = ["GM01A", "IN01A"]  # general lines: dominant only when nothing else applies
    ps_dom, ps_dom_sp = [], []
    for s in service_lines:
        p = 0 if s.code in zero_prio else prios[s.code]
        ps_dom.append((s.code, p))
        sp = p if p == 0 else max(1, p + rng.randint(-40, 40))
        ps_dom_sp.append((s.code, sp))
    ref.add_list("PS_dom", ps_dom)
    ref.add_list("PS_dom_sp", ps_dom_sp)

    build_apc_triggers(ref, rng, families)
    build_nac_triggers(ref, rng, families)

    # Mappings.
    used = sorted({row[4] for row in ref.trigger_rows})
    nac_used = sorted({row[4] for row in ref.trigger_rows if row[0] == "NAC"})
    out_seq = {}
    for s in service_lines:
        if s.code not in NO_NPOC:
            npoc = "NP%02d%s" % (s.family.programme, "C" if s.child else "A")
            ref.npoc.append((s.code, npoc))
    for s in service_lines:
        if s.code in NO_OUTPUT_CODE:
            continue
        # Output codes: one per family line number; adult and children's variants of a
        # line number share the code except where the children's line stands alone.
        n = int(s.code[2:4])
        key = (s.family.prefix, n if not s.child or n > 2 else -n)
        if key not in out_seq:
            out_seq[key] = "SLO%03d" % (len(out_seq) + 1)
        ref.output.append((s.code, out_seq[key]))
    for code in nac_used:
        if code in NO_NCB_OUTPUT_CODE:
            continue
        ref.output.append(("NCB" + code, "OP" + code[:4] + ("C" if code.endswith("C") else "")))
    ref.service_lines = service_lines
    ref.families = families
    ref.hier = hier
    ref.icd = icd
    ref.opcs = opcs
    ref.lat = lat
    ref.bilateral = bilateral
    ref.minimal_access = minimal_access
    ref.comorbidity_codes = comorbidity_codes
    ref.used_service_lines = used
    return ref


# --------------------------------------------------------------------------------------------
# Trigger tables. Each trigger key is a small decision: a sequence of groups, each behind a
# gate rule set, whose entries are tried in order; the first entry that holds gives the key's
# service line.


def age_rule(s):
    return [in_list("Age", "AGE_CHILD")] if s.child else []


def ordered_lines(f):
    """Children's lines first: their rule sets are the more specific."""
    return [s for s in f.service_lines if s.child] + [s for s in f.service_lines if not s.child]


def build_apc_triggers(ref, rng, families):
    g_true = ref.ruleset("G_TRUE", [TRUE_RULE])
    g_emerg = ref.ruleset("G_APC_EMERG", [in_list("ADMIMETH", "ADM_EMERG")])
    g_elect = ref.ruleset("G_APC_ELECT", [in_list("ADMIMETH", "ADM_ELECT")])
    g_day = ref.ruleset("G_APC_DAYCASE", [in_list("CLASSPAT", "CLASS_DAYCASE")])
    g_child = ref.ruleset("G_CHILD", [in_list("Age", "AGE_CHILD")])
    seq = [0]

    def key(f, tag):
        seq[0] += 10
        return "A%03d_%s_%s" % (seq[0], f.prefix, tag)

    def row(k, rs, sl, desc, gate):
        ref.trigger_rows.append(("APC", "Default", k, rs, sl.code, desc, gate, ""))

    # Neonatal and critical lines first: a global key on birth admissions.
    for f in families:
        pdx_gate = ref.ruleset("G_%s_PDX" % f.prefix,
                               [in_list("Diagnosis", "FAMDX_" + f.prefix, 1, 1)])
        anydx_gate = ref.ruleset("G_%s_ANYDX" % f.prefix,
                                 [in_list("Diagnosis", "FAMDX_" + f.prefix, 1, 20)])
        lines = ordered_lines(f)
        d = f.description
        # 1. Primary diagnosis.
        k = key(f, "PDX")
        for s in lines:
            rs = ref.ruleset("R_%s_PDX" % s.code,
                             [in_list("Diagnosis", "DX_" + s.code, 1, 1)] + age_rule(s))
            row(k, rs, s, d + " primary diagnosis", pdx_gate)
        for s in lines:
            rs = ref.ruleset("R_%s_SDX_EM" % s.code,
                             [in_list("Diagnosis", "DX_" + s.code, 2, 20)] + age_rule(s))
            row(k, rs, s, d + " emergency secondary diagnosis", g_emerg)
        # 2. Complex care: weighted comorbidity sums behind the family's primary diagnosis.
        k = key(f, "CPLX")
        for i, s in enumerate(lines[:4]):
            thr = 3 + (i % 3)
            rs = ref.ruleset("R_%s_CPLX%d" % (s.code, thr),
                             [in_list("Diagnosis", "DX_" + s.code, 1, 1),
                              rule("SumListValues", "Diagnosis", 2, 20, thr, "CC_WEIGHTED")] +
                             age_rule(s))
            row(k, rs, s, d + " with comorbidity score %d+" % thr, pdx_gate)
        s = lines[-1]
        rs = ref.ruleset("R_%s_MULTIDX" % s.code,
                         [rule("SumDistinctValues", "Diagnosis", 1, 20, 3, "CC_ANY")] +
                         age_rule(s))
        row(k, rs, s, d + " multiple chronic conditions", anydx_gate)
        # 3. Specialty: treatment function behind any family diagnosis.
        k = key(f, "TF")
        tret_gate = ref.ruleset("G_%s_TRET" % f.prefix, [in_list("TRETSPEF", "TF_" + f.prefix)])
        for s in lines:
            rs = ref.ruleset("R_%s_DXANY" % s.code,
                             [in_list("Diagnosis", "DX_" + s.code, 1, 20)] + age_rule(s))
            row(k, rs, s, d + " treated by specialty", tret_gate)
        child = [s for s in lines if s.child]
        if child:
            rs = ref.ruleset("R_%s_CHILD_ANYDX" % f.prefix,
                             [in_list("Diagnosis", "FAMDX_" + f.prefix, 1, 20),
                              in_list("Age", "AGE_CHILD")])
            row(k, rs, child[0], d + " children catch-all", tret_gate)
        adult = [s for s in lines if not s.child] or lines
        rs = ref.ruleset("R_%s_MAINSPEF" % f.prefix, [in_list("MAINSPEF", "TF_" + f.prefix)])
        row(k, rs, adult[0], d + " specialty catch-all", tret_gate)
        if f.prefix == "NB":
            k = key(f, "BIRTH")
            for s in lines:
                rs = ref.ruleset("R_%s_BIRTH" % s.code,
                                 [in_list("Age", "AGE_NEONATE"),
                                  in_list("Diagnosis", "DX_" + s.code, 1, 20)])
                row(k, rs, s, "Birth admission", ref.ruleset(
                    "G_APC_BIRTH", [in_list("ADMIMETH", "ADM_BIRTH")]))
            rs = ref.ruleset("R_NB_INFANT", [in_list("Age", "AGE_INFANT")])
            row(k, rs, lines[0], "Birth admission catch-all",
                ref.ruleset("G_APC_BIRTH", [in_list("ADMIMETH", "ADM_BIRTH")]))
        if f.prefix == "WH":
            k = key(f, "MAT")
            g_mat = ref.ruleset("G_APC_MATERNITY", [in_list("ADMIMETH", "ADM_MATERNITY"),
                                                    in_list("SEX", "SEX_F")])
            for s in lines[:4]:
                rs = ref.ruleset("R_%s_MAT" % s.code,
                                 [in_list("Diagnosis", "DX_" + s.code, 1, 20)])
                row(k, rs, s, "Maternity admission", g_mat)
            row(k, ref.ruleset("R_TRUE", [TRUE_RULE]), lines[0], "Maternity catch-all", g_mat)
        if not f.has_procedures:
            continue
        pxgate = ref.ruleset("G_%s_PROC" % f.prefix,
                             [in_list("Procedure", "FAMPX_" + f.prefix, 1, 24)])
        # 4. Dominant procedure.
        k = key(f, "DGVP")
        for s in lines:
            if not s.px:
                continue
            rs = ref.ruleset("R_%s_DGVP" % s.code,
                             [rule("DGVPInList", "DGVP", lst="DGVP_" + s.code)] + age_rule(s))
            row(k, rs, s, d + " dominant procedure", g_true)
        # 5. Procedure chains: main code with its site and approach codes.
        k = key(f, "CHAIN")
        for i, s in enumerate(lines):
            thr = 3 if i % 3 == 0 else 2
            rs = ref.ruleset("R_%s_CHAIN%d" % (s.code, thr),
                             [rule("NestedDataItemInList", "Procedure", 1, 24, thr,
                                   "CH_" + s.code)] + age_rule(s))
            row(k, rs, s, d + " procedure with site and approach", pxgate)
        for i, s in enumerate(lines):
            thr = (1, 2, 2, 3)[i % 4]
            rs = ref.ruleset("R_%s_DCHAIN%d" % (s.code, thr),
                             [rule("NestedDGVPInList", "Procedure", 1, 24, thr, "CH_" + s.code)] +
                             age_rule(s))
            row(k, rs, s, d + " dominant procedure chain", g_elect)
        # 6. Procedures in any position, by admission type.
        k = key(f, "PROC")
        for s in lines:
            rs = ref.ruleset("R_%s_PROC_TRET" % s.code,
                             [in_list("Procedure", "PX_" + s.code, 1, 4),
                              in_list("TRETSPEF", "TF_" + f.prefix)] + age_rule(s))
            row(k, rs, s, d + " procedure by the specialty", pxgate)
        for s in lines:
            rs = ref.ruleset("R_%s_PROC" % s.code,
                             [in_list("Procedure", "PX_" + s.code, 1, 24)] + age_rule(s))
            row(k, rs, s, d + " procedure", pxgate)
        for s in lines:
            rs = ref.ruleset("R_%s_PROC_DAY" % s.code,
                             [rule("AllDataItemInList", "Procedure", 1, 24, "", "PX_" + s.code),
                              in_list("TRETSPEF", "TF_" + f.prefix)] + age_rule(s))
            row(k, rs, s, d + " day case procedure", g_day)
        s = lines[-1]
        rs = ref.ruleset("R_%s_MULTIPROC" % f.prefix,
                         [rule("SumDistinctValues", "Procedure", 1, 24, 2, "FAMPX_" + f.prefix)])
        row(k, rs, s, d + " multiple procedures", g_true)
        rs = ref.ruleset("R_%s_PROCPOINTS" % f.prefix,
                         [rule("SumListValues", "Procedure", 1, 24, 4, "PXW_" + f.prefix)])
        row(k, rs, lines[0], d + " procedure points", g_true)
        # 7. Gate trigger: the host marks the triggering procedure; test what follows it.
        if f.weight >= 4:
            k = key(f, "GTRIG")
            for s in lines[:3]:
                rs = ref.ruleset("R_%s_BILAT" % s.code,
                                 [in_list("Procedure", "PX_" + s.code, 1, 1),
                                  rule("RelDataItemInList", "Procedure", lst="LAT_BILAT")])
                row(k, rs, s, d + " bilateral procedure", pxgate)
                rs = ref.ruleset("R_%s_MINACC" % s.code,
                                 [rule("DGVPInList", "DGVP", lst="DGVP_" + s.code),
                                  rule("NextDataItemInList", "Procedure", lst="APPR_MIN")])
                row(k, rs, s, d + " minimal access procedure", pxgate)
            rs = ref.ruleset("R_%s_ANYAPPR" % f.prefix,
                             [rule("RelDataItemInList", "Procedure", lst="APPR_MIN")])
            row(k, rs, lines[0], d + " marked procedure by minimal access", g_true)
        # 8. Older patients' procedures (adult lines only).
        if f.weight >= 7:
            k = key(f, "OLDER")
            for s in [x for x in lines if not x.child][:3]:
                rs = ref.ruleset("R_%s_OLDER" % s.code,
                                 [in_list("Age", "AGE_OLDER"),
                                  in_list("Procedure", "PX_" + s.code, 1, 24),
                                  rule("SumListValues", "Diagnosis", 2, 20, 2, "CC_WEIGHTED")])
                row(k, rs, s, d + " older patient with comorbidity", pxgate)
        # 9. Children's surgery behind an age gate.
        if child:
            k = key(f, "PAED")
            for s in child:
                rs = ref.ruleset("R_%s_PAED_PROC" % s.code,
                                 [in_list("Procedure", "FAMPX_" + f.prefix, 1, 24)])
                row(k, rs, s, d + " children's procedure", g_child)


def build_nac_triggers(ref, rng, families):
    g_seen = ref.ruleset("G_NAC_SEEN", [in_list("ATTENDED", "ATT_SEEN")])
    g_seen_gp = ref.ruleset("G_NAC_SEEN_GP", [in_list("ATTENDED", "ATT_SEEN"),
                                              in_list("REFSOURC", "REF_GP")])

    def row(k, rs, sl, desc, gate):
        ref.trigger_rows.append(("NAC", "Default", k, rs, sl.code, desc, gate, ""))

    nac_families = [f for f in families if f.prefix not in NAC_FAMILIES_EXCLUDED]
    for f in nac_families:
        d = f.description + " outpatients"
        lines = ordered_lines(f)
        adult = [s for s in lines if not s.child] or lines
        # Keys are ordered procedure first, then diagnosis, then specialty: the first
        # service line of an outpatient attendance is its dominant one.
        if f.has_procedures:
            k = "N1P_%s" % f.prefix
            for s in lines:
                if not s.px:
                    continue
                rs = ref.ruleset("N_%s_DGVP" % s.code,
                                 [rule("DGVPInList", "DGVP", lst="DGVP_" + s.code)] +
                                 age_rule(s))
                row(k, rs, s, d + " procedure", g_seen)
            for s in lines:
                if not s.px:
                    continue
                rs = ref.ruleset("N_%s_CHAIN" % s.code,
                                 [rule("NestedDataItemInList", "Procedure", 1, 24, 2,
                                       "CH_" + s.code)] + age_rule(s))
                row(k, rs, s, d + " procedure with site", g_seen_gp)
            for s in lines:
                if not s.px:
                    continue
                rs = ref.ruleset("N_%s_PROC" % s.code,
                                 [in_list("Procedure", "PX_" + s.code, 1, 24)] + age_rule(s))
                row(k, rs, s, d + " any listed procedure", g_seen)
        k = "N2D_%s" % f.prefix
        tret_gate = ref.ruleset("G_NAC_%s_TRET" % f.prefix,
                                [in_list("ATTENDED", "ATT_SEEN"),
                                 in_list("TRETSPEF", "TF_" + f.prefix)])
        for s in lines:
            rs = ref.ruleset("N_%s_DX" % s.code,
                             [in_list("Diagnosis", "DX_" + s.code, 1, 20)] + age_rule(s))
            row(k, rs, s, d + " diagnosis", tret_gate)
        for s in lines:
            rs = ref.ruleset("N_%s_PDX_MAIN" % s.code,
                             [in_list("Diagnosis", "DX_" + s.code, 1, 1),
                              in_list("MAINSPEF", "TF_" + f.prefix)] + age_rule(s))
            row(k, rs, s, d + " primary diagnosis by main specialty", g_seen)
        k = "N3S_%s" % f.prefix
        for s in [x for x in lines if x.child][:1]:
            rs = ref.ruleset("N_%s_CHILD" % f.prefix,
                             [in_list("Age", "AGE_CHILD")])
            row(k, rs, s, d + " children's clinic", tret_gate)
        rs = ref.ruleset("N_%s_GPREF" % f.prefix,
                         [in_list("TRETSPEF", "TF_" + f.prefix),
                          in_list("MAINSPEF", "TF_" + f.prefix)])
        row(k, rs, adult[0], d + " GP referral clinic", g_seen_gp)
        rs = ref.ruleset("N_%s_TRET" % f.prefix, [in_list("TRETSPEF", "TF_" + f.prefix)])
        row(k, rs, adult[-1], d + " clinic", g_seen)


# --------------------------------------------------------------------------------------------
# Writing the reference files.


def check_field(text):
    if any(ch in text for ch in ",\"\n\r"):
        raise ValueError("field needs quoting: %r" % text)
    return text


def write_rows(path, rows, header=None):
    with open(path, "w", encoding="ascii", newline="\n") as fh:
        if header is not None:
            fh.write(",".join(header) + "\n")
        for r in rows:
            fh.write(",".join(check_field(str(x)) for x in r) + "\n")


def write_reference(ref, outdir):
    write_rows(os.path.join(outdir, "ValidationLists.csv"),
               [(name, code) for name in VALIDATION_LIST_ORDER for code in ref.validation[name]])
    write_rows(os.path.join(outdir, "Lists.csv"),
               [(name, code, value) for name, entries in ref.lists.items()
                for code, value in entries.items()])
    write_rows(os.path.join(outdir, "RuleDefs.csv"),
               [(name,) + r for name, rules in ref.rulesets.items() for r in rules])
    write_rows(os.path.join(outdir, "TriggerAndRulesToHrg.csv"), ref.trigger_rows,
               header=("Mode", "TriggerType", "TriggerKey", "RuleSet", "ServiceLine",
                       "Description", "GateRuleSet", "Notes"))
    write_rows(os.path.join(outdir, "ServiceLineToNPoC.csv"), ref.npoc)
    write_rows(os.path.join(outdir, "ServiceLineToOutputCode.csv"), ref.output)
    with open(os.path.join(outdir, "sample.key"), "w", encoding="ascii", newline="") as fh:
        fh.write(SAMPLE_KEY)


# --------------------------------------------------------------------------------------------
# Workloads.

PROVIDERS = ["RK1", "RK4", "RM2", "RP7", "RT3", "RV8", "RW5", "RY6"]
NA_STYLE_PROVIDERS = {"RM2", "RV8"}  # their extracts write NA for absent values
DIAG_COLS = 20
OPER_COLS = 24


class Workload:
    def __init__(self, ref, rng):
        self.ref = ref
        self.rng = rng
        self.families = ref.families
        self.fam_weights = [(f, f.weight) for f in ref.families]
        self.nac_weights = [(f, f.weight + (3 if f.prefix in ("EY", "MS", "WH", "DG") else 0))
                            for f in ref.families if f.prefix not in NAC_FAMILIES_EXCLUDED]
        self.icd_all = ref.validation["ICD"]
        self.r_codes = [c for c in self.icd_all if c[0] == "R"]
        self.z_factor_codes = [c for c in self.icd_all if c[0] == "Z"]
        self.main_procs = [c for c in ref.validation["OPCS"] if c[0] not in "YZ"]
        self.general = self.general_activity()
        self.spell_no = 100000
        self.attend_no = 500000

    def general_activity(self):
        """Routine activity that no specialised service line claims: factor, injury-cause and
        external-cause codes, treated by specialties no family names."""
        claimed = {c for f in self.families for c in f.dx}
        fam = type("GeneralActivity", (), {})()
        fam.prefix = "--"
        fam.weight = 0
        fam.dx = [c for c in self.icd_all if c not in claimed]
        fam.px = [c for c in self.main_procs if c[0] in "UX"]
        named = {c for f in self.families for c in f.specialties}
        fam.specialties = [c for c in SPECIALTIES if c not in named]
        s = ServiceLine(fam, "", False)
        s.dx = fam.dx
        return s

    # --- code drawing

    def primary_dx(self, s):
        r = self.rng.random()
        if r < 0.62:
            return self.rng.choice(s.dx)
        if r < 0.85:
            return self.rng.choice(s.family.dx)
        if r < 0.93:
            return self.rng.choice(self.r_codes)
        return self.rng.choice(self.icd_all)

    def secondary_dx(self, s, n):
        out = []
        for _ in range(n):
            r = self.rng.random()
            if r < 0.4:
                out.append(self.rng.choice(self.ref.comorbidity_codes))
            elif r < 0.6:
                out.append(self.rng.choice(s.family.dx))
            elif r < 0.75:
                out.append(self.rng.choice(self.z_factor_codes))
            else:
                out.append(self.rng.choice(self.icd_all))
        return out

    def procedures(self, s, emergency, gate_trigger):
        """Main code, then the supplementary codes that qualify it, then lesser codes."""
        rng = self.rng
        if not s.px:
            if rng.chance(0.15):
                return [rng.choice(self.main_procs)], None
            return [], None
        main = rng.choice(s.px) if rng.chance(0.75) else rng.choice(s.family.px)
        procs = [main]
        trigger = None
        if gate_trigger:
            trigger = 0  # the host marks the main code as the triggering procedure
            qualifiers = []
            if rng.chance(0.5):
                qualifiers.append(rng.choice(self.ref.bilateral))
            if rng.chance(0.6):
                qualifiers.append(rng.choice(self.ref.minimal_access))
            rng.shuffle(qualifiers)
            procs.extend(qualifiers)
        else:
            if rng.chance(0.45) and s.sites:
                procs.append(rng.choice(s.sites))
            if rng.chance(0.3) and s.approaches:
                procs.append(rng.choice(s.approaches))
            if rng.chance(0.15):
                procs.append(rng.choice(self.ref.lat))
        top = self.ref.hier.get(main, 0)
        for _ in range(rng.weighted([(0, 5), (1, 3), (2, 2), (4, 1)])):
            cand = rng.choice(s.family.px if rng.chance(0.5) else self.main_procs)
            if self.ref.hier.get(cand, 0) < top:  # keep the main code dominant
                procs.append(cand)
        if emergency and rng.chance(0.3):
            procs.append(rng.choice([c for c in self.main_procs if c[0] == "U"]))
        return procs[:OPER_COLS], trigger

    def age(self, s, family):
        rng = self.rng
        if family.prefix == "NB":
            return rng.choice(INFANT_AGES[:4]) if rng.chance(0.8) else rng.choice(INFANT_AGES)
        if s.child:
            if rng.chance(0.12):
                return rng.choice(INFANT_AGES)
            return str(rng.randint(0, 17))
        if family.prefix == "WH":
            return str(rng.randint(16, 48) if rng.chance(0.7) else rng.randint(16, 90))
        if rng.chance(0.003):
            return str(rng.randint(100, 120))
        return str(int(18 + 80 * (rng.random() + rng.random()) / 2))

    def sex(self, family):
        rng = self.rng
        if family.prefix == "WH":
            return "2"
        if family.prefix == "GU":
            return "1"
        return rng.weighted([("1", 48), ("2", 51), ("9", 0.6), ("0", 0.4)])

    def specialty(self, family):
        if self.rng.chance(0.85):
            return self.rng.choice(family.specialties)
        return self.rng.choice(SPECIALTIES)

    # --- dirt: invalid and blank values as real extracts carry them

    def dirty_code(self, code, kind):
        rng = self.rng
        if kind == "ICD":
            forms = [code[:3] + "." + code[3], code.lower(), code + "-", code[:3] if
                     code[3] == "X" else code + "1", code + "-D", code[:3] + "." + code[3:] + "A"]
        else:
            forms = [code[:3] + "." + code[3], code.lower(), code[:3], code + "0"]
        return rng.choice(forms)

    def maybe_invalid(self, value, bad_values, p_invalid, p_blank):
        r = self.rng.random()
        if r < p_blank:
            return None
        if r < p_blank + p_invalid:
            return self.rng.choice(bad_values)
        return value

    # --- episodes and spells

    def apc_episode(self, s, emergency, order, provider, gate_trigger):
        rng = self.rng
        f = s.family
        ep = {"Id": "%02d" % order, "PROCODET": provider}
        ep["Age"] = self.age(s, f)
        ep["SEX"] = self.sex(f)
        if f.prefix == "WH" and rng.chance(0.4):
            ep["CLASSPAT"] = "5" if rng.chance(0.1) else "1"
            ep["ADMIMETH"] = rng.choice(["31", "32"])
        elif f.prefix == "NB" and order == 1 and rng.chance(0.6):
            ep["CLASSPAT"] = "1"
            ep["ADMIMETH"] = rng.choice(["82", "82", "83", "2C"])
        elif order > 1:
            ep["CLASSPAT"] = "1"
            ep["ADMIMETH"] = "2B" if rng.chance(0.2) else rng.choice(["21", "11", "81"])
        elif emergency:
            ep["CLASSPAT"] = "1"
            ep["ADMIMETH"] = rng.weighted([("21", 60), ("22", 15), ("2A", 5), ("23", 2),
                                            ("24", 5), ("25", 2), ("2D", 6), ("28", 2),
                                            ("99", 1)])
        else:
            ep["CLASSPAT"] = rng.weighted([("2", 55), ("1", 38), ("3", 5), ("4", 1), ("8", 1)])
            ep["ADMIMETH"] = rng.weighted([("11", 60), ("12", 25), ("13", 15)])
        ep["MAINSPEF"] = self.specialty(f)
        ep["TRETSPEF"] = ep["MAINSPEF"] if rng.chance(0.7) else self.specialty(f)
        n_sec = rng.weighted([(0, 20), (1, 18), (2, 16), (3, 12), (4, 9), (5, 7), (6, 5),
                              (8, 5), (10, 4), (13, 2), (19, 1)])
        diags = [self.primary_dx(s)] + self.secondary_dx(s, n_sec)
        procs, trigger = self.procedures(s, emergency, gate_trigger)
        if emergency and f.prefix not in ("EY", "DE") and rng.chance(0.35):
            procs, trigger = [], None  # many emergency episodes have no procedure
        # Invalid and blank items.
        ep["Age"] = self.maybe_invalid(ep["Age"], ["121", "130", "7008", "-1", "45.5", "999"],
                                       0.003, 0.004)
        ep["SEX"] = self.maybe_invalid(ep["SEX"], ["M", "F", "3", "U"], 0.002, 0.003)
        ep["CLASSPAT"] = self.maybe_invalid(ep["CLASSPAT"], ["0", "6", "7"], 0.002, 0.002)
        ep["ADMIMETH"] = self.maybe_invalid(ep["ADMIMETH"], ["1", "00", "2E", "10"], 0.002, 0.002)
        ep["MAINSPEF"] = self.maybe_invalid(ep["MAINSPEF"], ["999", "1000", "99", "30"],
                                            0.003, 0.002)
        ep["TRETSPEF"] = self.maybe_invalid(ep["TRETSPEF"], ["999", "1000", "33", "3OO"],
                                            0.002, 0.003)
        if rng.chance(0.002):
            ep["PROCODET"] = None
        if rng.chance(0.02):
            i = rng.randint(0, len(diags) - 1)
            diags[i] = self.dirty_code(diags[i], "ICD")
        if procs and rng.chance(0.012):
            i = rng.randint(0, len(procs) - 1)
            procs[i] = self.dirty_code(procs[i], "OPCS")
        if len(diags) > 2 and rng.chance(0.015):
            diags[rng.randint(1, len(diags) - 2)] = ""  # inner gap: positions still count
        if rng.chance(0.005):
            diags[0] = ""  # no primary diagnosis
        while diags and diags[-1] == "":
            diags.pop()  # a list ends at its last code, as an extract's columns do
        ep["Diagnosis"] = diags[:DIAG_COLS]
        ep["Procedure"] = procs
        if trigger is not None and procs:
            ep["GateTriggerField"] = "Procedure"
            ep["GateTriggerPos"] = str(trigger)
        return ep

    def apc_spell(self):
        rng = self.rng
        self.spell_no += rng.randint(1, 9)
        provider = rng.choice(PROVIDERS)
        f = rng.weighted(self.fam_weights)
        s = rng.choice(f.service_lines)
        if rng.chance(0.14):
            s = self.general
            f = s.family
        emergency = rng.chance(0.42 if f.prefix not in ("GM", "IN", "RE") else 0.85)
        n = rng.weighted([(1, 720), (2, 170), (3, 60), (4, 25), (5, 10), (6, 6), (8, 4),
                          (12, 2), (20, 1), (33, 0.4)])
        if rng.chance(0.0008):
            n = 87
        gate_trigger = bool(s.px) and f.weight >= 4 and rng.chance(0.06)
        if gate_trigger:
            s = rng.choice(ordered_lines(f)[:3])  # the lines with gate-trigger entries
        episodes = []
        for order in range(1, n + 1):
            if order > 1 and rng.chance(0.45):
                f2 = rng.weighted(self.fam_weights)
                s = rng.choice(f2.service_lines) if rng.chance(0.85) else self.general
                gate_trigger = False
            episodes.append(self.apc_episode(s, emergency, order, provider, gate_trigger))
        spell = {"Id": str(self.spell_no), "Episodes": episodes}
        json_only = any("GateTriggerField" in e for e in episodes)
        if rng.chance(0.003):
            spell["Id"] = ""
            json_only = True
        elif s.px and rng.chance(0.01):
            e = episodes[0]
            e["ProcedureOld"] = [rng.choice(s.px)]
            json_only = True
        return spell, provider, json_only

    def nac_spell(self):
        rng = self.rng
        self.attend_no += rng.randint(1, 5)
        provider = rng.choice(PROVIDERS)
        f = rng.weighted(self.nac_weights)
        s = rng.choice(f.service_lines)
        ep = {"Id": "1", "PROCODET": provider}
        ep["Age"] = self.age(s, f)
        ep["SEX"] = self.sex(f)
        ep["ATTENDED"] = rng.weighted([("5", 82), ("6", 4), ("7", 1), ("2", 4), ("3", 6),
                                       ("4", 3)])
        ep["REFSOURC"] = rng.weighted([("03", 55), ("05", 18), ("11", 8), ("10", 4), ("01", 3),
                                       ("04", 3), ("12", 2), ("06", 2), ("14", 1), ("15", 1),
                                       ("17", 1), ("92", 1), ("97", 1)])
        ep["MAINSPEF"] = self.specialty(f)
        ep["TRETSPEF"] = ep["MAINSPEF"] if rng.chance(0.75) else self.specialty(f)
        diags = []
        if rng.chance(0.3):
            diags = [self.primary_dx(s)] + self.secondary_dx(s, rng.weighted([(0, 6), (1, 3),
                                                                               (2, 1)]))
        procs = []
        if s.px and rng.chance(0.4):
            procs = [rng.choice(s.px)]
            if rng.chance(0.3) and s.sites:
                procs.append(rng.choice(s.sites))
        elif rng.chance(0.08):
            procs = [rng.choice(self.main_procs)]
        ep["Age"] = self.maybe_invalid(ep["Age"], ["121", "7008", "-1"], 0.002, 0.004)
        ep["SEX"] = self.maybe_invalid(ep["SEX"], ["M", "F"], 0.002, 0.003)
        ep["ATTENDED"] = self.maybe_invalid(ep["ATTENDED"], ["1", "8", "9"], 0.003, 0.003)
        ep["REFSOURC"] = self.maybe_invalid(ep["REFSOURC"], ["3", "5", "99", "08"], 0.008, 0.01)
        ep["MAINSPEF"] = self.maybe_invalid(ep["MAINSPEF"], ["999", "1000"], 0.002, 0.002)
        ep["TRETSPEF"] = self.maybe_invalid(ep["TRETSPEF"], ["999", "1000"], 0.002, 0.004)
        if diags and rng.chance(0.02):
            diags[0] = self.dirty_code(diags[0], "ICD")
        if procs and rng.chance(0.02):
            procs[0] = self.dirty_code(procs[0], "OPCS")
        ep["Diagnosis"] = diags
        ep["Procedure"] = procs
        return {"Id": "OP%07d" % self.attend_no, "Episodes": [ep]}


APC_JSON_ORDER = ["Id", "PROCODET", "Age", "SEX", "CLASSPAT", "ADMIMETH", "MAINSPEF",
                  "TRETSPEF", "Diagnosis", "Procedure", "ProcedureOld", "GateTriggerField",
                  "GateTriggerPos"]
NAC_JSON_ORDER = ["Id", "PROCODET", "Age", "SEX", "ATTENDED", "REFSOURC", "MAINSPEF",
                  "TRETSPEF", "Diagnosis", "Procedure"]


def json_episode(ep, order, rng):
    out = {}
    for name in order:
        if name not in ep:
            continue
        v = ep[name]
        if v is None:
            if rng.chance(0.5):
                out[name] = ""  # blank; otherwise the item is left out altogether
            continue
        if isinstance(v, list) and not v and rng.chance(0.5):
            continue  # an episode without codes may omit the list
        out[name] = v
    return out


EXTRACT_COLUMNS = (["PROCODET", "PROVSPNO", "EPIORDER", "STARTAGE", "SEX", "CLASSPAT",
                    "ADMIMETH", "MAINSPEF", "TRETSPEF"] +
                   ["DIAG_%02d" % i for i in range(1, DIAG_COLS + 1)] +
                   ["OPER_%02d" % i for i in range(1, OPER_COLS + 1)])


def extract_row(spell_id, ep, provider):
    na = "NA" if provider in NA_STYLE_PROVIDERS else ""

    def v(x):
        return na if x is None or x == "" else x
    diags = list(ep["Diagnosis"]) + [None] * (DIAG_COLS - len(ep["Diagnosis"]))
    procs = list(ep["Procedure"]) + [None] * (OPER_COLS - len(ep["Procedure"]))
    row = [v(ep["PROCODET"]), spell_id, ep["Id"], v(ep["Age"]), v(ep["SEX"]),
           v(ep["CLASSPAT"]), v(ep["ADMIMETH"]), v(ep["MAINSPEF"]), v(ep["TRETSPEF"])]
    return row + [v(x) for x in diags] + [v(x) for x in procs]


def write_workloads(ref, outdir, seed, n_requests):
    rng = Rng(seed + 1)
    wl = Workload(ref, rng)
    lines, rows = [], []
    for _ in range(n_requests):
        if rng.chance(0.62):
            spell, provider, json_only = wl.apc_spell()
            req = {"Group": "APC",
                   "Spell": {"Id": spell["Id"],
                             "Episodes": [json_episode(e, APC_JSON_ORDER, rng)
                                          for e in spell["Episodes"]]}}
            if not json_only:
                for e in spell["Episodes"]:
                    rows.append(extract_row(spell["Id"], e, provider))
        else:
            spell = wl.nac_spell()
            req = {"Group": "NAC",
                   "Spell": {"Id": spell["Id"],
                             "Episodes": [json_episode(e, NAC_JSON_ORDER, rng)
                                          for e in spell["Episodes"]]}}
        lines.append(json.dumps(req, separators=(",", ":")))
    with open(os.path.join(outdir, "spells.jsonl"), "w", encoding="ascii", newline="\n") as fh:
        for line in lines:
            fh.write(line + "\n")
    write_rows(os.path.join(outdir, "episodes.csv"), rows, header=EXTRACT_COLUMNS)


# --------------------------------------------------------------------------------------------


def main(argv=None):
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(
        description="Generate the sample reference set (six plain CSV files and the sample "
                    "key) and the sample workloads (spells.jsonl, episodes.csv). The output "
                    "depends only on the seed.")
    ap.add_argument("-o", "--out", default=os.path.join(here, "sample"),
                    help="output folder (default: the sample folder beside this script)")
    ap.add_argument("--seed", type=int, default=DEFAULT_SEED,
                    help="random seed (default: %(default)s)")
    ap.add_argument("--requests", type=int, default=3500,
                    help="number of requests in spells.jsonl (default: %(default)s)")
    ap.add_argument("--no-workloads", action="store_true",
                    help="write only the reference files and the key")
    args = ap.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    ref = build_reference(Rng(args.seed))
    write_reference(ref, args.out)
    if not args.no_workloads:
        write_workloads(ref, args.out, args.seed, args.requests)
    print("wrote the sample into %s" % args.out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
