#!/usr/bin/env python3
"""Loads a page in headless Chromium and clicks one element of it, as a user
would, through the DevTools protocol over a pipe (no port is opened). Waits
until the click has loaded a new document and prints that document's text.

    browser_click.py [--auth USER:PASSWORD] CHROMIUM URL CSS-SELECTOR [extra chromium flags...]

With --auth the test answers the browser's password prompt (an HTTP
authentication challenge) with USER:PASSWORD, the first time it comes; a
second challenge (the password was wrong) is cancelled, as a user gives up.
The number of prompts answered is written to standard error as "prompts: N".
Without it a challenge is left to the browser, which in headless mode has
nobody to ask.

Exit codes: 0 clicked and a new document loaded, 1 otherwise.
"""
import fcntl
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
        # Moved out of the way first: a pipe end may already be 3 or 4, and
        # dup2 onto itself would leave it close-on-exec (or clobber the other).
        def fds():
            r = fcntl.fcntl(to_child_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_child_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)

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
        self.on_event = None
        self.deadline = time.monotonic() + TIMEOUT_S

    def post(self, method, params=None, session=None):
        """Sends a command without waiting for its reply; returns its id."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_child, json.dumps(message).encode() + b"\0")
        return self.next_id

    def send(self, method, params=None, session=None):
        sent = self.post(method, params, session)
        while True:
            reply = self.receive()
            if "method" in reply and self.on_event:
                self.on_event(reply)
            if reply.get("id") == sent:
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


class PromptAnswerer:
    """Answers the authentication challenges of one page session."""

    def __init__(self, browser, session, credentials):
        self.browser = browser
        self.session = session
        self.user, _, self.password = credentials.partition(":")
        self.prompts = 0

    def __call__(self, event):
        params = event.get("params", {})
        if event["method"] == "Fetch.requestPaused":
            self.browser.post("Fetch.continueRequest", {"requestId": params["requestId"]},
                              self.session)
        elif event["method"] == "Fetch.authRequired":
            self.prompts += 1
            if self.prompts == 1:
                answer = {"response": "ProvideCredentials", "username": self.user,
                          "password": self.password}
            else:
                answer = {"response": "CancelAuth"}
            self.browser.post("Fetch.continueWithAuth",
                              {"requestId": params["requestId"], "authChallengeResponse": answer},
                              self.session)


def main():
    args = sys.argv[1:]
    credentials = None
    if args and args[0] == "--auth":
        credentials = args[1]
        args = args[2:]
    chromium, url, selector = args[0:3]
    browser = Browser(chromium, args[3:])
    answerer = None
    try:
        pages = [t for t in browser.send("Target.getTargets")["targetInfos"] if t["type"] == "page"]
        session = browser.send("Target.attachToTarget",
                               {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        if credentials is not None:
            answerer = PromptAnswerer(browser, session, credentials)
            browser.on_event = answerer
            browser.send("Fetch.enable", {"handleAuthRequests": True,
                                          "patterns": [{"urlPattern": "*"}]}, session)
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
        if answerer:
            print(f"prompts: {answerer.prompts}", file=sys.stderr)
        browser.on_event = None
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
