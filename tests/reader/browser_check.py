#!/usr/bin/env python3
"""Opens message pages in headless Chromium and shows that nothing in them
runs script or reaches the network.

The pages are made by `kivmsg html`: from a message whose HTML body is a
hostile fixture, whose every address points at a server this check runs on
127.0.0.1, and from every corpus message. Chromium is driven over the
DevTools protocol on a pipe: every request it is about to send is seen,
and the documents of the page and of its frames are read without running
script.

Corpus messages whose HTML body is converted from RTF written in rich text
(`htmlBodySource` "rtfConverted") must also show that body in the page's
frame: a word of its text in the framed document.

Pages from the fixture:
  control   the fixture itself, opened as a local file: scripts run and
            requests reach the server, which proves that both would be seen
            (once more without its <meta refresh>, which would take away
            the marks that its scripts leave in the document);
  page      the page as the tool makes it: rewritten, framed, under policy;
  framed    the same page with the fixture unrewritten in its frame under
            the policy, to show what the frame and the policy stop alone;
  rewritten the page's framed document opened alone, its policy taken out,
            to show what the rewriting removes by itself.
The last three must send nothing and run nothing, and still show the body,
also once the script link and the form's image button are clicked with the
mouse where they are left (in the control, the link runs and the form goes
out: the clicks are seen too).
A screenshot of the page and of one corpus page is left in --out, and of a
few pages converted from RTF in --out/rtf/.

As root (CI) the browser runs with --no-sandbox: its own sandbox refuses
root. The page's safety does not rest on it: the policy and the frame's
sandbox are the renderer's, and those are what this check tests.

  browser_check.py --kivmsg PATH --make-message PATH --corpus DIR --out DIR
                   [--chromium PATH]
Exits 0 when every check passes, 1 otherwise, 77 (after the fixture's
checks) when there is no corpus or no browser.
"""

import argparse
import base64
import html.parser
import http.server
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from html import escape as htmlescape
from pathlib import Path

# How long one protocol answer or one page load may take before the check
# fails; generous, for a loaded CI machine.
ANSWER_SECONDS = 30
# After a page's load event: time for timers, refreshes and late loads.
SETTLE_SECONDS = 0.8
# Corpus pages hold no timers of their own making: a short settle will do.
CORPUS_SETTLE = 0.1
MARKER = "HOSTILE FIXTURE BODY"
# Screenshots of pages converted from RTF: these where the corpus has them
# (an RTF sample with formatting, a short note, a memo, a contact), then
# others, up to RTF_SHOTS.
RTF_SHOTS = 4
RTF_PREFERRED = ("Sicos1977--RtfSampleEmail", "apache--quick",
                 "HiraokaHyperTools--A_memo", "hughbe--Sample_Contact")
# Schemes that never leave the machine.
LOCAL_SCHEMES = ("file:", "data:", "about:", "blob:", "chrome:",
                 "chrome-error:", "devtools:", "chrome-extension:")


# The exit status CTest reads as "skipped": only for a machine without the
# browser or the corpus, never for a check that could not be made.
SKIPPED = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# ---------------------------------------------------------------- the server

class Server:
    """Answers everything on 127.0.0.1 and remembers each path asked for."""

    def __init__(self):
        self.paths = []
        lock = threading.Lock()
        paths = self.paths
        gif = base64.b64decode(
            "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")

        class Handler(http.server.BaseHTTPRequestHandler):
            def answer(self):
                with lock:
                    paths.append(self.path)
                if self.path.endswith(".js"):
                    body, kind = (b"document.documentElement.setAttribute("
                                  b"'data-ran', 'external script');",
                                  "text/javascript")
                elif self.path.endswith(".css"):
                    body, kind = b"body { color: red }", "text/css"
                elif self.path.endswith((".png", ".gif", ".ico")):
                    body, kind = gif, "image/gif"
                else:
                    body, kind = b"<p>served</p>", "text/html"
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            do_GET = do_POST = do_HEAD = answer

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                                     Handler)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever,
                                       daemon=True)
        self.thread.start()

    def requests_for(self, page):
        return [p for p in list(self.paths) if p.startswith("/" + page + "/")]

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# --------------------------------------------------------------- the browser

class Browser:
    """Chromium with the DevTools protocol on fds 3 (in) and 4 (out)."""

    def __init__(self, chromium, profile, log):
        to_browser = os.pipe()
        from_browser = os.pipe()
        flags = [
            "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-default-browser-check",
            "--disable-extensions", "--disable-dev-shm-usage",
            "--user-data-dir=" + profile, "--remote-debugging-pipe",
            "--window-size=1024,900",
        ]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # the sandbox refuses root
        # The protocol wants fds 3 and 4. The child's shell moves the pipe
        # ends there before it becomes the browser: this process's own
        # descriptors (the server's socket may be 3) are never touched.
        move = 'exec "$0" "$@" 3<&%d 4>&%d %d<&- %d>&-' % (
            to_browser[0], from_browser[1], to_browser[0], from_browser[1])
        self.process = subprocess.Popen(
            ["/bin/sh", "-c", move, chromium] + flags + ["about:blank"],
            pass_fds=(to_browser[0], from_browser[1]),
            stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True)
        os.close(to_browser[0])
        os.close(from_browser[1])
        self.out = to_browser[1]
        self.inp = from_browser[0]
        self.buffer = b""
        self.next_id = 0
        self.sessions = {}  # session id -> kind of target
        self.frames = {}    # session id of a frame -> its frame id
        self.requests = []  # (request id, url) of all it was about to send
        self.blocked = {}   # request id -> why the browser stopped it
        self.loads = []     # sessions that fired a load event

    # The protocol: JSON messages ended by a zero byte.
    def post(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method,
                   "params": params or {}}
        if session:
            message["sessionId"] = session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.out, data):]
        return self.next_id

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.inp], [], [], left)
            if ready:
                chunk = os.read(self.inp, 1 << 16)
                check(chunk, "Chromium closed the protocol pipe (exit %s)" %
                      self.process.poll())
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None):
        wanted = self.post(method, params, session)
        deadline = time.monotonic() + ANSWER_SECONDS
        while True:
            message = self.receive(deadline)
            check(message is not None, "no answer to " + method)
            if message.get("id") == wanted:
                check("error" not in message,
                      "%s failed: %s" % (method, message.get("error")))
                return message["result"]
            self.event(message)

    def pump(self, seconds, until=None):
        deadline = time.monotonic() + seconds
        while True:
            if until is not None and until():
                return True
            message = self.receive(deadline)
            if message is None:
                return until is None
            self.event(message)

    def event(self, message):
        method = message.get("method")
        params = message.get("params", {})
        session = message.get("sessionId")
        if method == "Target.attachedToTarget":
            # A frame in a process of its own: watch it too before it runs.
            child = params["sessionId"]
            self.sessions[child] = params["targetInfo"]["type"]
            self.frames[child] = params["targetInfo"]["targetId"]
            self.watch(child)
            self.post("Runtime.runIfWaitingForDebugger", session=child)
        elif method == "Target.detachedFromTarget":
            self.sessions.pop(params.get("sessionId"), None)
        elif method == "Network.requestWillBeSent":
            self.requests.append((params["requestId"],
                                  params["request"]["url"]))
        elif method == "Network.loadingFailed" and params.get("blockedReason"):
            self.blocked[params["requestId"]] = params["blockedReason"]
        elif method == "Page.loadEventFired":
            self.loads.append(session)

    def watch(self, session):
        self.post("Network.enable", session=session)
        self.post("Page.enable", session=session)
        self.post("Target.setAutoAttach",
                  {"autoAttach": True, "waitForDebuggerOnStart": True,
                   "flatten": True}, session=session)

    def open_tab(self):
        self.target = self.call("Target.createTarget",
                                {"url": "about:blank"})["targetId"]
        self.page = self.call("Target.attachToTarget",
                              {"targetId": self.target,
                               "flatten": True})["sessionId"]
        self.sessions[self.page] = "page"
        for method in ("Network.enable", "Page.enable", "DOM.enable"):
            self.call(method, session=self.page)
        self.call("Target.setAutoAttach",
                  {"autoAttach": True, "waitForDebuggerOnStart": True,
                   "flatten": True}, session=self.page)
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1024, "height": 900, "deviceScaleFactor": 1,
                   "mobile": False}, session=self.page)

    def visit(self, url, settle=None):
        """Loads `url`; answers the requests it was about to send (address
        and, when it stopped one, why), the title, and the documents of the
        page and its frames."""
        self.requests = []
        self.blocked = {}
        self.loads = []
        self.call("Page.navigate", {"url": url}, session=self.page)
        loaded = self.pump(ANSWER_SECONDS, until=lambda: self.page in self.loads)
        check(loaded, "no load event for " + url)
        self.pump(SETTLE_SECONDS if settle is None else settle)
        return self.state()

    def state(self):
        """What visit() answers, as it stands now."""
        title = self.call("Target.getTargetInfo",
                          {"targetId": self.target})["targetInfo"]["title"]
        # Each document remembers the session its node ids belong to.
        documents = [self.call("DOM.getDocument", {"depth": -1, "pierce": True},
                               session=self.page)["root"]]
        documents[0]["session"] = self.page
        for session, kind in list(self.sessions.items()):
            if kind == "iframe":
                try:
                    documents.append(self.call(
                        "DOM.getDocument", {"depth": -1, "pierce": True},
                        session=session)["root"])
                    documents[-1]["session"] = session
                except Failure:
                    pass  # a frame that went away with its page
        remote = [(u, self.blocked.get(i)) for i, u in self.requests
                  if not u.startswith(LOCAL_SCHEMES)]
        return remote, title, documents

    def click(self, documents, wanted):
        """Clicks with the mouse, as a reader would, the middle of the first
        node that `wanted` accepts, then lets what follows happen. False
        when no node is accepted or none shows."""
        for document in documents:
            for node in walk([document]):
                if wanted(node):
                    return self.click_node(document["session"], node)
        return False

    def click_node(self, session, node):
        target = {"backendNodeId": node["backendNodeId"]}
        try:
            self.call("DOM.scrollIntoViewIfNeeded", target, session=session)
            quads = self.call("DOM.getContentQuads", target,
                              session=session)["quads"]
            origin, owner = self.frame_origin(session)
        except Failure:
            return False  # a node that is not laid out
        if not quads:
            return False
        inner = sum(quads[0][0::2]) / 4, sum(quads[0][1::2]) / 4
        x, y = origin[0] + inner[0], origin[1] + inner[1]
        # A click that missed would prove nothing: the point must be the
        # node's in its frame, and the frame's in the page.
        for where, point, expected in ((session, inner, node),
                                       (self.page, (x, y), owner)):
            if expected is None:
                continue
            hit = self.call("DOM.getNodeForLocation",
                            {"x": int(point[0]), "y": int(point[1])},
                            session=where)["backendNodeId"]
            check(hit == expected["backendNodeId"],
                  "a click at %d,%d would miss %s" %
                  (point[0], point[1], expected.get("nodeName")))
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent",
                      {"type": kind, "x": x, "y": y, "button": "left",
                       "clickCount": 1}, session=self.page)
        self.pump(SETTLE_SECONDS)
        return True

    def frame_origin(self, session):
        """Where the viewport of a frame in a process of its own lies in
        the page's (the content box of its frame element), and that
        element; none for the page itself."""
        if session == self.page:
            return (0, 0), None
        owner = self.call("DOM.getFrameOwner",
                          {"frameId": self.frames[session]},
                          session=self.page)
        content = self.call("DOM.getBoxModel",
                            {"backendNodeId": owner["backendNodeId"]},
                            session=self.page)["model"]["content"]
        owner["nodeName"] = "its frame"
        return (content[0], content[1]), owner

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", {"format": "png"},
                         session=self.page)["data"]
        Path(path).write_bytes(base64.b64decode(data))

    def close(self):
        try:
            self.post("Browser.close")
            self.process.wait(timeout=10)
        except Exception:
            pass
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        # Its helpers (renderers, the zygote) are in its session: none may
        # outlive the check.
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.close(self.out)
        os.close(self.inp)


def walk(documents):
    """Every node of the documents, frames' documents included."""
    stack = list(documents)
    while stack:
        node = stack.pop()
        yield node
        stack.extend(node.get("children", []))
        stack.extend(node.get("shadowRoots", []))
        if "contentDocument" in node:
            stack.append(node["contentDocument"])


def text_of(node):
    return "".join(n.get("nodeValue", "") for n in walk([node])
                   if n.get("nodeType") == 3)


def script_link(node):
    return node.get("nodeName") == "A" and text_of(node) == "A script link."


def image_submit(node):
    attributes = node.get("attributes", [])
    return (node.get("nodeName") == "INPUT" and
            dict(zip(attributes[0::2], attributes[1::2])).get("type") ==
            "image")


def findings(documents):
    """What script left behind, whether the body shows, and the inline
    images, in the documents."""
    ran, shown, inline = [], False, []
    for node in walk(documents):
        attributes = node.get("attributes", [])
        pairs = dict(zip(attributes[0::2], attributes[1::2]))
        if "data-ran" in pairs:
            ran.append(pairs["data-ran"])
        if node.get("nodeType") == 3 and MARKER in node.get("nodeValue", ""):
            shown = True
        if node.get("nodeName") == "IMG" and pairs.get("alt") == "inline logo":
            inline.append(pairs.get("src", ""))
    return ran, shown, inline


# ------------------------------------------------------------------ the pages

def png(width, height):
    """A small PNG in two colours, made here: no binary in the repository."""
    rows = b""
    for y in range(height):
        rows += b"\0" + b"".join(
            b"\x20\x60\xc0" if (x // 8 + y // 8) % 2 else b"\xf0\xa0\x20"
            for x in range(width))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0,
                                       0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


POLICY = ('<meta http-equiv="Content-Security-Policy" content="'
          "default-src 'none'; img-src data:; style-src 'unsafe-inline'\">")
# The title the page must keep: the message's subject as text, never run.
SUBJECT = ("<img src=x onerror=alert(1)> Everything at once</title><script>"
           "document.title='HEADER RAN'</script>")


def run_tool(args):
    run = subprocess.run(args, capture_output=True, text=True, timeout=120)
    check(run.returncode == 0, "%s failed (%d): %s" %
          (" ".join(args[:2]), run.returncode, run.stderr[-2000:]))
    return run.stdout


class SrcdocOf(html.parser.HTMLParser):
    """The srcdoc of the page's frame, its references resolved."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.srcdoc = None
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        if tag == "iframe" and self.srcdoc is None:
            self.srcdoc = dict(attrs).get("srcdoc")


def fixture_pages(args, fixture, server, work, out, logo):
    """The page of a message made from the fixture, and the two pages that
    take one defence away each."""
    bodies = {}
    for name in ("page", "framed", "rewritten"):
        body = work / (name + ".html")
        body.write_text(fixture.replace("__SERVER__",
                                        server.base + "/" + name))
        message = work / (name + ".msg")
        run_tool([args.make_message, str(body), str(logo), str(message)])
        bodies[name] = (body, run_tool([args.kivmsg, "html", str(message)]))
    page = bodies["page"][1]
    (out / "page.html").write_text(page)
    srcdoc = SrcdocOf(bodies["rewritten"][1]).srcdoc
    check(srcdoc and srcdoc.count(POLICY) == 1,
          "the framed document has no policy of its own")
    (out / "rewritten.html").write_text(srcdoc.replace(POLICY, ""))
    # The fixture itself, unrewritten, in the frame of the tool's page.
    raw = POLICY + bodies["framed"][0].read_text()
    framed = re.sub(r'srcdoc="[^"]*"',
                    lambda _: 'srcdoc="%s"' % htmlescape(raw, quote=True),
                    bodies["framed"][1], count=1)
    check(framed != bodies["framed"][1], "the page has no framed document")
    (out / "framed.html").write_text(framed)


def rtf_converted(kivmsg, folder):
    """The corpus messages whose HTML body is converted from RTF: the stem
    of each file's name, and a word of its body that the page must show."""
    out = {}
    for line in run_tool([kivmsg, "json", "-r", str(folder)]).splitlines():
        record = json.loads(line)
        if record.get("htmlBodySource") != "rtfConverted":
            continue
        words = [w for w in re.findall(r"\w{4,}", record["body"])]
        out[Path(record["file"]).stem] = words[0] if words else None
    return out


def frame_text(documents):
    """The text of every frame's document, as one string: those in the
    page's process, and those of a process of their own (documents after
    the page's); None where the page has no frame."""
    inner = [n["contentDocument"] for n in walk(documents[:1])
             if "contentDocument" in n]
    frames = inner + documents[1:]
    return " ".join(text_of(d) for d in frames) if frames else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kivmsg", required=True)
    parser.add_argument("--make-message", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--chromium", default=os.environ.get("KIVMSG_CHROMIUM"))
    args = parser.parse_args()

    chromium = args.chromium or shutil.which("chromium") or shutil.which(
        "chromium-browser")
    if not chromium:
        print("skipped: no chromium on PATH (Debian package chromium; "
              ".ci/deps installs it) and no --chromium")
        return SKIPPED
    corpus_folder = Path(args.corpus, "msg")
    out = Path(args.out)
    if out.exists():
        shutil.rmtree(out)
    out.mkdir(parents=True)
    started = time.monotonic()
    fixture = Path(__file__).with_name("fixtures") / "hostile.html"
    work = Path(tempfile.mkdtemp(prefix="kivmsg-browser-"))
    server = Server()
    log = open(out / "chromium.log", "wb")
    browser = None
    try:
        # Each page's addresses lead to a folder of the server of its own.
        logo = work / "logo.png"
        logo.write_bytes(png(48, 24))
        text = fixture.read_text()
        pages = {}
        for name in ("control", "staying"):
            pages[name] = work / (name + ".html")
            pages[name].write_text(text.replace(
                "__SERVER__", server.base + "/control"))
        refresh = '<meta http-equiv="refresh"'
        check(refresh in text, "the fixture changed")
        pages["staying"].write_text(pages["staying"].read_text().replace(
            refresh, '<meta name="no-refresh"'))
        fixture_pages(args, text, server, work, out, logo)

        corpus = []
        converted = {}
        if corpus_folder.is_dir():
            converted = rtf_converted(args.kivmsg, corpus_folder)
            check(converted, "no corpus message has its HTML body converted "
                  "from RTF: the frame of none would be checked")
            corpus_out = out / "corpus"
            run_tool([args.kivmsg, "html", "-r", str(corpus_folder),
                      "-o", str(corpus_out)])
            corpus = sorted(corpus_out.glob("*.html"))
            check(corpus, "no corpus message made a page")

        browser = Browser(chromium, str(work / "profile"), log)
        browser.open_tab()

        # The controls: what the detectors must see when nothing stops it.
        remote, _, _ = browser.visit(pages["control"].as_uri())
        reached = server.requests_for("control")
        for path in ("/control/refresh", "/control/script-image",
                     "/control/remote.png"):
            check(path in reached, "the control page did not reach %s: the "
                  "check cannot see requests (it saw %s)" % (path, reached))
        check(remote, "the protocol saw no request from the control page")
        _, title, documents = browser.visit(pages["staying"].as_uri())
        ran, shown, _ = findings(documents)
        check(ran and "RAN" in title and shown,
              "no script ran in the control page: the check cannot see "
              "scripts (title %r, marks %s)" % (title, ran))
        # A reader's clicks: the script link runs, the form goes out.
        check(browser.click(documents, script_link),
              "the control page shows no script link")
        _, title, documents = browser.state()
        check("script link" in findings(documents)[0], "clicking the control "
              "page's script link ran nothing: the check cannot click")
        check(browser.click(documents, image_submit),
              "the control page shows no image button")
        check("/control/form" in server.requests_for("control"),
              "clicking the control page's image button sent no form: the "
              "check cannot click")
        print("control: %d requests reached the server, %d seen by the "
              "browser; scripts left %s" % (len(reached), len(remote),
                                           sorted(set(ran))))

        for name in ("page", "framed", "rewritten"):
            remote, title, documents = browser.visit(
                (out / (name + ".html")).as_uri())
            ran, shown, inline = findings(documents)
            # What a reader may click: the script link and the form's image
            # button, where they are left.
            clicked = [what for what, wanted in (("script link", script_link),
                                                 ("image button",
                                                  image_submit))
                       if browser.click(documents, wanted)]
            if name == "framed":
                check(len(clicked) == 2, "framed: not everything to click "
                      "shows: clicked %s" % clicked)
            remote, title, documents = browser.state()
            ran, shown, inline = findings(documents)
            check(not server.requests_for(name),
                  "%s: the server was reached: %s" %
                  (name, server.requests_for(name)))
            # The rewriting leaves nothing to ask for; unrewritten, the
            # policy stops every request before it is sent.
            sent = [r for r in remote if name != "framed" or not r[1]]
            check(not sent, "%s: requests were sent: %s" % (name, sent))
            check(not ran, "%s: script ran: %s" % (name, ran))
            # The page's own title is the subject, escaped: the same text.
            expected = SUBJECT if name != "rewritten" else None
            check(title == expected if expected else "RAN" not in title,
                  "%s: script set the title %r" % (name, title))
            check(shown, "%s: the body does not show" % name)
            if name != "framed":
                check(inline and all(s.startswith("data:image/png;base64,")
                                     for s in inline),
                      "%s: the inline image is not inline: %s" %
                      (name, inline))
            print("%s: no request sent (%d stopped: %s), no script, body "
                  "shown; clicked %s" %
                  (name, len(remote),
                   ", ".join(sorted(set(r[1] for r in remote))) or "none",
                   ", ".join(clicked) or "nothing (none left)"))
            if name == "page":
                browser.screenshot(out / "hostile-page.png")

        shot = None
        rtf_out = out / "rtf"
        rtf_out.mkdir()
        wanted = [n for n in RTF_PREFERRED if n in converted]
        wanted += sorted(set(converted) - set(wanted))
        wanted = set(wanted[:RTF_SHOTS])
        rtf_shots = []
        for page in corpus:
            remote, title, documents = browser.visit(page.as_uri(),
                                                     settle=CORPUS_SETTLE)
            ran, _, _ = findings(documents)
            check(not remote, "%s: requests: %s" % (page.name, remote[:5]))
            check(not ran and "RAN" not in title,
                  "%s: script ran: %s" % (page.name, ran))
            if shot is None and page.name.startswith("lolo101--gutschein"):
                shot = out / "corpus-page.png"
                browser.screenshot(shot)
            if page.stem in converted:
                word = converted[page.stem]
                shown = frame_text(documents)
                # A body of white space alone shows nothing, in its frame.
                check(shown is not None and (word is None or word in shown),
                      "%s: the body converted from RTF does not show in the "
                      "frame (%r not in %r)" %
                      (page.name, word, (shown or "no frame")[:200]))
                if page.stem in wanted:
                    rtf_shots.append(rtf_out / (page.stem + ".png"))
                    browser.screenshot(rtf_shots[-1])
        if corpus:
            print("corpus: %d pages, no request and no script in any; %d "
                  "with a body converted from RTF, each shown in its frame" %
                  (len(corpus), len(converted)))
        print("screenshots: %s" % ", ".join(
            str(p) for p in [out / "hostile-page.png", shot] + rtf_shots
            if p))
        print("browser check: %.1f s" % (time.monotonic() - started))
        if not corpus_folder.is_dir():
            print("skipped: no corpus at %s (set KIVMSG_CORPUS_DIR); the "
                  "fixture's pages passed" % corpus_folder)
            return SKIPPED
        return 0
    except Failure as failure:
        print("browser check failed: %s (Chromium's log: %s)" %
              (failure, out / "chromium.log"), file=sys.stderr)
        return 1
    finally:
        if browser is not None:
            browser.close()
        server.stop()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
