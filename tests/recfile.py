"""What the Python tests and benchmarks know of a record file's shape."""


def filesize(nents):
    """Bytes of a file of nents records: each line is 30 bytes plus its number's digits."""
    total, lo, digits = 0, 1, 1
    while lo <= nents:
        total += (min(lo * 10 - 1, nents) - lo + 1) * (30 + digits)
        lo, digits = lo * 10, digits + 1
    return total
