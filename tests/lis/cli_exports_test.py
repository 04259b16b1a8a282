#!/usr/bin/env python3
"""The command line's LIS exports, end to end: the real program writes the FHIR bundle and the
CSV for the example run; the bundle is checked against the official FHIR R4 schema, and both are
compared with the results the same program prints as JSON (the protocol's rows).

    cli_exports_test.py CLI EXAMPLE SCHEMA FAILING_EXPORT

Ends with the line "N passed, M failed".
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

import jsonschema

VARIANT = "http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/variant"
REPORT = "http://hl7.org/fhir/uv/genomics-reporting/StructureDefinition/genomic-report"
ANSWER = {"M": "LA9633-4", "P": "LA9634-2", "\u041d/\u041e": "LA11884-6"}
NOT_TESTED = "\u2014"

checks = {"passed": 0, "failed": 0}


def check(condition, what):
    if condition:
        checks["passed"] += 1
    else:
        checks["failed"] += 1
        print(f"FAILED: {what}")


def run(cli, *args):
    env = dict(os.environ, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen")
    return subprocess.run([cli, *args], capture_output=True, env=env, timeout=300)


def codes(concepts):
    return [f"{c['system']}#{c['code']}" for cc in concepts for c in cc.get("coding", [])]


def main(cli, example, schema_path, failing):
    with open(schema_path, encoding="utf-8") as f:
        validator = jsonschema.Draft6Validator(json.load(f))
    with tempfile.TemporaryDirectory() as tmp:
        fhir = os.path.join(tmp, "run.json")
        table = os.path.join(tmp, "run.csv")
        r = run(cli, "analyze", "--json", example, "--fhir", fhir, "--csv", table,
                "--operator", " Иванова А.А. ", "--date", "2024-5-14")
        check(r.returncode == 0, f"exit code 0, got {r.returncode}: {r.stderr.decode()}")
        results = json.loads(r.stdout.decode().splitlines()[0])["results"]
        names = results["target_names"]
        pairs = [(s["name"], names[i], m) for s in results["samples"] for i, m in enumerate(s["marks"])
                 if m != NOT_TESTED]

        with open(fhir, encoding="utf-8") as f:
            bundle = json.load(f)
        errors = list(validator.iter_errors(bundle))
        check(not errors, f"the bundle is valid FHIR R4: {errors[:1]}")
        resources = {e["fullUrl"]: e["resource"] for e in bundle["entry"]}
        specimens = {u: r["identifier"][0]["value"] for u, r in resources.items()
                     if r["resourceType"] == "Specimen"}
        found = []
        for url, res in resources.items():
            if res["resourceType"] == "DiagnosticReport":
                check(res["meta"]["profile"] == [REPORT], "report profile")
                check(codes([res["code"]]) == ["http://loinc.org#51969-4"], "report code")
                check(res["effectiveDateTime"] == "2024-05-14", "test date")
            if res["resourceType"] != "Observation":
                continue
            check(res["meta"]["profile"] == [VARIANT], "variant profile")
            check(codes([res["code"]]) == ["http://loinc.org#69548-6"], "variant code")
            check(codes(res["category"]) == [
                "http://terminology.hl7.org/CodeSystem/observation-category#laboratory",
                "http://terminology.hl7.org/CodeSystem/v2-0074#GE"], "both categories")
            target = next(c["valueCodeableConcept"]["text"] for c in res["component"]
                          if codes([c["code"]]) == ["http://loinc.org#81252-9"])
            answer = codes([res["valueCodeableConcept"]])
            sample = specimens[res["specimen"]["reference"]]
            found.append((sample, target, answer))
        expected = [(s, t, ["http://loinc.org#" + ANSWER[m]]) for s, t, m in pairs]
        check(sorted(found) == sorted(expected), "one Observation per analysed pair, with its answer")

        with open(table, "rb") as f:
            raw = f.read()
        check(raw.startswith(b"\xef\xbb\xbf"), "CSV starts with a byte-order mark")
        rows = list(csv.reader(io.StringIO(raw[3:].decode("utf-8"), newline=""), delimiter=";"))
        check([tuple(r[:3]) for r in rows[1:]] == pairs, "CSV rows are the protocol's rows in its order")
        check(all(r[4] == "2024-05-14" and r[5] == "Иванова А.А." for r in rows[1:]), "date and operator")
        check(rows[0][9:] == ["Причина", "Замечания к данным файла", "Серия набора", "Голова цепочки истории"],
              "the reason, the notices, the kit lot and the chain's head last")
        check(all(r[12] == "История анализов не ведётся" for r in rows[1:]), "no history, and the CSV says so")
        check(all((r[9] != "") == (r[2] == "\u041d/\u041e") and r[10] == "" for r in rows[1:]),
              "a reason for each Н/О only, no notices for the example")

        # A kit lot given with --lot: the kit as a Device with its lotNumber, which every report
        # names, still valid FHIR R4; the CSV's last column.
        lot = "Л-2405 "
        r = run(cli, "analyze", example, "--fhir", fhir, "--csv", table, "--lot", lot,
                "--operator", "Иванова А.А.", "--date", "2024-05-14")
        check(r.returncode == 0, f"with a lot: exit code 0, got {r.returncode}: {r.stderr.decode()}")
        with open(fhir, encoding="utf-8") as f:
            bundle = json.load(f)
        errors = list(validator.iter_errors(bundle))
        check(not errors, f"the bundle with a lot is valid FHIR R4: {errors[:1]}")
        resources = {e["fullUrl"]: e["resource"] for e in bundle["entry"]}
        kits = [u for u, res in resources.items() if res.get("lotNumber") == "Л-2405"]
        check(len(kits) == 1 and resources[kits[0]]["resourceType"] == "Device", "one kit Device with its lot")
        reports = [res for res in resources.values() if res["resourceType"] == "DiagnosticReport"]
        check(reports and all({"url": "http://hl7.org/fhir/StructureDefinition/workflow-supportingInfo",
                               "valueReference": {"reference": kits[0] if kits else ""}}
                              in res.get("extension", []) for res in reports), "every report names the kit")
        with open(table, "rb") as f:
            rows = list(csv.reader(io.StringIO(f.read()[3:].decode("utf-8"), newline=""), delimiter=";"))
        check(all(r[11] == "Л-2405" for r in rows[1:]), "the CSV's kit lot column")

        # A run that failed writes neither export and fails the command, as a protocol would.
        refused_fhir = os.path.join(tmp, "refused.json")
        refused_csv = os.path.join(tmp, "refused.csv")
        r = run(cli, "analyze", failing, "--fhir", refused_fhir, "--csv", refused_csv,
                "--operator", "Иванова", "--date", "2024-05-14")
        check(r.returncode == 1, f"a failed analysis exits with 1, got {r.returncode}")
        check(not os.path.exists(refused_fhir) and not os.path.exists(refused_csv), "nothing written")
        check("Не прошел контроль качества ПЦР" in r.stderr.decode(), "the protocols' refusal text")
    print(f"{checks['passed']} passed, {checks['failed']} failed")
    return 1 if checks["failed"] else 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(*sys.argv[1:]))
