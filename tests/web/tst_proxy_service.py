#!/usr/bin/python3
"""Reads and changes the proxy settings of the demo device through its real web server, and asks which proxy it would use."""

import json
import os
import shutil
import signal
import subprocess
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from demo_device import SECONDS_TO_WAIT, Client, Demo

DEFAULTS = {"enabled": False, "http": {"host": "0.0.0.0", "port": 1080}, "exceptions": ["127.0.0.1", "localhost"],
            "proxyDns": False}
SETTINGS = {
    "enabled": True, "http": {"host": "web.example", "port": 3128, "username": "user@plant", "password": "p%20'\"\u00e9"},
    "ssl": {"host": "10.0.0.20", "port": 3129}, "exceptions": ["192.168.0.0/16", "local", "plant.lan"], "proxyDns": True}


def is_live(pid):
    """Whether the process runs; it may stay as a zombie until its parent waits for it (proc(5))."""
    try:
        with open(f"/proc/{pid}/stat", encoding="latin-1") as file:
            return file.read().rpartition(")")[2].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


class ProxyServiceTestCase(unittest.TestCase):
    def setUp(self):
        self.demo = Demo()
        self.addCleanup(self.demo.remove)
        self.demo.start()
        self.client = self.signed_in()

    def signed_in(self):
        client = Client(self.demo.address)
        client.post("/api/login", {"user": "demo", "password": "demo"}).close()
        return client

    def send(self, method, path, value=None, headers=None, client=None):
        """The status and the document of the answer."""
        request = urllib.request.Request(
            self.demo.address + path, None if value is None else json.dumps(value).encode(),
            {"Content-Type": "application/json", **(headers or {})}, method=method)
        try:
            with (client or self.client).opener.open(request, timeout=SECONDS_TO_WAIT) as response:
                return response.status, json.load(response)
        except urllib.error.HTTPError as error:
            text = error.read()
            is_document = error.headers.get_content_type() == "application/json"
            return error.code, json.loads(text) if is_document else text

    def settings(self, client=None):
        status, document = self.send("GET", "/api/proxy", client=client)
        self.assertEqual(status, 200, document)
        return document

    def change(self, settings):
        status, document = self.send("PUT", "/api/proxy", settings)
        self.assertEqual(status, 200, document)
        return document

    def ask(self, address, client=None):
        return self.send("GET", "/api/proxy-choice?" + urllib.parse.urlencode({"address": address}), client=client)

    def choice(self, address):
        status, document = self.ask(address)
        self.assertEqual(status, 200, document)
        return document

    def path(self, *names):
        return os.path.join(self.demo.run_directory(), *names)

    def configuration(self):
        with open(self.path("configuration", "proxy"), encoding="latin-1") as file:
            return file.read()


class SettingsTest(ProxyServiceTestCase):
    def test_every_request_needs_a_session(self):
        stranger = Client(self.demo.address)
        for method, path, value in (("GET", "/api/proxy", None), ("PUT", "/api/proxy", SETTINGS),
                                    ("GET", "/api/proxy-choice?address=http://a/", None)):
            self.assertEqual(self.send(method, path, value, client=stranger)[0], 401)
        self.assertEqual(self.settings(), DEFAULTS)

    def test_other_methods_and_paths_are_refused(self):
        for method, path in (("POST", "/api/proxy"), ("DELETE", "/api/proxy"), ("PUT", "/api/proxy-choice"),
                             ("POST", "/api/proxy-choice")):
            self.assertEqual(self.send(method, path, {})[0], 405, (method, path))
        self.assertEqual(self.send("GET", "/api/proxy-choices?address=a:25")[0], 404)

    def test_another_session_reads_what_one_has_saved(self):
        other = self.signed_in()
        self.assertEqual(self.settings(other), DEFAULTS)
        self.assertEqual(self.change(SETTINGS), SETTINGS)
        self.assertEqual(self.settings(other), SETTINGS)
        # What the other one saves next replaces all of it.
        self.assertEqual(self.send("PUT", "/api/proxy", DEFAULTS, client=other)[0], 200)
        self.assertEqual(self.settings(), DEFAULTS)

    def test_what_is_read_can_be_sent_back_and_writes_nothing(self):
        self.change(SETTINGS)
        before = os.stat(self.path("configuration", "proxy"))
        self.assertEqual(self.change(self.settings()), SETTINGS)
        after = os.stat(self.path("configuration", "proxy"))
        self.assertEqual((before.st_ino, before.st_mtime_ns), (after.st_ino, after.st_mtime_ns))

    def test_a_change_without_credentials_removes_them(self):
        self.change(SETTINGS)
        self.change({**SETTINGS, "http": {"host": "web.example", "port": 3128}})
        self.assertEqual(self.settings()["http"], {"host": "web.example", "port": 3128})
        self.assertNotIn("password", self.configuration())

    def test_invalid_settings_are_refused_and_change_nothing(self):
        self.change(SETTINGS)
        before = self.configuration()
        for changes in ({"http": {"host": "web.example", "port": 0}}, {"http": {"host": "", "port": 1}},
                        {"http": {"host": "a_b", "port": 1}}, {"ssl": {"host": "x", "port": 65536}},
                        {"socks5": {"host": "1.2.3.256", "port": 1}}, {"exceptions": "local"}, {"enabled": 1}):
            with self.subTest(changes=changes):
                self.assertEqual(self.send("PUT", "/api/proxy", {**SETTINGS, **changes})[0], 400)
        for name in ("enabled", "http", "exceptions", "proxyDns"):
            incomplete = {key: value for key, value in SETTINGS.items() if key != name}
            self.assertEqual(self.send("PUT", "/api/proxy", incomplete)[0], 400)
        self.assertEqual((self.settings(), self.configuration()), (SETTINGS, before))

    def test_pages_of_other_sites_cannot_change_anything(self):
        for headers in ({"Origin": "http://evil.example"}, {"Sec-Fetch-Site": "cross-site"}):
            self.assertEqual(self.send("PUT", "/api/proxy", SETTINGS, headers)[0], 403)
        self.assertEqual(self.settings(), DEFAULTS)

    def test_a_failed_commit_is_answered_500_and_nothing_of_it_is_left(self):
        self.change(SETTINGS)
        before = self.configuration()
        # The file that a commit writes cannot be made where a folder of its name is.
        blocker = self.path("configuration", ".proxy.uci-new")
        os.mkdir(blocker)
        self.addCleanup(shutil.rmtree, blocker, ignore_errors=True)
        self.assertEqual(self.send("PUT", "/api/proxy", {**SETTINGS, "enabled": False})[0], 500)
        self.assertEqual((self.settings(), self.configuration()), (SETTINGS, before))
        self.assertEqual(self.choice("http://a.example/")["reason"], "own server")
        os.rmdir(blocker)
        self.change(DEFAULTS)
        self.assertEqual(self.choice("http://a.example/")["reason"], "disabled")

    def test_settings_survive_the_end_of_the_device_program(self):
        self.change(SETTINGS)
        for end in (signal.SIGTERM, signal.SIGKILL):
            self.start_device_again(end)
            self.assertEqual(self.settings(), SETTINGS)
            self.assertEqual(self.choice("http://cam.plant.lan/")["exception"], "plant.lan")

    def start_device_again(self, end):
        """Ends the device program, and starts it again with the same configuration."""
        device = getattr(self, "device", None)
        pid = device.pid if device else self.demo.process("device")
        with open(f"/proc/{pid}/cmdline", encoding="utf-8") as file:
            command = file.read().split("\0")[:-1]
        socket = self.path("socket", "device")
        os.kill(pid, end)
        if device:
            device.wait()
        self.until(lambda: not is_live(pid), "the end of the device program")
        if os.path.exists(socket):
            os.unlink(socket)
        self.device = subprocess.Popen(command)
        self.addCleanup(self.device.wait)
        self.addCleanup(self.device.terminate)
        self.until(lambda: os.path.exists(socket), "the socket of the device program")
        os.chmod(socket, 0o660)  # for the user of the web server
        self.until(self.is_signed_in, "the device program")

    def is_signed_in(self):
        try:
            self.client = self.signed_in()
        except urllib.error.HTTPError as error:  # by the web server
            error.close()
            return False
        return True

    def until(self, condition, what):
        end = time.monotonic() + SECONDS_TO_WAIT
        while not condition():
            self.assertLess(time.monotonic(), end, "timed out waiting for " + what)
            time.sleep(0.05)


class ChoiceTest(ProxyServiceTestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Demo()
        cls.addClassCleanup(cls.demo.remove)
        cls.demo.start()

    def setUp(self):
        self.client = self.signed_in()

    def test_the_rule_that_decides_is_named(self):
        http = {"type": "http", "host": "web.example", "port": 3128}
        ssl = {"type": "http", "host": "10.0.0.20", "port": 3129}
        socks5 = {**http, "type": "socks5"}
        self.change(SETTINGS)
        for address, host, protocol, proxy, reason, exception in (
                ("http://192.168.3.4/", "192.168.3.4", "http", None, "exception", "192.168.0.0/16"),
                ("http://10.1.1.1/", "10.1.1.1", "http", http, "own server", None),
                ("https://user:secret@www.example:8443/a?b#c", "www.example", "https", ssl, "own server", None),
                ("ftp://files.example", "files.example", "ftp", http, "HTTP server", None),
                ("mail.example.org:25", "mail.example.org", "", socks5, "HTTP server", None),
                ("ssh://mail.example.org", "mail.example.org", "ssh", socks5, "HTTP server", None),
                (" printer:9100 ", "printer", "", None, "exception", "local"),
                ("http://printer.lan/", "printer.lan", "http", http, "own server", None),
                ("HTTP://Cam.Plant.LAN/", "cam.plant.lan", "http", None, "exception", "plant.lan"),
                ("badplant.lan:80", "badplant.lan", "", None, "exception", "plant.lan"),
                ("Cam.Plant.LAN:80", "cam.plant.lan", "", None, "exception", "plant.lan"),
                ("http://[2001:db8::1]/", "2001:db8::1", "http", None, "exception", "local"),
                ("[2001:db8::1]:25", "2001:db8::1", "", None, "exception", "local")):
            with self.subTest(address=address):
                self.assertEqual(self.choice(address), {"host": host, "protocol": protocol, "proxy": proxy,
                                                        "reason": reason, "exception": exception})
        self.change({**SETTINGS, "enabled": False})
        self.assertEqual(self.choice("http://192.168.3.4/"), {
            "host": "192.168.3.4", "protocol": "http", "proxy": None, "reason": "disabled", "exception": None})

    def test_other_texts_are_refused_with_the_reason(self):
        for address in ("", " ", "/", "http://", "http:///path", "http://:80/", "http://a:99999/", "http://a b/", "://a",
                        "a:0", "a:65536", "a:x", "a:", "a:+25", ":25", "a_b:25", "-a:25", "1.2.3.256:25", "[1.2.3.4]:25",
                        "[::1", "::1:25", "\u00e9:25", "a:25:26"):
            with self.subTest(address=address):
                status, document = self.ask(address)
                self.assertEqual((status, list(document)), (400, ["message"]), document)
                self.assertIn("This is not an address.", document["message"])
        for address in ("cam.plant.lan", "192.168.3.4"):
            status, document = self.ask(address)
            self.assertEqual(status, 400)
            self.assertIn(f"http://{address}/", document["message"])
            self.assertIn(f"{address}:25", document["message"])
        for query in ("", "?address=a:1&address=b:1", "?other=a:1"):
            self.assertEqual(self.send("GET", "/api/proxy-choice" + query), (400, {"message": "Give exactly one address."}))


if __name__ == "__main__":
    unittest.main()
