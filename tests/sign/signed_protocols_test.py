#!/usr/bin/env python3
"""Signed protocols, checked by the tools a lab and its clinicians check them with.

A test CA made here issues the signers' certificates (RSA and ECDSA P-256 in PKCS#12 files, one
RSA key on a SoftHSM token, one expired, one not yet valid, one for code signing only) and the
certificate of a time-stamping authority that a small loopback server answers for with
`openssl ts -reply`. The program signs both protocols; pdfsig (poppler, with the CA in an NSS
database), qpdf, `openssl cms` and `openssl ts` judge the files, and the program's own verify-pdf
must agree with them, also after a changed byte and after an update appended to a signed file.
The secrets reach the program through --pass-file and --pass-fd only.

    signed_protocols_test.py CLI EXPORT
"""
import datetime
import hashlib
import http.server
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

CLI = None
EXPORT = None
TOOLS = ("openssl", "pdfsig", "pdftotext", "qpdf", "certutil", "softhsm2-util", "pkcs11-tool")
SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
PASS = "пароль ключа"
PIN = "4321"
SIGNER = "Иванова Анна Андреевна"

EXTENSIONS = """
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,nonRepudiation
extendedKeyUsage = emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[code]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
[tsa]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
"""
CA_CONFIG = """
[ca]
default_ca = lab
[lab]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
organizationName = optional
"""
TSA_CONFIG = """
[tsa]
default_tsa = lab_tsa
[lab_tsa]
serial = tsaserial
signer_cert = tsa.pem
certs = ca.pem
signer_key = tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def run(args, cwd=None, env=None, stdin=None, pass_fds=(), check=True):
    """Runs a command without a controlling terminal (nothing may be asked for on one)."""
    p = subprocess.run(args, cwd=cwd, env=env, input=stdin, capture_output=True, pass_fds=pass_fds,
                       start_new_session=True)
    if check and p.returncode != 0:
        raise AssertionError("%s: %d\n%s%s" % (args, p.returncode, p.stdout.decode(errors="replace"),
                                               p.stderr.decode(errors="replace")))
    return p


def stamp(moment):
    return moment.strftime("%Y%m%d%H%M%SZ")


class Pki:
    """The test CA, the signers' keys, the token, the NSS database and the TSA's files."""

    def __init__(self, root):
        self.root = root
        os.mkdir(root)
        self.env = dict(os.environ, SOFTHSM2_CONF=os.path.join(root, "softhsm2.conf"))
        for name, text in (("ext.cnf", EXTENSIONS), ("ca.cnf", CA_CONFIG), ("tsa.cnf", TSA_CONFIG),
                           ("index.txt", ""), ("serial", "1000\n"), ("tsaserial", "01\n"),
                           ("pass.txt", PASS + "\n")):
            self.write(name, text)
        self.openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
                     "-days", "30", "-utf8", "-subj", "/CN=Тестовый УЦ лаборатории/O=Лаборатория",
                     "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        now = datetime.datetime.now(datetime.timezone.utc)
        day = datetime.timedelta(days=1)
        valid = (now - day, now + 10 * day)
        self.issue("rsa", "rsa:2048", SIGNER, "signer", valid)
        self.issue("ec", "ec:" + self.path("p256.pem"), SIGNER, "signer", valid,
                   before=lambda: self.openssl("ecparam", "-name", "prime256v1", "-out", "p256.pem"))
        self.issue("expired", "rsa:2048", SIGNER, "signer", (now - 30 * day, now - 2 * day))
        self.issue("future", "rsa:2048", SIGNER, "signer", (now + 2 * day, now + 30 * day))
        self.issue("code", "rsa:2048", SIGNER, "code", valid)
        self.issue("token", "rsa:2048", "Петров Пётр Петрович", "signer", valid)
        self.issue("other", "rsa:2048", "Сидорова Мария", "signer", valid)
        self.issue("tsa", "rsa:2048", "Служба времени лаборатории", "tsa", valid)
        for name in ("rsa", "ec", "expired", "future", "code"):
            self.openssl("pkcs12", "-export", "-inkey", name + ".key", "-in", name + ".pem", "-certfile", "ca.pem",
                         "-out", name + ".p12", "-passout", "file:pass.txt")
        # The token: the key "signer" with its certificate, and the key "stray" with the
        # certificate of another key under the same id.
        os.mkdir(self.path("tokens"))
        self.write("softhsm2.conf", "directories.tokendir = %s\nobjectstore.backend = file\n" % self.path("tokens"))
        run(["softhsm2-util", "--init-token", "--free", "--label", "lab", "--pin", PIN, "--so-pin", "87654321"],
            env=self.env)
        for label, key_id, key, cert in (("signer", "01", "token", "token"), ("stray", "02", "rsa", "other")):
            self.openssl("pkcs8", "-topk8", "-nocrypt", "-in", key + ".key", "-out", label + ".pk8")
            run(["softhsm2-util", "--import", self.path(label + ".pk8"), "--token", "lab", "--label", label,
                 "--id", key_id, "--pin", PIN], env=self.env)
            self.openssl("x509", "-in", cert + ".pem", "-outform", "DER", "-out", label + ".der")
            run(["pkcs11-tool", "--module", SOFTHSM, "--login", "--pin", PIN, "--write-object",
                 self.path(label + ".der"), "--type", "cert", "--id", key_id, "--label", label], env=self.env)
        os.mkdir(self.path("nss"))
        run(["certutil", "-N", "-d", "sql:" + self.path("nss"), "--empty-password"])
        run(["certutil", "-A", "-n", "lab-ca", "-t", "CT,C,C", "-i", self.path("ca.pem"),
             "-d", "sql:" + self.path("nss")])

    def path(self, name):
        return os.path.join(self.root, name)

    def write(self, name, text):
        with open(self.path(name), "w", encoding="utf-8") as f:
            f.write(text)

    def openssl(self, *args, stdin=None):
        return run(["openssl", *args], cwd=self.root, env=self.env, stdin=stdin)

    def issue(self, name, key, common_name, extensions, validity, before=None):
        if before:
            before()
        self.openssl("req", "-newkey", key, "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-utf8",
                     "-subj", "/CN=%s/O=Лаборатория" % common_name)
        self.openssl("ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key", "-in",
                     name + ".csr", "-out", name + ".pem", "-notext", "-utf8", "-startdate", stamp(validity[0]),
                     "-enddate", stamp(validity[1]), "-extfile", "ext.cnf", "-extensions", extensions)

    def fingerprint(self, name):
        der = self.openssl("x509", "-in", name + ".pem", "-outform", "DER").stdout
        return hashlib.sha256(der).hexdigest()


class Tsa(http.server.ThreadingHTTPServer):
    """A time-stamping authority on loopback: `openssl ts -reply` answers each request; in the mode
    "garbage" it answers with bytes that are no reply."""

    def __init__(self, pki):
        self.pki = pki
        self.mode = "answer"
        super().__init__(("127.0.0.1", 0), TsaHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def url(self):
        return "http://127.0.0.1:%d/tsa" % self.server_address[1]


class TsaHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        if self.server.mode == "garbage":
            reply = b"\x30\x03\x02\x01\x07"
        else:
            with tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "q.tsq"), "wb") as f:
                    f.write(query)
                self.server.pki.openssl("ts", "-reply", "-config", "tsa.cnf", "-queryfile",
                                        os.path.join(d, "q.tsq"), "-out", os.path.join(d, "r.tsr"))
                with open(os.path.join(d, "r.tsr"), "rb") as f:
                    reply = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


def cms_of(pdf_path):
    """The DER of the last signature's /Contents."""
    with open(pdf_path, "rb") as f:
        data = f.read()
    contents = re.findall(rb"/Contents <([0-9a-f]+)>", data)[-1]
    raw = bytes.fromhex(contents.decode())
    # The placeholder is padded with zero bytes after the DER; the DER may itself end in one, so it
    # is cut by its own length, not where the zeros begin.
    header, length = der_element(raw, 0)
    return raw[:header + length]


def der_element(der, offset):
    """(header length, content length) of the DER element at offset."""
    length = der[offset + 1]
    if length < 0x80:
        return 2, length
    n = length & 0x7F
    return 2 + n, int.from_bytes(der[offset + 2:offset + 2 + n], "big")


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS) and os.path.exists(SOFTHSM),
                     "needs %s and SoftHSM (scripts/install-deps installs them)" % ", ".join(TOOLS))
class SignedProtocols(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.pki = Pki(os.path.join(cls.tmp.name, "pki"))
        cls.tsa = Tsa(cls.pki)
        cls.env = cls.pki.env

    @classmethod
    def tearDownClass(cls):
        cls.tsa.shutdown()
        cls.tsa.server_close()
        cls.tmp.cleanup()

    def setUp(self):
        self.dir = tempfile.mkdtemp(dir=self.tmp.name)

    def out(self, name):
        return os.path.join(self.dir, name)

    def cli(self, *args, secret=None, check_code=None):
        """The program; a secret goes through a pipe named by --pass-fd."""
        pass_fds = ()
        extra = []
        if secret is not None:
            read, write = os.pipe()
            os.write(write, secret.encode() + b"\n")
            os.close(write)
            pass_fds = (read,)
            extra = ["--pass-fd", str(read)]
        try:
            p = run([CLI, *args, *extra], env=self.env, pass_fds=pass_fds, check=False)
        finally:
            for fd in pass_fds:
                os.close(fd)
        if check_code is not None:
            self.assertEqual(p.returncode, check_code, p.stderr.decode())
        return p

    def sign(self, key, *more, secret=PASS, kinds=("--summary-pdf", "--per-sample-pdf"), code=0):
        args = ["analyze", EXPORT, "--operator", "Иванова А.А.", "--date", "2024-05-14", "--sign", key, *more]
        paths = []
        for kind in kinds:
            paths.append(self.out(kind.strip("-") + ".pdf"))
            args += [kind, paths[-1]]
        return self.cli(*args, secret=secret, check_code=code), paths

    def pdfsig(self, path):
        return run(["pdfsig", "-nssdir", "sql:" + self.pki.path("nss"), path], check=False).stdout.decode()

    def verify_pdf(self, *paths):
        return self.cli("verify-pdf", *paths)

    def test_each_key_signs_both_protocols_so_that_readers_trust_them(self):
        token = "pkcs11:token=lab;object=signer;type=private?module-path=" + SOFTHSM
        for key, secret, signer in ((self.pki.path("rsa.p12"), PASS, SIGNER), (self.pki.path("ec.p12"), PASS, SIGNER),
                                    (token, PIN, "Петров Пётр Петрович")):
            with self.subTest(key=key):
                _, paths = self.sign(key, secret=secret)
                for path in paths:
                    verdict = self.pdfsig(path)
                    self.assertIn("Signature is Valid.", verdict)
                    self.assertIn("Total document signed", verdict)
                    self.assertIn("Certificate is Trusted.", verdict)
                    self.assertIn("Signer Certificate Common Name: " + signer, verdict)
                    self.assertIn("Signature Type: ETSI.CAdES.detached", verdict)
                    checked = run(["qpdf", "--check", path], check=False)
                    self.assertEqual(checked.returncode, 0, checked.stdout.decode())
                    self.assertIn(b"No syntax or stream encoding errors found", checked.stdout)
                    text = run(["pdftotext", path, "-"]).stdout.decode()
                    self.assertRegex(text, "Подписано электронной подписью: %s, сертификат [0-9A-F]+, дата "
                                     r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC[+-]\d\d:\d\d" % signer)
                    with open(self.out("sig.der"), "wb") as f:
                        f.write(cms_of(path))
                    printed = self.pki.openssl("cms", "-cmsout", "-print", "-inform", "DER", "-in",
                                               self.out("sig.der")).stdout.decode()
                    self.assertIn("id-smime-aa-signingCertificateV2", printed)
                    self.assertIn("messageDigest", printed)
                    self.assertNotIn("signingTime", printed)
                    mine = self.verify_pdf(path)
                    self.assertEqual(mine.returncode, 0, mine.stdout.decode())
                    report = mine.stdout.decode()
                    self.assertIn("Подписавший: " + signer, report)
                    self.assertIn("Подписан весь файл: да", report)
                    self.assertIn("Назначение: Протокол исследования", report)
                    with open(EXPORT, "rb") as f:
                        self.assertIn("SHA-256 исходного файла анализа: " + hashlib.sha256(f.read()).hexdigest(),
                                      report)

    def test_a_changed_byte_or_a_later_update_is_caught(self):
        _, (path,) = self.sign(self.pki.path("rsa.p12"), kinds=("--summary-pdf",))
        with open(path, "rb") as f:
            signed = f.read()
        changed = bytearray(signed)
        at = signed.index(b"/Title") + 8  # a letter of the title, inside the signed bytes
        changed[at] ^= 0x01
        # An update after the signature: the information dictionary written again.
        trailer = signed[signed.rindex(b"trailer"):]
        size, root, info = (re.search(rb"/%s (\d+)" % k, trailer).group(1) for k in (b"Size", b"Root", b"Info"))
        body = b"%s 0 obj\n<< /Producer (changed) >>\nendobj\n" % info
        xref = len(signed) + len(body)
        appended = signed + body + (
            b"xref\n0 1\n0000000000 65535 f \n%s 1\n%010d 00000 n \ntrailer\n<< /Size %s /Root %s 0 R /Info %s 0 R "
            b"/Prev %s >>\nstartxref\n%d\n%%%%EOF\n"
            % (info, len(signed), size, root, info, re.findall(rb"startxref\n(\d+)", signed)[-1], xref))
        for name, data, verdict, problem in (("changed.pdf", bytes(changed), "Digest Mismatch.",
                                              "Хеш подписанных данных: не совпадает"),
                                             ("appended.pdf", appended, "Not total document signed",
                                              "Подписан весь файл: нет")):
            with self.subTest(name):
                with open(self.out(name), "wb") as f:
                    f.write(data)
                self.assertIn(verdict, self.pdfsig(self.out(name)))
                mine = self.verify_pdf(self.out(name))
                self.assertEqual(mine.returncode, 1)
                self.assertIn(problem, mine.stdout.decode())
        # With an unsigned file among them, verify-pdf fails too and says which.
        run([CLI, "analyze", EXPORT, "--operator", "И", "--date", "2024-05-14", "--summary-pdf",
             self.out("plain.pdf")])
        mine = self.verify_pdf(path, self.out("plain.pdf"))
        self.assertEqual(mine.returncode, 1)
        self.assertIn("Подписан: нет", mine.stdout.decode())

    def test_a_time_stamp_from_the_authority_verifies(self):
        _, (path,) = self.sign(self.pki.path("ec.p12"), "--tsa", self.tsa.url(), kinds=("--summary-pdf",))
        self.assertIn("Signature is Valid.", self.pdfsig(path))
        der = cms_of(path)
        listing = self.pki.openssl("asn1parse", "-inform", "DER", stdin=der).stdout.decode().splitlines()
        # The token follows its attribute's identifier (and the SET that holds it); the signature
        # value is the last OCTET STRING before the unsigned attributes.
        at = next(i for i, line in enumerate(listing) if "id-smime-aa-timeStampToken" in line)
        token_at = int(listing[at + 2].split(":")[0])
        header, length = der_element(der, token_at)
        token = der[token_at:token_at + header + length]
        value_line = [l for l in listing[:at] if "OCTET STRING" in l][-1]
        value_at = int(value_line.split(":")[0])
        header, length = der_element(der, value_at)
        for name, data in (("token.der", token), ("value.bin", der[value_at + header:value_at + header + length])):
            with open(self.out(name), "wb") as f:
                f.write(data)
        checked = self.pki.openssl("ts", "-verify", "-token_in", "-in", self.out("token.der"), "-data",
                                   self.out("value.bin"), "-CAfile", "ca.pem", "-untrusted", "tsa.pem")
        self.assertIn("Verification: OK", checked.stdout.decode())
        self.assertIn("Метка времени: есть", self.verify_pdf(path).stdout.decode())

    def test_an_authority_that_fails_stops_the_signature_unless_asked_otherwise(self):
        dead = "http://127.0.0.1:1/tsa"
        for mode, url, optional, code in (("answer", dead, False, 1), ("garbage", self.tsa.url(), False, 1),
                                          ("answer", dead, True, 0)):
            with self.subTest(mode=mode, url=url, optional=optional):
                self.tsa.mode = mode
                more = ["--tsa", url] + (["--tsa-optional"] if optional else [])
                p, (path,) = self.sign(self.pki.path("rsa.p12"), *more, kinds=("--summary-pdf",), code=code)
                err = p.stderr.decode()
                self.assertIn("Служба меток времени", err)
                self.assertNotIn(PASS, err)
                if optional:
                    self.assertIn("без метки времени", err)
                    self.assertIn("Signature is Valid.", self.pdfsig(path))
                else:
                    self.assertFalse(os.path.exists(path), "nothing written")
                os.path.exists(path) and os.remove(path)
        self.tsa.mode = "answer"

    def test_keys_that_cannot_sign_now_write_nothing(self):
        token = "pkcs11:token=lab;object=%s?module-path=" + SOFTHSM
        cases = (
            ("wrong passphrase", self.pki.path("rsa.p12"), "не тот", 1, "Неверный пароль ключа подписи"),
            ("expired", self.pki.path("expired.p12"), PASS, 1, "Срок действия сертификата ключа подписи"),
            ("not yet valid", self.pki.path("future.p12"), PASS, 1, "ещё не действует"),
            ("no such file", self.out("none.p12"), PASS, 1, "Файл ключа подписи не найден"),
            ("wrong PIN", token % "signer", "0000", 1, "Неверный PIN токена"),
            ("key and certificate apart", token % "stray", PIN, 1, "не соответствует своему сертификату"),
            ("no such token", "pkcs11:token=absent;object=signer?module-path=" + SOFTHSM, PIN, 1,
             "Токен или сертификат не найден"),
        )
        for what, key, secret, code, message in cases:
            with self.subTest(what):
                history = self.out("history.sqlite")
                p, paths = self.sign(key, "--history", history, secret=secret, code=code)
                err = p.stderr.decode()
                self.assertIn(message, err)
                self.assertIn("Ничего не записано", err)
                self.assertNotIn(secret, err)
                for path in paths + [history]:
                    self.assertFalse(os.path.exists(path), "%s: nothing written" % path)

    def test_a_secret_on_the_command_line_is_a_usage_error(self):
        key = self.pki.path("rsa.p12")
        for args in (["--pin", PIN], ["--password=" + PASS], ["--pass", PASS]):
            with self.subTest(args):
                p, paths = self.sign(key, *args, secret=None, code=2)
                self.assertIn("не передаются в командной строке", p.stderr.decode())
                self.assertFalse(any(os.path.exists(x) for x in paths))
        p, paths = self.sign("pkcs11:token=lab;object=signer?pin-value=" + PIN, secret=None, code=2)
        self.assertIn("pin-value", p.stderr.decode())
        # Without a terminal and without --pass-file/--pass-fd nobody can be asked.
        p, paths = self.sign(key, secret=None, code=1)
        self.assertIn("нет терминала", p.stderr.decode())
        self.assertFalse(any(os.path.exists(x) for x in paths))
        # The passphrase from a file does as well as from a descriptor.
        p, (path,) = self.sign(key, "--pass-file", self.pki.path("pass.txt"), secret=None, kinds=("--summary-pdf",))
        self.assertIn("Signature is Valid.", self.pdfsig(path))

    def test_a_certificate_readers_would_distrust_is_warned_of(self):
        p, (path,) = self.sign(self.pki.path("code.p12"), kinds=("--summary-pdf",))
        self.assertIn("emailProtection", p.stderr.decode())
        verdict = self.pdfsig(path)
        self.assertIn("Signature is Valid.", verdict)
        self.assertNotIn("Certificate is Trusted.", verdict)
        p, _ = self.sign(self.pki.path("rsa.p12"), kinds=("--summary-pdf",))
        self.assertNotIn("Предупреждение", p.stderr.decode())

    def test_a_gost_key_signs_where_the_engine_is_installed(self):
        gost = dict(self.env, OPENSSL_CONF=self.pki.path("gost.cnf"))
        self.pki.write("gost.cnf", "openssl_conf = conf\n[conf]\nengines = engines\n[engines]\ngost = gost\n"
                                   "[gost]\ndefault_algorithms = ALL\n")
        if run(["openssl", "engine", "gost"], env=gost, check=False).returncode != 0:
            self.skipTest("the GOST engine for OpenSSL (libengine-gost-openssl) is not installed")
        for args in (["req", "-x509", "-newkey", "gost2012_256", "-pkeyopt", "paramset:A", "-nodes", "-keyout",
                      "gost.key", "-out", "gost.pem", "-days", "10", "-utf8", "-subj", "/CN=" + SIGNER,
                      "-addext", "keyUsage=critical,digitalSignature"],
                     ["pkcs12", "-export", "-inkey", "gost.key", "-in", "gost.pem", "-out", "gost.p12", "-passout",
                      "file:pass.txt", "-keypbe", "aes-256-cbc", "-certpbe", "aes-256-cbc", "-macalg", "sha256"]):
            run(["openssl", *args], cwd=self.pki.root, env=gost)
        _, (path,) = self.sign(self.pki.path("gost.p12"), kinds=("--summary-pdf",))
        with open(path, "rb") as f:
            data = f.read()
        a, b, c, d = (int(x) for x in re.findall(rb"/ByteRange \[(\d+) (\d+) (\d+) (\d+)\]", data)[-1])
        for name, part in (("signed.bin", data[a:b] + data[c:c + d]), ("sig.der", cms_of(path))):
            with open(self.out(name), "wb") as f:
                f.write(part)
        checked = run(["openssl", "cms", "-verify", "-binary", "-inform", "DER", "-in", self.out("sig.der"),
                       "-content", self.out("signed.bin"), "-CAfile", self.pki.path("gost.pem"), "-purpose", "any",
                       "-out", os.devnull], env=gost, check=False)
        self.assertIn(b"CMS Verification successful", checked.stderr)
        printed = run(["openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", self.out("sig.der")],
                      env=gost).stdout.decode()
        self.assertIn("GOST R 34.10-2012", printed)
        self.assertNotIn("signingTime", printed)
        self.assertEqual(self.verify_pdf(path).returncode, 0)

    def test_the_history_keeps_the_signed_file_and_its_signer(self):
        history = self.out("history.sqlite")
        _, (path,) = self.sign(self.pki.path("rsa.p12"), "--history", history, kinds=("--summary-pdf",))
        shown = run([CLI, "history", "show", "1", "--json", "--history", history], env=self.env).stdout.decode()
        with open(path, "rb") as f:
            self.assertIn('"sha256":"%s"' % hashlib.sha256(f.read()).hexdigest(), shown)
        self.assertIn('"certificate_sha256":"%s"' % self.pki.fingerprint("rsa"), shown)
        self.assertIn("CN=" + SIGNER, shown)
        verified = run([CLI, "history", "verify", "--history", history], env=self.env, check=False)
        self.assertEqual(verified.returncode, 0, verified.stdout.decode())

    def test_a_release_signs_its_protocols_and_a_key_that_cannot_sign_records_no_release(self):
        history = self.out("history.sqlite")
        hist = ["--history", history]
        self.cli("history", "policy", "--release-required", "yes", "--self-release", "yes", *hist,
                 check_code=0)
        self.cli("analyze", EXPORT, *hist, check_code=0)
        released = self.out("released.pdf")
        release = ["history", "release", "1", "--summary-pdf", released, "--operator", "Иванова А.А.",
                   "--date", "2024-05-14", "--sign", self.pki.path("rsa.p12"), *hist]
        # The passphrase is the releaser's second factor: a wrong one records nothing.
        p = self.cli(*release, secret="не тот", check_code=1)
        self.assertIn("Неверный пароль ключа подписи", p.stderr.decode())
        self.assertFalse(os.path.exists(released))
        pending = self.cli("history", "pending", *hist, check_code=0).stdout.decode()
        self.assertTrue(pending.startswith("1\t"), pending)
        # The right one releases, and the released protocol is signed and says it was released.
        self.cli(*release, secret=PASS, check_code=0)
        verdict = self.pdfsig(released)
        self.assertIn("Signature is Valid.", verdict)
        self.assertIn("Total document signed", verdict)
        text = run(["pdftotext", "-layout", released, "-"]).stdout.decode()
        self.assertIn("Проверил и выпустил", text)
        self.assertEqual(self.cli("history", "pending", *hist, check_code=0).stdout.decode(), "")
        self.assertEqual(self.verify_pdf(released).returncode, 0)


if __name__ == "__main__":
    CLI, EXPORT = sys.argv[1], sys.argv[2]
    del sys.argv[1:3]
    unittest.main(verbosity=2)
