#!/usr/bin/env python3
"""Checks JSON files against the official FHIR R4 JSON schema (draft-06).

    fhir_schema_check.py SCHEMA FILE...

Prints what is wrong with each file that is not valid and exits with 1; exits with 0 when every
file is valid. The schema's root says little more than "not valid under any of the given
schemas", so a failing file's resources are then checked one by one against their own
definitions, and the first errors of each are printed with their paths.
"""
import json
import sys

import jsonschema


def resources(doc):
    yield "", doc
    for i, entry in enumerate(doc.get("entry", []) if isinstance(doc, dict) else []):
        if isinstance(entry, dict) and isinstance(entry.get("resource"), dict):
            yield f"entry[{i}].resource", entry["resource"]


def details(schema, doc):
    for where, resource in resources(doc):
        kind = resource.get("resourceType")
        if kind not in schema["definitions"]:
            yield f"{where or 'root'}: unknown resourceType {kind!r}"
            continue
        one = {"definitions": schema["definitions"], "$ref": f"#/definitions/{kind}"}
        for error in sorted(jsonschema.Draft6Validator(one).iter_errors(resource), key=str)[:5]:
            path = "/".join(str(p) for p in error.absolute_path)
            yield f"{where or 'root'}/{path}: {error.message[:300]}"


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft6Validator(schema)
    failed = 0
    for path in argv[2:]:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
        if validator.is_valid(doc):
            print(f"{path}: valid FHIR R4")
            continue
        failed += 1
        print(f"{path}: NOT valid FHIR R4")
        for line in details(schema, doc):
            print(f"  {line}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
