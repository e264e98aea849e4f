"""Image bytes for the Python tests, made the way tests/support/test_image.h makes them for the
C++ ones: a fixed pseudo-random pattern (the same seed gives the same bytes), so that a byte out
of place or a block sent twice shows in a comparison, with the database version at offset 8."""

DATABASE_VERSION = 20180911


def make_image(length, seed=1, version=DATABASE_VERSION):
    """`length` bytes of the pattern; version (when not None) in bytes 8 to 11, little-endian,
    where the image is long enough to hold it."""
    data = bytearray(length)
    state = seed & 0xFFFFFFFF
    for i in range(length):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        data[i] = (state >> 16) & 0xFF
    if version is not None and length >= 12:
        data[8:12] = (version & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(data)


def write_image(path, length, seed=1, version=DATABASE_VERSION):
    """Writes make_image's bytes to path; returns them."""
    data = make_image(length, seed, version)
    with open(path, "wb") as f:
        f.write(data)
    return data
