#!/usr/bin/env python3
"""Writes the RDML fixtures of this folder from ABI 7500 result tables of the kit.

Each table becomes the same run in the shapes instrument software writes RDML:
  *_cfx_per_dye.rdml  RDML 1.1 zipped as CFX Manager does: the zip starts with PK\\x07\\x08, the
                      member is named after the file, one run per dye linked by react id, a
                      missing Cq is a left-out <cq>;
  *_single_run.rdml   RDML 1.1 zipped as rdml_data.xml, one run, both dyes' data in each react,
                      a missing Cq is -1;
  *_v10.xml           RDML 1.0 as plain XML: ids are well labels, the dye is the text of
                      <dyeId>, <excl>FALSE</excl> on every data, a missing Cq is a data excluded
                      with <excl>TRUE</excl> (and a Cq the exclusion overrides).
Curves are synthetic: a logistic rise that crosses a fixed threshold at the row's Cq, with a
little seeded noise, baseline-subtracted as CFX writes them; rows without a Cq stay flat.

Run from anywhere: python3 tests/data/rdml/make_fixtures.py (the kit_* files here from
kit_run.txt), or with SOURCE.txt FOLDER STEM for any other table.
"""
import io
import math
import os
import random
import sys
import zipfile
from xml.sax.saxutils import quoteattr, escape

HERE = os.path.dirname(os.path.abspath(__file__))
CYCLES = 40
NO_CQ = {"", "UNDETERMINED", "NAN", "N/A"}
FIXED_TIME = (2024, 5, 14, 16, 42, 18)


def read_abi(path):
    """The data rows of an ABI 7500 results table: (well, sample, target, reporter, cq text)."""
    rows = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    start = next(i for i, l in enumerate(lines) if l.startswith("Well\t"))
    header = lines[start].split("\t")
    col = {name: header.index(name) for name in ("Well", "Sample Name", "Target Name", "Reporter")}
    cq_col = header.index("C\u0442")
    for line in lines[start + 1:]:
        cells = line.split("\t")
        if len(cells) != len(header):
            continue
        rows.append((cells[col["Well"]], cells[col["Sample Name"]], cells[col["Target Name"]],
                     cells[col["Reporter"]], cells[cq_col]))
    return rows


def has_cq(text):
    return text.strip().upper() not in NO_CQ


def curve(cq_text, seed):
    rnd = random.Random(seed)
    points = []
    for c in range(1, CYCLES + 1):
        noise = rnd.uniform(-8.0, 8.0)
        if has_cq(cq_text):
            cq = float(cq_text.replace(",", "."))
            # 2000 at the plateau; 100 (the threshold) at the Cq.
            mid = cq + 1.6 * math.log(2000.0 / 100.0 - 1.0)
            value = 2000.0 / (1.0 + math.exp(-(c - mid) / 1.6)) + noise
        else:
            value = noise
        points.append((c, value))
    return points


def well_number(well):
    return (ord(well[0].upper()) - ord("A")) * 12 + int(well[1:])


def adp_xml(points):
    return "".join("<adp><cyc>%d</cyc><fluor>%.3f</fluor></adp>" % p for p in points)


def in_order(values):
    """Each value once, in the order of its first appearance."""
    return list(dict.fromkeys(values))


def head(version, rows, dye_as_text):
    samples = in_order(r[1] for r in rows)
    targets = in_order((r[2], r[3]) for r in rows)
    dyes = in_order(r[3] for r in rows)
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n',
           '<rdml xmlns="http://www.rdml.org" xmlns:rdml="http://www.rdml.org" version="%s">' % version,
           "<dateMade>2024-05-14T16:42:18</dateMade>"]
    if not dye_as_text:
        out += ["<dye id=%s/>" % quoteattr(d) for d in dyes]
    out += ["<sample id=%s><type>%s</type></sample>" % (quoteattr(s), "ntc" if s.upper() == "NTC" else "unkn")
            for s in samples]
    for target, reporter in targets:
        dye = "<dyeId>%s</dyeId>" % escape(reporter) if dye_as_text else "<dyeId id=%s/>" % quoteattr(reporter)
        out.append("<target id=%s><type>toi</type>%s</target>" % (quoteattr(target), dye))
    return out


FORMAT_11 = "<pcrFormat><rows>8</rows><columns>12</columns><rowLabel>ABC</rowLabel><columnLabel>123</columnLabel></pcrFormat>"


def cfx_per_dye(rows):
    out = head("1.1", rows, False)
    out.append('<experiment id="All Wells">')
    for dye in sorted({r[3] for r in rows}):
        out.append('<run id="Amp Step 3_%s"><backgroundDeterminationMethod>Baseline Subtracted Curve Fit'
                   "</backgroundDeterminationMethod>%s" % (dye, FORMAT_11))
        for i, (well, sample, target, reporter, cq) in enumerate(rows):
            if reporter != dye:
                continue
            cq_xml = "<cq>%s</cq>" % cq.replace(",", ".") if has_cq(cq) else ""
            out.append('<react id="%d"><sample id=%s/><data><tar id=%s/>%s%s</data></react>'
                       % (well_number(well), quoteattr(sample), quoteattr(target), cq_xml, adp_xml(curve(cq, i))))
        out.append("</run>")
    out.append("</experiment></rdml>")
    return "".join(out)


def single_run(rows):
    out = head("1.1", rows, False)
    out.append('<experiment id="EGFR"><run id="Run 1">%s' % FORMAT_11)
    for well in in_order(r[0] for r in rows):
        sample = next(r[1] for r in rows if r[0] == well)
        out.append('\n  <react id="%d">\n    <sample id=%s/>' % (well_number(well), quoteattr(sample)))
        for i, (w, _, target, _, cq) in enumerate(rows):
            if w != well:
                continue
            cq_text = cq.replace(",", ".") if has_cq(cq) else "-1"
            out.append("\n    <data><tar id=%s/><cq>%s</cq>%s</data>" % (quoteattr(target), cq_text,
                                                                     adp_xml(curve(cq, i))))
        out.append("\n  </react>")
    out.append("\n</run></experiment></rdml>\n")
    return "".join(out)


def plain_v10(rows):
    out = head("1.0", rows, True)
    out.append("\n<experiment id='EGFR'><run id='RUN001'><pcrFormat>96-well plate; A1-H12</pcrFormat>\n")
    for well in in_order(r[0] for r in rows):
        sample = next(r[1] for r in rows if r[0] == well)
        out.append("<react id='%s'>\r\n<sample id=%s/>\n" % (well, quoteattr(sample)))
        for i, (w, _, target, _, cq) in enumerate(rows):
            if w != well:
                continue
            if has_cq(cq):
                body = "<cq>%s</cq><excl>FALSE</excl>" % cq.replace(",", ".")
            else:
                body = "<cq>38.5</cq><excl>TRUE</excl>"
            out.append("<data><tar id=%s/>%s%s</data>\n" % (quoteattr(target), body, adp_xml(curve(cq, i))))
        out.append("</react>\n")
    out.append("</run></experiment></rdml>\n")
    return "".join(out)


def zipped(member, text, lead=b""):
    buf = io.BytesIO()
    buf.write(lead)
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(member, FIXED_TIME)
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, text.encode("utf-8"))
    return buf.getvalue()


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def write_forms(source, folder, stem):
    rows = read_abi(source)
    write(folder, stem + "_cfx_per_dye.rdml", zipped(stem + "_cfx_per_dye.xml", cfx_per_dye(rows), b"PK\x07\x08"))
    write(folder, stem + "_single_run.rdml", zipped("rdml_data.xml", single_run(rows)))
    write(folder, stem + "_v10.xml", plain_v10(rows).encode("utf-8"))


def main():
    if len(sys.argv) == 4:  # any other table: SOURCE.txt FOLDER STEM
        write_forms(sys.argv[1], sys.argv[2], sys.argv[3])
    else:
        write_forms(os.path.join(HERE, "kit_run.txt"), HERE, "kit")


if __name__ == "__main__":
    main()
