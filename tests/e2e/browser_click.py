#!/usr/bin/env python3
"""Loads a page in headless Chromium and clicks one element of it, as a user
would, through the DevTools protocol over a pipe (no port is opened). Waits
until the click has loaded a new document and prints that document's text.

    browser_click.py CHROMIUM URL CSS-SELECTOR [extra chromium flags...]

Exit codes: 0 clicked and a new document loaded, 1 otherwise.
"""
import json
import os
import subprocess
import sys
import tempfile
import time

TIMEOUT_S = 60


class Browser:
    def __init__(self, chromium, flags):
        self.profile = tempfile.mkdtemp(prefix="varnak-chromium-")
        to_child_r, self.to_child = os.pipe()
        self.from_child, from_child_w = os.pipe()

        # The protocol pipe is the child's descriptors 3 (in) and 4 (out).
        def fds():
            os.dup2(to_child_r, 3)
            os.dup2(from_child_w, 4)

        self.proc = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + self.profile, "--remote-debugging-pipe",
             *flags, "about:blank"],
            preexec_fn=fds, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_child_r)
        os.close(from_child_w)
        self.buffer = b""
        self.next_id = 0
        self.deadline = time.monotonic() + TIMEOUT_S

    def send(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        while True:
            reply = self.receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def receive(self):
        while b"\0" not in self.buffer:
            if time.monotonic() > self.deadline:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self.from_child, 65536)
            if not chunk:
                raise RuntimeError("chromium closed the protocol pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def evaluate(self, session, expression):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True},
                           session)
        return result.get("result", {}).get("value")

    def wait_for(self, session, expression):
        while time.monotonic() < self.deadline:
            try:
                if self.evaluate(session, expression):
                    return True
            except RuntimeError:
                pass  # the document is being replaced
            time.sleep(0.1)
        return False

    def close(self):
        try:
            self.send("Browser.close")
        except Exception:
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        subprocess.run(["rm", "-rf", self.profile], check=False)


def main():
    chromium, url, selector = sys.argv[1:4]
    browser = Browser(chromium, sys.argv[4:])
    try:
        pages = [t for t in browser.send("Target.getTargets")["targetInfos"] if t["type"] == "page"]
        session = browser.send("Target.attachToTarget",
                               {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        browser.send("Page.navigate", {"url": url}, session)
        found = f"document.readyState === 'complete' && !!document.querySelector({json.dumps(selector)})"
        if not browser.wait_for(session, found):
            print(f"no {selector} in {url}", file=sys.stderr)
            return 1
        # A mark on the old document: gone once the click has loaded a new one.
        browser.evaluate(session, "window.clickMark = 1; "
                         f"document.querySelector({json.dumps(selector)}).click()")
        if not browser.wait_for(session, "window.clickMark === undefined && "
                                         "document.readyState === 'complete'"):
            print("the click loaded no new document", file=sys.stderr)
            return 1
        print(browser.evaluate(session, "document.title + '\\n' + document.body.innerText"))
        return 0
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
