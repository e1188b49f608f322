"""What the two real-browser suites share: a throwaway machine root, the agent's native driver,
browser runs bounded in time, and failures that say what the browser showed."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DRIVER = os.environ["BC_BROWSER_DRIVER"]
USER = "tester"


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


def note(text):
    print(text, flush=True)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def save(path, value):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f)


class Machine:
    """A folder standing in for drive C:, removed afterwards unless BC_KEEP is set."""

    def __init__(self, name):
        self.top = tempfile.mkdtemp(prefix=f"bc-{name}-")
        self.root = os.path.join(self.top, "C")
        self.user = os.path.join(self.root, "Users", USER)

    def path(self, *parts):
        return os.path.join(self.top, *parts)

    def driver(self, *args):
        run = subprocess.run([DRIVER, self.root, *args], capture_output=True, text=True, timeout=120)
        if run.stderr:
            note(run.stderr.rstrip())
        check(run.returncode == 0, f"driver {' '.join(args)} exited {run.returncode}")
        return run.stdout

    def inventory(self, browser):
        records = [json.loads(line) for line in self.driver("inventory").splitlines()]
        return {r["extension_id"]: r for r in records if r["browser"] == browser}

    def close(self):
        if not os.environ.get("BC_KEEP"):
            shutil.rmtree(self.top, ignore_errors=True)


def in_namespace(mounts, argv):
    """argv run in a mount namespace of its own where each (source, target) folder is bound over
    the system one: the browsers read a few machine-wide folders (external extensions, the
    distribution folder), and the test must not write there. Bounded by `timeout`; the process
    returned is that `timeout`, which passes SIGTERM on to the browser."""
    binds = " && ".join(f'mount --bind "${{{2 * i + 1}}}" "${{{2 * i + 2}}}"' for i in range(len(mounts)))
    script = (binds + " && " if binds else "") + f'shift {2 * len(mounts)} && exec timeout -k 10 120 "$@"'
    flat = [p for pair in mounts for p in pair]
    return subprocess.Popen(["unshare", "-r", "-m", "sh", "-c", script, "sh", *flat, *argv],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, start_new_session=True)


def finish(proc, grace=30):
    """Asks the browser to quit (SIGTERM, which both browsers answer with an orderly shutdown
    that writes their files) and waits, bounded, for it; its output."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        out, _ = proc.communicate(timeout=grace)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, _ = proc.communicate(timeout=10)
        raise Failure("the browser did not quit within %d s of SIGTERM" % grace)
    return out


def exited(proc, seconds):
    """Waits, bounded, for a browser that quits by itself; its output."""
    try:
        out, _ = proc.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        finish(proc)
        raise Failure(f"the browser did not quit by itself within {seconds} s")
    return out


def wait_for(condition, seconds, what):
    """Polls a browser's files until `condition` holds; a real browser's work takes real time."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not within {seconds} s")
        time.sleep(0.2)


def main(name, body):
    machine = Machine(name)
    started = time.monotonic()
    try:
        body(machine)
    except Exception as e:  # a browser's file missing or malformed fails the suite the same way
        note(f"FAIL: {e!r}" if not isinstance(e, Failure) else f"FAIL: {e}")
        note(f"(files kept in {machine.top})")
        return 1
    note(f"{name}: passed in {time.monotonic() - started:.0f} s")
    machine.close()
    return 0


def run(name, body):
    sys.exit(main(name, body))
