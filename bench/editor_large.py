"""The editor's read routes on a large document, as a writer meets them: every
request comes right after a page changed, so no answer can be the one made for
the request before. Run by `bash bench/editor_http.sh large [PAGES]`.

    python3 bench/editor_large.py <velkin binary> <project made by make_corpus.py>

Starts the program on a free port with HOME in a temporary folder, opens the
project and prints, for each route, the median and the largest time of 30
requests from one connection, and the answer's size:
  - /api/tree, /api/search and /api/page after a page was changed by hand
    (another program wrote the file: the editor learns of it by itself);
  - the same after the page was saved through /api/page/save;
  - /api/app after a change.

"""
import http.client
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROUNDS = 30


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    binary, project = sys.argv[1], os.path.abspath(sys.argv[2])
    home = tempfile.mkdtemp(prefix="velkin-large-")
    port = free_port()
    base = "http://127.0.0.1:%d" % port
    env = dict(os.environ, HOME=home, VELKIN_PORT=str(port))
    env.pop("DISPLAY", None)
    server = subprocess.Popen([binary, project], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        conn = None
        for _ in range(100):
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
                conn.request("GET", "/api/status")
                conn.getresponse().read()
                break
            except OSError:
                time.sleep(0.1)

        def get(target):
            conn.request("GET", urllib.parse.quote(target, safe="/?&=%"))
            r = conn.getresponse()
            body = r.read()
            assert r.status == 200, (target, r.status, body[:200])
            return body

        def post(route, body):
            data = json.dumps(body, ensure_ascii=False).encode()
            conn.request("POST", route, data, {"Origin": base, "Content-Type": "application/json"})
            r = conn.getresponse()
            out = r.read()
            assert r.status == 200, (route, r.status, out[:200])
            return json.loads(out)

        doc = sorted(os.listdir(os.path.join(project, "documents")))[0]
        content = os.path.join(project, "documents", doc, "content")
        sections = json.load(open(os.path.join(content, "sections.json"), encoding="utf-8"))
        # A page in the middle of the last section: deep in the tree.
        sec = sections[-1]["id"]
        slugs = sorted(f[:-3] for f in os.listdir(os.path.join(content, sec)) if f.endswith(".md"))
        slug = slugs[len(slugs) // 2]
        path = os.path.join(content, sec, slug + ".md")
        pages = sum(1 for s in sections for f in os.listdir(os.path.join(content, s["id"])) if f.endswith(".md"))
        scope = "_project=%s&_document=%s" % (project, doc)
        print("  %d pages in %d sections; the changed page is %s/%s" % (pages, len(sections), sec, slug))

        page = json.loads(get("/api/page?section=%s&slug=%s&%s" % (sec, slug, scope)))
        routes = (
            # As the front end asks: the open page's section, a filter over
            # every title, and every section's pages (the link dialog).
            ("/api/tree open=section", "/api/tree?open=%s&%s" % (sec, scope)),
            ("/api/tree filter=ниц", "/api/tree?filter=" + urllib.parse.quote("ниц") + "&" + scope),
            ("/api/tree open=*", "/api/tree?open=*&" + scope),
            # A word on most pages (forty results, an early stop in each page)
            # and one on none (every page read to its end).
            ("/api/search q=порт", "/api/search?q=" + urllib.parse.quote("порт") + "&" + scope),
            ("/api/search q=нигде", "/api/search?q=" + urllib.parse.quote("нигденет") + "&" + scope),
            ("/api/page", "/api/page?section=%s&slug=%s&%s" % (sec, slug, scope)),
            ("/api/app", "/api/app?" + scope),
        )
        t = time.perf_counter()
        for _, target in routes:
            get(target)
        print("  first answers after opening (nothing read yet): %.0f ms for the routes" % ((time.perf_counter() - t) * 1000))

        def by_hand(i):
            with open(path, "a", encoding="utf-8") as f:
                f.write("\n")

        rev = [page["rev"]]

        def saved(i):
            r = post("/api/page/save", {"_project": project, "_document": doc, "section": sec, "slug": slug,
                                        "meta": page["meta"], "blocks": page["blocks"] + [
                                            {"type": "paragraph", "text": "Правка номер %d." % i}]})
            rev[0] = r.get("rev", rev[0])

        for how, change in (("changed by hand", by_hand), ("saved by the editor", saved)):
            for label, target in routes:
                if label == "/api/app" and how != "changed by hand":
                    continue
                times = []
                size = 0
                for i in range(ROUNDS):
                    change(i)
                    t = time.perf_counter()
                    size = len(get(target))
                    times.append((time.perf_counter() - t) * 1000)
                print("  %-26s after a page %-20s median %7.1f ms  max %7.1f ms  (%d requests, %d KB)" % (
                    label, how, statistics.median(times), max(times), ROUNDS, size // 1024))
    finally:
        server.kill()
        server.wait()
        subprocess.run(["rm", "-rf", home])


if __name__ == "__main__":
    main()
