#!/usr/bin/env python3
"""Review and release with two real accounts, end to end through the real program.

SQLite: two operating-system users made here (root is needed: useradd, runuser) share one
history in a group's setgid folder. PostgreSQL (TAMVERO_TEST_PG, as scripts/with-postgres gives
it): an analyst and a reviewer role made members of the groups init-postgres makes.

    release_accounts_test.py CLI EXPORT NOTICED_EXPORT FAILING_EXPORT FHIR_SCHEMA

The protocols written before the release, from it and from a correction are read back with
pdftotext page by page; every FHIR bundle is checked against the official R4 schema. On
PostgreSQL the reviewer's release and withdrawal also reach a LIS (an MLLP listener here) that the
analyst sent the analysis's first message to.

Ends with the line "N passed, M failed"; exits 77 (skipped) when not run as root.
"""
import datetime
import csv
import grp
import hashlib
import json
import os
import pwd
import shutil
import socket
import sqlite3
import stat
import subprocess
import sys
import tempfile
import threading
import urllib.parse

import jsonschema

checks = {"passed": 0, "failed": 0}
validator = None
OPERATOR = "Иванова А.А."
ANALYST, REVIEWER, GROUP = "tamvero_analyst", "tamvero_reviewer", "tamvero_lab"


def check(condition, what):
    checks["passed" if condition else "failed"] += 1
    if not condition:
        print(f"FAILED: {what}")


def run(cli, *args, user=None, stdin=""):
    env = dict(os.environ, LC_ALL="C.UTF-8", QT_QPA_PLATFORM="offscreen")
    command = [cli, *args] if user is None else ["runuser", "-u", user, "--", cli, *args]
    p = subprocess.run(command, capture_output=True, env=env, timeout=300, input=stdin.encode(),
                       start_new_session=True)  # no terminal: a password is read from stdin
    return p.returncode, p.stdout.decode(), p.stderr.decode()


# ---- The chain's encoding as README documents it, to forge a sound link by hand -------------
def enc_int(v):
    return b"\x01" + v.to_bytes(8, "big", signed=True)


def enc_text(v):
    b = v.encode()
    return b"\x02" + len(b).to_bytes(8, "big") + b


def enc(v):
    return b"\x00" if v is None else enc_int(v) if isinstance(v, int) else enc_text(v)


def forge_release(db, analysis_id, author):
    """Appends a release of analysis_id by author with a chain-sound link (sqlite3, as anyone who
    may write the file could)."""
    con = sqlite3.connect(db)
    state_id = con.execute("SELECT COALESCE(MAX(id), 0) + 1 FROM analysis_states").fetchone()[0]
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    row = [state_id, analysis_id, "released", None, "", "", "{}", 0, author, now]
    con.execute("INSERT INTO analysis_states VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", row)
    digests = [hashlib.sha256(enc(v)).hexdigest() for v in row]
    content = hashlib.sha256(b"".join(bytes.fromhex(d) for d in digests)).hexdigest()
    position, previous = con.execute(
        "SELECT position, sha256 FROM record_chain ORDER BY position DESC LIMIT 1").fetchone()
    position += 1
    link = hashlib.sha256(enc_int(position) + enc_text("state") + enc_int(state_id) + enc_text(now) +
                          enc_text("") + enc_text(content) + enc_text(previous)).hexdigest()
    con.execute("INSERT INTO record_chain VALUES (?, 'state', ?, ?, '', ?, ?, ?, ?)",
                (position, state_id, now, " ".join(digests), content, previous, link))
    con.commit()
    con.close()


def ensure_accounts():
    try:
        grp.getgrnam(GROUP)
    except KeyError:
        subprocess.run(["groupadd", GROUP], check=True)
    for user in (ANALYST, REVIEWER):
        try:
            pwd.getpwnam(user)
        except KeyError:
            subprocess.run(["useradd", "-M", "-N", "-G", GROUP, "-s", "/usr/sbin/nologin", user], check=True)


def pages_text(pdf):
    """The text of every page of a protocol."""
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    count = int([line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")][0])
    return [subprocess.run(["pdftotext", "-f", str(i), "-l", str(i), pdf, "-"], capture_output=True,
                           text=True).stdout for i in range(1, count + 1)]


def on_every_page(pdfs, *texts):
    for pdf in pdfs:
        pages = pages_text(pdf)
        for text in texts:
            missing = [i + 1 for i, page in enumerate(pages) if text not in " ".join(page.split())]
            check(pages and not missing, f"{os.path.basename(pdf)}: «{text}» missing on pages {missing}")


def bundle_statuses(path):
    """The statuses of the bundle's reports and Observations, after checking it against the schema."""
    with open(path, encoding="utf-8") as f:
        bundle = json.load(f)
    errors = [e.message for e in validator.iter_errors(bundle)]
    check(not errors, f"{os.path.basename(path)} is valid FHIR R4: {errors[:3]}")
    resources = [e["resource"] for e in bundle["entry"]]
    statuses = {r["status"] for r in resources if r["resourceType"] in ("DiagnosticReport", "Observation")}
    return bundle, resources, statuses


def csv_status(path):
    with open(path, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f, delimiter=";"))
    return rows[0][-1], {row[-1] for row in rows[1:]}


def outputs(folder, stem):
    """The options of every output, named stem.* in folder, and their paths."""
    paths = {k: os.path.join(folder, f"{stem}{k}") for k in (".pdf", "_s.pdf", ".json", ".csv")}
    return (["--summary-pdf", paths[".pdf"], "--per-sample-pdf", paths["_s.pdf"], "--fhir", paths[".json"],
             "--csv", paths[".csv"]], paths)


def sqlite_case(cli, export, noticed, failing, tmp):
    ensure_accounts()
    shared = os.path.join(tmp, "shared")
    os.mkdir(shared)
    os.chown(shared, 0, grp.getgrnam(GROUP).gr_gid)
    os.chmod(shared, 0o2770)
    history = os.path.join(shared, "history.sqlite")
    h = ["--history", history]

    # Without the policy the outputs are as they always were.
    plain_options, plain = outputs(shared, "plain")
    code, _, err = run(cli, "analyze", export, *h, *plain_options, "--operator", OPERATOR, "--date",
                       "2024-05-14", user=ANALYST)
    check(code == 0, f"the analyst records an analysis: {err}")
    _, resources, statuses = bundle_statuses(plain[".json"])
    check(statuses == {"final"} and not any("resultsInterpreter" in r for r in resources),
          f"without the policy the bundle is final, as always: {statuses}")
    check(csv_status(plain[".csv"])[0] == "Голова цепочки истории", "without the policy no status column")
    check(not any("выпущен" in p for p in pages_text(plain[".pdf"])), "without the policy no release line")
    for name in ("history.sqlite", "history.sqlite-wal", "history.sqlite-shm"):
        path = os.path.join(shared, name)
        if os.path.exists(path):
            st = os.stat(path)
            check(stat.S_IMODE(st.st_mode) == 0o660 and st.st_gid == grp.getgrnam(GROUP).gr_gid,
                  f"{name} is the group's to read and write: {oct(st.st_mode)}")
    code, out, err = run(cli, "history", "policy", "--release-required", "yes", *h, user=ANALYST)
    check(code == 0 and "обязателен: да" in out, f"the policy is set: {out}{err}")
    code, out, _ = run(cli, "history", "pending", *h, user=REVIEWER)
    check(code == 0 and out.startswith("1\t") and f"{ANALYST}@" in out, f"pending names the author: {out}")

    pre_options, pre = outputs(shared, "pre")
    code, _, err = run(cli, "history", "release", "1", *pre_options, *h, user=ANALYST)
    check(code == 1 and "записан вами" in err, f"the analyst's self-release is refused: {err}")
    check(not os.path.exists(pre[".pdf"]), "a refused release writes nothing")
    # Protocols written before the release say so on every page (№ 2).
    run(cli, "analyze", export, *h, *pre_options, "--operator", OPERATOR, "--date", "2024-05-14", user=ANALYST)
    on_every_page([pre[".pdf"], pre["_s.pdf"]], "Предварительные результаты: не выпущены")
    check(bundle_statuses(pre[".json"])[2] == {"preliminary"}, "the bundle before the release is preliminary")
    check(csv_status(pre[".csv"]) == ("Статус результатов", {"предварительные"}), "the CSV says preliminary")
    rel_options, rel = outputs(shared, "rel")
    code, out, err = run(cli, "history", "release", "1", "--comment", "проверено", *rel_options, *h,
                         user=REVIEWER)
    check(code == 0 and "выпущены" in out, f"the reviewer's release is accepted: {out}{err}")
    on_every_page([rel[".pdf"], rel["_s.pdf"]], f"выполнил: {OPERATOR} (учётная запись {ANALYST}@",
                  f"Проверил и выпустил: {REVIEWER}@")
    bundle, resources, statuses = bundle_statuses(rel[".json"])
    interpreters = [r for r in resources if r["resourceType"] == "Practitioner" and "identifier" in r]
    check(statuses == {"final"} and interpreters and interpreters[0]["identifier"][0]["value"].startswith(
        f"{REVIEWER}@"), f"the released bundle is final with its releaser: {statuses}")
    check(all("resultsInterpreter" in r for r in resources if r["resourceType"] == "DiagnosticReport"),
          "every report names who released it")
    check(csv_status(rel[".csv"])[1] == {"выпущены"}, "the CSV says released")
    code, _, err = run(cli, "history", "release", "1", *h, user=REVIEWER)
    check(code == 1 and "уже выпущены" in err, f"a second release is refused: {err}")

    # A notice that may change the results is acknowledged one by one.
    run(cli, "analyze", noticed, *h, user=ANALYST)  # № 3
    code, _, err = run(cli, "history", "release", "3", *h, user=REVIEWER)
    check(code == 1 and "Не подтверждено замечание к данным № 1" in err, f"unacknowledged notice: {err}")
    code, out, err = run(cli, "history", "release", "3", "--acknowledge-notice", "1", *h, user=REVIEWER)
    check(code == 0, f"acknowledged, the release is accepted: {out}{err}")

    code, out, err = run(cli, "history", "withdraw", "1", *h, user=REVIEWER)
    check(code == 2 and "причину отзыва" in err, f"a withdrawal without a reason is refused: {err}")
    code, out, err = run(cli, "history", "withdraw", "3", "--reason", "образец перепутан", "--fhir",
                         os.path.join(shared, "withdrawn.json"), "--operator", OPERATOR, "--date", "2024-05-14",
                         *h, user=REVIEWER)
    check(code == 0 and "отозваны" in out, f"a withdrawal with its reason: {out}{err}")
    check(bundle_statuses(os.path.join(shared, "withdrawn.json"))[2] == {"entered-in-error"},
          "the bundle after the withdrawal is entered-in-error")
    run(cli, "analyze", export, *h, user=ANALYST)  # № 4, the same samples as № 1
    code, out, err = run(cli, "history", "correct", "1", "--with", "4", "--reason", "повторная постановка",
                         *h, user=REVIEWER)
    check(code == 0 and "исправлены анализом № 4" in out, f"a correction with its reason: {out}{err}")
    fix_options, fix = outputs(shared, "fix")
    code, out, err = run(cli, "history", "release", "4", *fix_options, "--operator", OPERATOR, "--date",
                         "2024-05-14", *h, user=REVIEWER)
    check(code == 0, f"the correction is released: {out}{err}")
    on_every_page([fix[".pdf"], fix["_s.pdf"]], "ИСПРАВЛЕННЫЙ ПРОТОКОЛ: заменяет протокол по анализу № 1 от",
                  "Причина исправления: повторная постановка")
    _, resources, statuses = bundle_statuses(fix[".json"])
    revisions = [r for r in resources if r["resourceType"] == "Provenance"
                 and r["entity"][0]["role"] == "revision"]
    check(statuses == {"corrected"} and revisions and revisions[0]["entity"][0]["what"]["identifier"]
          == {"system": "https://id.tamvero-egfr.org/history-analysis", "value": "1"},
          f"the corrected bundle points to the report it replaces, under the program's names: {statuses}")
    check(csv_status(fix[".csv"])[1] == {"исправлены"}, "the CSV says corrected")
    code, out, err = run(cli, "history", "correct", "4", "--with", "3", "--reason", "x", *h, user=REVIEWER)
    check(code == 1, f"a correction of an unreleased analysis by an earlier one is refused: {err}")

    code, out, err = run(cli, "history", "verify", *h, user=REVIEWER)
    check(code == 0, f"verify is clean: {out}{err}")

    # Forged by hand: a release by the analysis's own author, and one of a failed analysis.
    run(cli, "analyze", failing, *h, user=ANALYST)  # № 5, failed
    run(cli, "analyze", export, *h, user=ANALYST)  # № 6
    author = run(cli, "history", "pending", *h)[1]  # № 6 is pending: its author's name@host
    author = [line.split("\t")[3] for line in author.splitlines() if line.startswith("6\t")][0]
    code, _, err = run(cli, "history", "release", "5", *h, user=REVIEWER)
    check(code == 1 and "LAST_ERROR" in err, f"a failed analysis is not released: {err}")
    forge_release(history, 6, author)
    forge_release(history, 5, "someone@elsewhere")
    code, out, _ = run(cli, "history", "verify", *h)
    check(code == 1 and "выпущен автором анализа" in out, f"verify catches the self-release: {out}")
    check("завершившийся ошибкой" in out, f"verify catches the release of a failed analysis: {out}")


def psql(uri, *args, user=None):
    env = dict(os.environ)
    return subprocess.run(["psql", "-qAtX", "-v", "ON_ERROR_STOP=1", *args, uri], capture_output=True,
                          env=env, text=True)


class MllpPeer:
    """A LIS's MLLP listener on 127.0.0.1 that acknowledges (AA) every message, keeping their MSH-10."""

    def __init__(self):
        self.received = []
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.to = f"127.0.0.1:{self.sock.getsockname()[1]}"
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                data = b""
                while chunk := conn.recv(65536):
                    data += chunk
                    while b"\x1c\r" in data:
                        frame, data = data.split(b"\x1c\r", 1)
                        control = frame.lstrip(b"\x0b").split(b"\r")[0].split(b"|")[9]
                        self.received.append(control.decode())
                        conn.sendall(b"\x0bMSH|^~\\&|LIS||TAMVERO-EGFR||20240514120000||ACK^R01^ACK|A" + control +
                                     b"|P|2.5.1\rMSA|AA|" + control + b"\r\x1c\r")

    def stop(self):
        self.sock.close()


def hl7_statuses(path):
    """The control ID of a message, and its OBX-11 and OBR-25 values (each distinct one once)."""
    with open(path, encoding="utf-8", newline="") as f:
        segments = [s.split("|") for s in f.read().split("\r") if s]
    return (segments[0][9], {s[11] for s in segments if s[0] == "OBX"},
            {s[25] for s in segments if s[0] == "OBR"})


def postgres_case(cli, export, admin_uri):
    parts = urllib.parse.urlsplit(admin_uri)
    db = f"tamvero_release_{os.getpid()}"
    base = admin_uri.rsplit("/", 1)[0]
    admin = f"{base}/{db}"
    psql(admin_uri, "-c", f"CREATE DATABASE {db}")
    for role in ("tamvero_alice", "tamvero_bob"):
        psql(admin_uri, "-c", f"DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = '{role}')"
                              f" THEN CREATE ROLE {role} LOGIN; END IF; END $$")
    code, _, err = run(cli, "history", "init-postgres", "--run", "--history", admin)
    check(code == 0, f"init-postgres --run: {err}")
    code, out, err = run(cli, "history", "init-postgres", "--grant-analyst", "tamvero_alice",
                         "--grant-reviewer", "tamvero_bob")
    check(out == "GRANT tamvero_analysts TO tamvero_alice;\nGRANT tamvero_reviewers TO tamvero_bob;\n",
          f"the grants printed: {out}{err}")
    code, _, err = run(cli, "history", "init-postgres", "--grant-analyst", "tamvero_alice",
                       "--grant-reviewer", "tamvero_bob", "--run", "--history", admin)
    check(code == 0, f"the grants run: {err}")
    alice = admin.replace(f"//{parts.username}@", "//tamvero_alice@")
    bob = admin.replace(f"//{parts.username}@", "//tamvero_bob@")

    tmp = tempfile.mkdtemp()
    hl7 = {name: os.path.join(tmp, f"{name}.hl7") for name in ("recorded", "released", "withdrawn")}
    code, _, err = run(cli, "analyze", export, "--operator", OPERATOR, "--date", "2024-05-14", "--hl7",
                       hl7["recorded"], "--history", alice)
    check(code == 0, f"alice records an analysis: {err}")
    code, _, err = run(cli, "analyze", export, "--history", bob)
    check(code == 0, f"bob records one too: {err}")
    authors = psql(admin, "-c", "SELECT string_agg(author, ',' ORDER BY id) FROM analyses").stdout.strip()
    check(authors == "tamvero_alice,tamvero_bob", f"the server names each author: {authors}")
    # A client cannot name another: the author it sends is replaced by the role logged in.
    forged = psql(alice, "-c", "BEGIN", "-c", "INSERT INTO kit_lots (id, analysis_id, kit_lot, recorded_at,"
                               " author) VALUES (99, 1, 'Л-1', 'x', 'tamvero_bob') RETURNING author",
                  "-c", "ROLLBACK")
    check(forged.stdout.strip() == "tamvero_alice", f"the author is session_user: {forged.stdout}{forged.stderr}")

    code, out, err = run(cli, "history", "policy", "--release-required", "yes", "--history", admin)
    check(code == 0, f"the owner sets the policy: {out}{err}")
    code, _, err = run(cli, "history", "policy", "--self-release", "yes", "--history", alice)
    check(code == 1 or code == 3, f"an analyst may not set the policy: {err}")

    code, _, err = run(cli, "history", "release", "1", "--history", alice, stdin="\n")
    check(code == 1 and "записан вами" in err, f"alice's self-release is refused: {err}")
    by_hand = psql(alice, "-c", "INSERT INTO analysis_states VALUES (1, 1, 'released', NULL, '', '', '{}', 0,"
                                " NULL, 'x')")
    check(by_hand.returncode != 0 and "permission denied" in by_hand.stderr,
          f"an analyst's INSERT by hand is refused: {by_hand.stderr}")
    by_hand = psql(bob, "-c", "INSERT INTO analysis_states VALUES (1, 2, 'released', NULL, '', '', '{}', 0,"
                              " 'tamvero_alice', 'x')")
    check(by_hand.returncode != 0 and "только другой сотрудник" in by_hand.stderr,
          f"a reviewer's self-release by hand is refused by the server: {by_hand.stderr}")
    # The first message went to the LIS: the release and the withdrawal are sent there too,
    # each queued and its outcomes recorded by the reviewer's own login.
    lis = MllpPeer()
    code, out, err = run(cli, "lis", "send", "--to", lis.to, hl7["recorded"], "--history", alice)
    check(code == 0, f"alice sends the first message: {out}{err}")
    code, out, err = run(cli, "history", "release", "1", "--hl7", hl7["released"], "--history", bob, stdin="\n")
    check(code == 0 and "выпущены" in out, f"bob releases alice's analysis: {out}{err}")
    code, out, err = run(cli, "history", "withdraw", "1", "--reason", "ошибка маркировки", "--hl7",
                         hl7["withdrawn"], "--history", bob, stdin="\n")
    check(code == 0, f"bob withdraws it with a reason: {out}{err}")
    lis.stop()
    sent = [hl7_statuses(hl7[name]) for name in ("recorded", "released", "withdrawn")]
    # The first was written before the policy was set: as always, F.
    check([s[1:] for s in sent] == [({"F"}, {"F"}), ({"F"}, {"F"}), ({"W"}, {"C"})],
          f"OBX-11 and OBR-25 follow the state: {sent}")
    check(lis.received == [s[0] for s in sent], f"each reached the LIS once: {lis.received}")
    code, out, err = run(cli, "lis", "list", "--history", admin)
    check(code == 0 and out.count("\tacknowledged\n") == 3, f"each is acknowledged in the outbox: {out}{err}")
    by_hand = psql(bob, "-c", "INSERT INTO analysis_states VALUES (9, 1, 'corrected', 2, 'r', '', '{}', 0,"
                              " NULL, 'x')")
    check(by_hand.returncode != 0 and "не выпущен" in by_hand.stderr,
          f"a correction of a withdrawn analysis by hand is refused: {by_hand.stderr}")
    code, out, err = run(cli, "history", "verify", "--history", admin)
    check(code == 0, f"verify is clean: {out}{err}")
    psql(admin_uri, "-c", f"DROP DATABASE {db}")
    shutil.rmtree(tmp)


def main(cli, export, noticed, failing, schema):
    global validator
    with open(schema, encoding="utf-8") as f:
        validator = jsonschema.Draft6Validator(json.load(f))
    if os.geteuid() != 0:
        print("skipped: the two accounts need root (useradd, runuser)")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        sqlite_case(cli, export, noticed, failing, tmp)
    if os.environ.get("TAMVERO_TEST_PG"):
        postgres_case(cli, export, os.environ["TAMVERO_TEST_PG"])
    elif os.environ.get("TAMVERO_REQUIRE_PG"):
        check(False, "PostgreSQL is required but not running")
    print(f"{checks['passed']} passed, {checks['failed']} failed")
    return 1 if checks["failed"] else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
