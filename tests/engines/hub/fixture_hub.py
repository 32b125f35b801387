#!/usr/bin/env python3
"""A stand-in for the model hub on 127.0.0.1, serving folders as repositories with the hub's URL layout.

    fixture_hub.py --repo org/name=/path/to/folder [--repo ...] [--log requests.log]
                   [--lfs-min-size 1024] [--cut org/name/file] [--corrupt org/name/file]
                   [--missing org/name/file] [--commit org/name=<sha>] [--damage org/name/file]
                   [--no-linked-etag] [--ignore-range] [--refuse-range] [--listed-commit org/name=<sha>]
                   [--served-commit org/name=<sha>] [--server-errors N] [--redirect-to URL]
                   [--huge-listing] [--no-size org/name/file]

Prints the port on the first line of stdout. Every repository has one commit (derived from its files, or
given with --commit), reachable as "main" or by its hash. Files of --lfs-min-size bytes or more are large (LFS) files: their
HEAD and GET redirect to /cdn/<sha256>, which honours Range requests. --cut ends the first transfer of
a file halfway; --corrupt advertises a wrong sha256; --damage serves a file with one byte changed;
--missing lists a file that then answers 404. --no-linked-etag leaves out X-Linked-Etag and X-Linked-Size,
as some mirrors do; --ignore-range answers every Range request with the whole file, --refuse-range with 416.
A hostile or failing hub: --listed-commit makes the listing name another commit than the one asked for,
--served-commit does the same in X-Repo-Commit; --server-errors answers the first N requests with HTTP 500
(-1: every request); --redirect-to sends large files to URL/<sha256> instead of /cdn ({port} is the hub's own port); --huge-listing pads
the listing to 16 MiB; --no-size lists a file without its size. /api/models/<repo>/commits/<branch> lists
the repository's one commit.
"""
import argparse
import hashlib
import http.server
import json
import os
import sys
import threading
import urllib.parse


class Repository:
    def __init__(self, name, folder, lfs_min_size):
        self.name = name
        self.files = {}
        for root, _, names in os.walk(folder):
            for file_name in sorted(names):
                path = os.path.join(root, file_name)
                relative = os.path.relpath(path, folder).replace(os.sep, "/")
                with open(path, "rb") as handle:
                    data = handle.read()
                self.files[relative] = {
                    "data": data,
                    "sha256": hashlib.sha256(data).hexdigest(),
                    "oid": hashlib.sha1(b"blob %d\0" % len(data) + data).hexdigest(),
                    "lfs": len(data) >= lfs_min_size,
                }
        digest = hashlib.sha1(name.encode())
        for relative in sorted(self.files):
            digest.update(relative.encode() + self.files[relative]["oid"].encode())
        self.commit = digest.hexdigest()


class Hub:
    def __init__(self, arguments):
        self.repositories = {}
        for spec in arguments.repo:
            name, folder = spec.split("=", 1)
            self.repositories[name] = Repository(name, folder, arguments.lfs_min_size)
        for spec in arguments.commit:
            name, commit = spec.split("=", 1)
            self.repositories[name].commit = commit
        self.cut = set(arguments.cut)
        self.corrupt = set(arguments.corrupt)
        self.missing = set(arguments.missing)
        self.damage = set(arguments.damage)
        self.linked_etag = not arguments.no_linked_etag
        self.ignore_range = arguments.ignore_range
        self.refuse_range = arguments.refuse_range
        self.log_path = arguments.log
        self.listed_commit = dict(spec.split("=", 1) for spec in arguments.listed_commit)
        self.served_commit = dict(spec.split("=", 1) for spec in arguments.served_commit)
        self.server_errors = arguments.server_errors
        self.redirect_to = arguments.redirect_to
        self.huge_listing = arguments.huge_listing
        self.no_size = set(arguments.no_size)
        self.lock = threading.Lock()

    def log(self, line):
        if not self.log_path:
            return
        with self.lock, open(self.log_path, "a") as handle:
            handle.write(line + "\n")

    def find(self, repo, revision):
        repository = self.repositories.get(repo)
        if repository and revision in ("main", repository.commit):
            return repository
        return None

    def advertised_sha256(self, key, entry):
        return "0" * 64 if key in self.corrupt else entry["sha256"]

    def take_server_error(self):
        with self.lock:
            if self.server_errors == 0:
                return False
            if self.server_errors > 0:
                self.server_errors -= 1
            return True

    def take_cut(self, key):
        with self.lock:
            if key in self.cut:
                self.cut.discard(key)
                return True
        return False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *_):
        pass

    def do_HEAD(self):
        self.handle_request(head=True)

    def do_GET(self):
        self.handle_request(head=False)

    def send_plain(self, status, body=b"", headers=None, head=False):
        self.send_response(status)
        for key, value in (headers or {}).items():
            self.send_header(key, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def handle_request(self, head):
        hub = self.server.hub
        parsed = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parsed.path)
        hub.log("%s %s %s" % (self.command, parsed.path, self.headers.get("Range", "-")))
        parts = path.lstrip("/").split("/")
        if hub.take_server_error():
            return self.send_plain(500, b"Internal Error", head=head)
        if path.startswith("/api/models/") and len(parts) >= 6 and parts[4] == "commits":
            return self.send_commits("/".join(parts[2:4]), head)
        if path.startswith("/api/models/") and len(parts) >= 6 and parts[4] == "revision":
            return self.send_revision("/".join(parts[2:4]), "/".join(parts[5:]), head)
        if len(parts) >= 5 and parts[2] == "resolve":
            return self.send_resolve("/".join(parts[0:2]), parts[3], "/".join(parts[4:]), head)
        if len(parts) == 4 and parts[0] == "cdn":
            return self.send_cdn("/".join(parts[1:3]), parts[3], head)
        self.send_plain(404, b"not found", head=head)

    def send_commits(self, repo, head):
        repository = self.server.hub.repositories.get(repo)
        if not repository:
            return self.send_plain(404, b'{"error": "Repository not found"}', head=head)
        page = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("p", ["0"])[0]
        commits = [{"id": repository.commit, "title": "Upload"}] if page == "0" else []
        self.send_plain(200, json.dumps(commits).encode(), {"Content-Type": "application/json"}, head)

    def send_revision(self, repo, revision, head):
        hub = self.server.hub
        repository = hub.find(repo, revision)
        if not repository:
            return self.send_plain(404, b'{"error": "Repository not found"}', head=head)
        siblings = []
        for relative, entry in sorted(repository.files.items()):
            sibling = {"rfilename": relative, "size": len(entry["data"]), "blobId": entry["oid"]}
            if repo + "/" + relative in hub.no_size:
                del sibling["size"]
            if entry["lfs"]:
                key = repo + "/" + relative
                sibling["lfs"] = {"sha256": hub.advertised_sha256(key, entry), "size": len(entry["data"])}
            siblings.append(sibling)
        for key in hub.missing:
            if key.startswith(repo + "/"):
                siblings.append({"rfilename": key[len(repo) + 1:], "size": 1, "blobId": "0" * 40})
        listing = {"id": repo, "sha": hub.listed_commit.get(repo, repository.commit), "siblings": siblings}
        if hub.huge_listing:
            listing["padding"] = "x" * (16 << 20)
        body = json.dumps(listing).encode()
        self.send_plain(200, body, {"Content-Type": "application/json"}, head)

    def send_resolve(self, repo, revision, relative, head):
        hub = self.server.hub
        repository = hub.find(repo, revision)
        entry = repository.files.get(relative) if repository else None
        if not entry:
            return self.send_plain(404, b"Entry not found", {"X-Error-Code": "EntryNotFound"}, head)
        headers = {"X-Repo-Commit": hub.served_commit.get(repo, repository.commit)}
        if entry["lfs"]:
            key = repo + "/" + relative
            if hub.linked_etag:
                headers["X-Linked-Etag"] = '"%s"' % hub.advertised_sha256(key, entry)
                headers["X-Linked-Size"] = str(len(entry["data"]))
            headers["ETag"] = '"%s"' % entry["oid"]
            redirect_to = (hub.redirect_to or "").replace("{port}", str(self.server.server_address[1]))
            headers["Location"] = ("%s/%s" % (redirect_to, entry["sha256"]) if redirect_to
                                   else "/cdn/%s/%s" % (repo, entry["sha256"]))
            return self.send_plain(302, b"", headers, head)
        headers["ETag"] = '"%s"' % entry["oid"]
        data = entry["data"]
        if repo + "/" + relative in hub.damage:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        self.send_plain(200, data, headers, head)

    def send_cdn(self, repo, sha256, head):
        hub = self.server.hub
        repository = hub.repositories.get(repo)
        found = None
        if repository:
            for relative, entry in repository.files.items():
                if entry["sha256"] == sha256:
                    found = (relative, entry)
        if not found:
            return self.send_plain(404, b"no such object", head=head)
        relative, entry = found
        data = entry["data"]
        if repo + "/" + relative in hub.damage:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        start = 0
        ranged = self.headers.get("Range")
        if ranged and hub.refuse_range:
            return self.send_plain(416, b"", {"Content-Range": "bytes */%d" % len(data)}, head)
        if ranged and hub.ignore_range:
            ranged = None
        if ranged and ranged.startswith("bytes=") and ranged.endswith("-"):
            start = int(ranged[len("bytes="):-1])
            if start >= len(data):
                return self.send_plain(416, b"", {"Content-Range": "bytes */%d" % len(data)}, head)
        body = data[start:]
        self.send_response(206 if start else 200)
        if start:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, len(data) - 1, len(data)))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if head:
            return
        if hub.take_cut(repo + "/" + relative):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.connection.shutdown(2)
            return
        self.wfile.write(body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repo", action="append", default=[])
    parser.add_argument("--log")
    parser.add_argument("--lfs-min-size", type=int, default=1024)
    parser.add_argument("--cut", action="append", default=[])
    parser.add_argument("--corrupt", action="append", default=[])
    parser.add_argument("--missing", action="append", default=[])
    parser.add_argument("--commit", action="append", default=[])
    parser.add_argument("--damage", action="append", default=[])
    parser.add_argument("--no-linked-etag", action="store_true")
    parser.add_argument("--ignore-range", action="store_true")
    parser.add_argument("--refuse-range", action="store_true")
    parser.add_argument("--listed-commit", action="append", default=[])
    parser.add_argument("--served-commit", action="append", default=[])
    parser.add_argument("--server-errors", type=int, default=0)
    parser.add_argument("--redirect-to")
    parser.add_argument("--huge-listing", action="store_true")
    parser.add_argument("--no-size", action="append", default=[])
    arguments = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.hub = Hub(arguments)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Exits when stdin closes, so the server never outlives the test that started it.
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
