"""tarnwick.open and Image against the tool that wrote the images: the same logical bytes from a
.qpk, a raw image, a part set and a file object; damage, errors and a file object's own
exceptions as Python users expect them."""
import ctypes
import errno
import io
import os
import random
import shutil
import subprocess
import sys
import zipfile

import pytest

import tarnwick

BLOCK = 32768
# The tool that writes the images the tests read: the build tree's, or the installed one.
TOOL = os.environ.get("TARNWICK_TOOL") or shutil.which("tarnwick") or "tarnwick"


def disc_bytes(blocks: int, seed: int) -> bytes:
    """Random blocks, repeats and zeros, with a short tail: every kind of stored block."""
    rng = random.Random(seed)
    unique = [rng.randbytes(BLOCK) for _ in range(4)]
    pieces = [unique[i % 4] if i % 3 else bytes(BLOCK) for i in range(blocks)]
    return b"".join(pieces) + rng.randbytes(777)


def compress(tmp_path, raw: bytes, name: str = "game") -> str:
    wud = tmp_path / f"{name}.wud"
    wud.write_bytes(raw)
    subprocess.run([TOOL, str(wud), "-noverify"], check=True, capture_output=True)
    wud.unlink()
    return str(tmp_path / f"{name}.qpk")


@pytest.fixture(scope="module")
def raw():
    return disc_bytes(40, 7)


@pytest.fixture
def qpk(tmp_path, raw):
    return compress(tmp_path, raw)


def test_a_qpk_reads_as_its_raw_image(qpk, raw):
    with tarnwick.open(qpk) as image:
        assert image.size == len(raw)
        assert image.kind == "qpk"
        assert image.parts == [qpk]
        assert image.readall() == raw
        assert image.read(10) == b""
        assert image.seek(-1000, io.SEEK_END) == len(raw) - 1000
        assert image.read(2000) == raw[-1000:]
        image.seek(BLOCK - 5)
        buffer = bytearray(10)
        assert image.readinto(memoryview(buffer)) == 10 and bytes(buffer) == raw[BLOCK - 5:BLOCK + 5]
        assert image.tell() == BLOCK + 5
        assert image.read_at(3 * BLOCK, 100) == raw[3 * BLOCK:3 * BLOCK + 100]
        facts = image.facts()
        assert (facts.kind, facts.logical_size, facts.block_size, facts.parts, facts.damaged) == (
            "qpk", len(raw), BLOCK, 1, False)
        assert facts.zero_blocks > 0
        assert isinstance(facts, tarnwick.ImageFacts)
    assert image.closed
    with pytest.raises(ValueError):
        image.read(1)


def test_buffered_and_text_layers_work_over_an_image(qpk, raw):
    with tarnwick.open(qpk) as image, io.BufferedReader(image, 4096) as buffered:
        assert buffered.read(5000) == raw[:5000]
        buffered.seek(BLOCK)
        assert buffered.read(3) == raw[BLOCK:BLOCK + 3]


def test_raw_images_and_part_sets_read_as_one_image(tmp_path, raw):
    (tmp_path / "plain.wud").write_bytes(raw)
    with tarnwick.open(tmp_path / "plain.wud") as image:
        assert (image.kind, image.read()) == ("raw", raw)
    # A set as the dumper writes it: parts of 2 GiB (sparse here), the last shorter.
    part = 1 << 31
    first = tmp_path / "set_part1.wud"
    with first.open("wb") as file:
        file.write(raw[:1000])
        file.truncate(part)
    (tmp_path / "set_part2.wud").write_bytes(raw)
    with tarnwick.open(str(first)) as image:
        assert image.kind == "part set"
        assert image.parts == [str(first), str(tmp_path / "set_part2.wud")]
        assert image.size == part + len(raw)
        assert image.read_at(0, 1000) == raw[:1000]
        assert image.read_at(part - 10, 20) == bytes(10) + raw[:10]
    first.unlink()  # 2 GiB, if only in holes


def test_file_objects_read_as_the_file_by_path(qpk, raw, tmp_path):
    data = open(qpk, "rb").read()
    with tarnwick.open(io.BytesIO(data)) as image:
        assert image.parts == []
        assert image.read() == raw
    archive = tmp_path / "dumps.zip"
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_STORED) as writer:
        writer.writestr("game.qpk", data)
    with zipfile.ZipFile(archive) as reader, reader.open("game.qpk") as member, tarnwick.open(member) as image:
        assert image.read_at(5 * BLOCK, 5000) == raw[5 * BLOCK:5 * BLOCK + 5000]


class FailingFile(io.BytesIO):
    """A file object that fails once reads reach past a point, as a broken archive does."""

    def __init__(self, data: bytes, fails_at: int, exception: BaseException) -> None:
        super().__init__(data)
        self.fails_at = fails_at
        self.exception = exception

    def readinto(self, buffer):
        if self.tell() + len(buffer) > self.fails_at:
            raise self.exception
        return super().readinto(buffer)


def test_a_file_objects_exception_reaches_the_caller(qpk):
    data = open(qpk, "rb").read()
    with tarnwick.open(FailingFile(data, len(data) - BLOCK, ValueError("broken archive"))) as image:
        with pytest.raises(ValueError, match="broken archive"):
            image.read()
    with pytest.raises(ZeroDivisionError):
        tarnwick.open(FailingFile(data, 10, ZeroDivisionError()))


def c_read(path, length: int) -> bytes:
    """The C reader's bytes: one tarnwick_read from 0, straight through the library."""
    from tarnwick._library import lib

    error = ctypes.c_int(0)
    handle = lib.tarnwick_open(os.fsencode(path), ctypes.byref(error))
    assert handle, error.value
    buffer = ctypes.create_string_buffer(length)
    got = lib.tarnwick_read(handle, buffer, length, 0, ctypes.byref(error))
    assert lib.tarnwick_close(handle) == 0
    return buffer.raw[:got]


def test_a_damaged_image_reads_as_the_c_reader_reads_it_then_raises(qpk, raw, tmp_path):
    data = open(qpk, "rb").read()
    cut = tmp_path / "cut.qpk"
    cut.write_bytes(data[:-3 * BLOCK])
    expected = c_read(cut, len(raw))
    assert 0 < len(expected) < len(raw) and expected == raw[:len(expected)]
    with tarnwick.open(cut) as image:
        assert image.facts().damaged
        for piece in (len(raw), BLOCK, 10007):  # at once, a block at a time, across blocks
            image.seek(0)
            readable = bytearray()
            with pytest.raises(tarnwick.DamagedImageError) as damaged:
                while chunk := image.read(piece):
                    readable += chunk
            assert bytes(readable) == expected and image.tell() == len(expected)
            assert damaged.value.code < 0 and damaged.value.filename == str(cut)


@pytest.mark.parametrize("opening, exception, number", [
    ("absent.qpk", FileNotFoundError, errno.ENOENT),
    ("folder", IsADirectoryError, errno.EISDIR),
    ("tiny.wud", tarnwick.NotAnImageError, None),
    ("set_part1.wud", tarnwick.BadPartSetError, None),  # its second part is missing
])
def test_what_cannot_be_opened_raises_what_python_users_expect(tmp_path, opening, exception, number):
    (tmp_path / "folder").mkdir()
    (tmp_path / "tiny.wud").write_bytes(b"0123456789")
    with open(tmp_path / "set_part1.wud", "wb") as file:
        file.truncate(1 << 31)
    (tmp_path / "set_part3.wud").write_bytes(bytes(100))
    with pytest.raises(exception) as raised:
        tarnwick.open(tmp_path / opening)
    assert raised.value.filename == str(tmp_path / opening)
    if number is not None:
        assert raised.value.errno == number and raised.value.strerror
    else:
        assert isinstance(raised.value, tarnwick.Error) and raised.value.code < 0


@pytest.mark.parametrize("output, exception", [
    ("game.wud/inside.qpk", NotADirectoryError),
    ("/sys/tarnwick-test.qpk", PermissionError),  # refused even to root
])
def test_an_output_that_cannot_be_made_raises_the_systems_error(tmp_path, output, exception):
    wud = tmp_path / "game.wud"
    wud.write_bytes(disc_bytes(4, 1))
    if output.startswith("/sys/") and not os.path.isdir("/sys/kernel"):
        pytest.skip("no sysfs here")
    target = output if os.path.isabs(output) else str(tmp_path / output)
    with pytest.raises(exception) as raised:
        tarnwick.compress(wud, target)
    assert raised.value.filename == target


def test_threads_read_one_image_at_once(qpk, raw):
    import concurrent.futures

    with tarnwick.open(qpk) as image:
        def read_pieces(seed: int) -> bool:
            rng = random.Random(seed)
            for _ in range(200):
                offset = rng.randrange(len(raw))
                if image.read_at(offset, 65536) != raw[offset:offset + 65536]:
                    return False
            return True

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            assert all(pool.map(read_pieces, range(8)))


def test_importing_the_package_loads_only_what_reading_needs():
    # A script that reads an image starts in the time the interpreter takes plus ctypes; the
    # records' dataclasses and typing are loaded when a record is first made or named.
    def loaded(code: str) -> set:
        printed = subprocess.run([sys.executable, "-c", code + "; import sys; print(*sys.modules)"], check=True,
                                 capture_output=True, text=True).stdout
        return set(printed.split())

    added = loaded("import tarnwick") - loaded("pass")
    assert not added & {"dataclasses", "typing", "inspect", "threading"}
    names = loaded("from tarnwick import *; assert ImageFacts.__name__ == 'ImageFacts' and Hashes.__name__ == 'Hashes'")
    assert "dataclasses" in names
    assert {"ImageFacts", "Hashes", "open"} <= set(dir(tarnwick))
