"""Tables of cases for the Python tests: each case becomes its own test
method, so that ctest runs and names every case on its own."""


def cases(**table):
    """Marks a test method to be run once per case; each value is the tuple
    of arguments for that case."""
    def mark(f):
        f.cases = table
        return f
    return mark


def expand(cls):
    """Class decorator: replaces each marked method by one method per case,
    named after the method and the case."""
    for name, f in list(vars(cls).items()):
        for case, args in getattr(f, "cases", {}).items():
            def one(self, f=f, args=args):
                f(self, *args)
            one.__name__ = f"{name}_{case}"
            setattr(cls, one.__name__, one)
        if hasattr(f, "cases"):
            delattr(cls, name)
    return cls


def list_tests(module):
    """Prints the ids of module's tests without the module name, one a line."""
    import unittest
    for suite in unittest.defaultTestLoader.loadTestsFromModule(module):
        for test in suite:
            print(test.id().split(".", 1)[1])


# The exit status that ctest takes for a skip (SKIP_RETURN_CODE).
SKIPPED = 77


def main():
    """Runs the tests named on the command line, as unittest.main() does.
    Exits 0 when they passed, 1 when one failed, and SKIPPED, printing each
    reason, when every one of them was skipped: unittest alone exits 0 for
    a skip, and ctest would count it as passed."""
    import sys
    import unittest
    result = unittest.main(module="__main__", exit=False).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped and result.testsRun <= len(result.skipped):
        for test, why in result.skipped:
            print(f"SKIPPED {test.id()}: {why}", flush=True)
        sys.exit(SKIPPED)
    sys.exit(0)
