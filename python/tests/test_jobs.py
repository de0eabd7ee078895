"""The jobs through Python: the same files as the tool, names chosen as the tool does, nothing
replaced, and a job stopped by a progress callable, by Ctrl-C or by SIGINT from outside leaves
nothing under its output's name and raises in the caller."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

import tarnwick
from test_image import TOOL, compress as tool_compress, disc_bytes


@pytest.fixture
def wud(tmp_path):
    path = tmp_path / "game.wud"
    path.write_bytes(disc_bytes(60, 3))
    return path


def test_jobs_write_what_the_tool_writes(tmp_path, wud):
    calls = []
    qpk = tarnwick.compress(str(wud), progress=lambda done, total: calls.append((done, total)))
    assert qpk == str(tmp_path / "game.qpk")
    assert calls and calls[-1][0] == calls[-1][1] and all(a[0] <= b[0] for a, b in zip(calls, calls[1:]))
    (tmp_path / "tool").mkdir()
    by_tool = tool_compress(tmp_path / "tool", wud.read_bytes())
    assert open(qpk, "rb").read() == open(by_tool, "rb").read()
    with open(qpk, "rb") as file:  # a file object as the source: its logical bytes, compressed again
        tarnwick.compress(file, tmp_path / "again.qpk")
    assert open(tmp_path / "again.qpk", "rb").read() == open(qpk, "rb").read()
    os.remove(wud)
    assert tarnwick.expand(qpk) == str(wud)
    assert wud.read_bytes() == disc_bytes(60, 3)
    tarnwick.verify(str(wud), qpk)
    tarnwick.expand_to_parts(qpk, tmp_path / "set_part1.wud")
    assert (tmp_path / "set_part1.wud").read_bytes() == wud.read_bytes()


def test_hashes_are_the_tools(tmp_path, wud):
    printed = subprocess.run([TOOL, str(wud), "-hash"], check=True, capture_output=True,
                             text=True).stdout
    lines = dict(line.split(": ", 1) for line in printed.splitlines() if ": " in line)
    hashes = tarnwick.hash(str(wud))
    assert (hashes.crc32, hashes.md5, hashes.sha1) == (lines["CRC32"], lines["MD5"], lines["SHA1"])
    with open(wud, "rb") as file:
        assert tarnwick.hash(file) == hashes


def test_nothing_is_replaced_and_differences_are_errors(tmp_path, wud):
    (tmp_path / "game.qpk").write_bytes(b"mine")
    with pytest.raises(FileExistsError) as taken:
        tarnwick.compress(str(wud))
    assert taken.value.filename == str(tmp_path / "game.qpk")
    assert (tmp_path / "game.qpk").read_bytes() == b"mine"
    other = tmp_path / "other.wud"
    other.write_bytes(disc_bytes(60, 4))
    with pytest.raises(tarnwick.ImagesDifferError):
        tarnwick.verify(str(wud), str(other))
    qpk = tarnwick.compress(str(wud), tmp_path / "kept.qpk")
    with open(qpk, "rb") as file:  # a path against a file object, either way round
        tarnwick.verify(wud, file)
        with pytest.raises(tarnwick.ImagesDifferError):
            tarnwick.verify(file, other)


@pytest.mark.parametrize("stop", ["exception", "ctrl-c"])
def test_a_stopped_job_leaves_nothing_and_raises(tmp_path, wud, stop):
    def progress(done, total):
        if done > 0:
            if stop == "exception":
                raise RuntimeError("enough")
            os.kill(os.getpid(), signal.SIGINT)  # as Ctrl-C in the terminal would

    expected = RuntimeError if stop == "exception" else KeyboardInterrupt
    with pytest.raises(expected):
        tarnwick.compress(str(wud), tmp_path / "out.qpk", progress=progress)
    assert sorted(os.listdir(tmp_path)) == ["game.wud"]


def test_sigint_from_outside_stops_a_job(tmp_path):
    big = tmp_path / "big.wud"
    with big.open("wb") as file:
        file.write(os.urandom(1 << 20))
        file.truncate(1 << 30)
    script = textwrap.dedent(f"""
        import os, sys, time, tarnwick
        def progress(done, total):
            if done:
                print("started", flush=True)
                time.sleep(0.01)
        try:
            tarnwick.compress({str(big)!r}, {str(tmp_path / 'big.qpk')!r}, progress=progress)
        except KeyboardInterrupt:
            sys.exit(42)
        sys.exit(0)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, text=True)
    assert child.stdout.readline().strip() == "started"
    child.send_signal(signal.SIGINT)
    child.stdout.read()
    assert child.wait(60) == 42
    assert sorted(os.listdir(tmp_path)) == ["big.wud"]
    big.unlink()


def test_the_module_runs_as_a_command(tmp_path, wud):
    def run(*arguments):
        return subprocess.run([sys.executable, "-m", "tarnwick", *arguments], capture_output=True, text=True)

    hashed = run("hash", str(wud))
    assert hashed.returncode == 0 and hashed.stdout.startswith("CRC32: ") and hashed.stderr == ""
    assert run("compress", str(wud)).stdout == str(tmp_path / "game.qpk") + "\n"
    info = run("info", str(tmp_path / "game.qpk"))
    assert "kind: qpk\n" in info.stdout and f"part: {tmp_path / 'game.qpk'}\n" in info.stdout
    refused = run("compress", str(wud))  # the output is there now
    assert refused.returncode == 1 and "game.qpk" in refused.stderr


def test_a_file_objects_exception_stops_a_job_and_reaches_the_caller(tmp_path, wud):
    from test_image import FailingFile

    data = wud.read_bytes()
    with pytest.raises(ValueError, match="archive cut short"):
        tarnwick.compress(FailingFile(data, len(data) // 2, ValueError("archive cut short")), tmp_path / "out.qpk")
    with pytest.raises(ValueError, match="archive cut short"):
        tarnwick.hash(FailingFile(data, len(data) // 2, ValueError("archive cut short")))
    with pytest.raises(ValueError, match="archive cut short"):
        tarnwick.verify(wud, FailingFile(data, len(data) // 2, ValueError("archive cut short")))
    assert sorted(os.listdir(tmp_path)) == ["game.wud"]
