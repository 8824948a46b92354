"""Calls every public name of one add-on module with hostile arguments, for the crash hunt of
tests/modules/test_hostile_calls.py.

    python3 hostile_runner.py ADDON_DIR MODULE FIRST_TARGET

The module's targets (its public functions and classes; each class's methods and properties, on instances
half-built through __new__, left by a failed __init__, built whole, and of subclasses that set the record
attributes or hand back a dict from __new__, and with the dicts and lists they hand out filled with junk)
are listed in a fixed order; from FIRST_TARGET on, each target
is announced on stdout ("target N NAME") and called a bounded number of times with arguments drawn with a
fixed seed. Python exceptions are the expected outcome and are swallowed; what matters is that the process
neither dies of a signal nor hangs. "done N" ends a complete run.
"""
import faulthandler
import inspect
import random
import sys
import zlib

CALLS_PER_ARITY = 24
MAX_ARITY = 3
# Keyword names that the add-on's calls take, for calls with one keyword argument.
KEYWORDS = ("policy", "session", "profile_path", "strict", "default", "source_id", "registry", "layout",
            "referer", "revision", "timeout", "headers", "params", "data", "stream", "allow_redirects",
            "interval", "url", "key", "value")


def announce(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def attempt(function, *args, **kwargs):
    """function(*args, **kwargs), or None when it raises anything at all."""
    try:
        return function(*args, **kwargs)
    except BaseException:  # noqa: B036 - the hunt looks for crashes, not exceptions
        return None


class Reentry:
    """Re-enters its target from every protocol method: a second __init__, a close, then the answer."""

    active = False

    def __init__(self, target):
        self.target = target

    def poke(self):
        if Reentry.active:
            return
        Reentry.active = True
        try:
            for name in ("__init__", "close", "clear"):
                method = attempt(getattr, self.target, name)
                if callable(method):
                    attempt(method)
        finally:
            Reentry.active = False

    def __hash__(self):
        self.poke()
        return 1

    def __eq__(self, other):
        self.poke()
        return False

    def __bool__(self):
        self.poke()
        return True

    def __len__(self):
        self.poke()
        return 1

    def __iter__(self):
        self.poke()
        return iter(("a", "b"))

    def __getitem__(self, key):
        self.poke()
        raise KeyError(key)

    def keys(self):
        self.poke()
        return ["a"]

    def items(self):
        self.poke()
        return [("a", "b")]

    def __fspath__(self):
        self.poke()
        return "reentry"

    def __index__(self):
        self.poke()
        return 1

    def __float__(self):
        self.poke()
        return 1.0

    def __getattr__(self, name):
        if name.startswith("__"):
            raise AttributeError(name)
        self.poke()
        return "x"


def hostile_text(target):
    """A str whose lower() gives a key whose __hash__ and __eq__ re-enter target."""

    class Key(str):
        def __hash__(self):
            Reentry(target).poke()
            return str.__hash__(self)

        def __eq__(self, other):
            Reentry(target).poke()
            return str.__eq__(self, other)

    class Text(str):
        def lower(self):
            Reentry(target).poke()
            return Key(str.lower(self))

        def __hash__(self):
            Reentry(target).poke()
            return str.__hash__(self)

        def __eq__(self, other):
            return str.__eq__(self, other)

    return Text("Ab")


class ShrinkingDict(dict):
    """A dict whose items() hands back a list it keeps, and empties when it is read again."""

    def __init__(self):
        super().__init__(a="1", b="2")
        self.kept = [("a", "1"), ("b", "2")]

    def items(self):
        self.kept.clear()
        self.kept.extend([("c", "3")])
        return self.kept


class Endless(Exception):
    """An error whose __cause__ and __context__ are new objects at every access."""

    @property
    def __cause__(self):
        return Endless()

    @property
    def __context__(self):
        return Endless()


def plain_values():
    return [None, True, 0, -1, 2 ** 64, 10 ** 100, -(2 ** 63), 1.5, float("nan"), float("inf"), "", "x",
            "a\x00b", "\ud800", "http://127.0.0.1:1/x", b"", b"\xff\x00", bytearray(b"x"), [], [None], {},
            {"url": "x", "headers": ShrinkingDict()}, (), ("a", "b"), object(), ShrinkingDict(), Endless(), int,
            len]


def values_for(target, instances):
    return plain_values() + [Reentry(target), hostile_text(target)] + instances


def hammer(function, pool, rng):
    attempt(function)
    for arity in range(1, MAX_ARITY + 1):
        for _ in range(CALLS_PER_ARITY):
            attempt(function, *(rng.choice(pool) for _ in range(arity)))
    for _ in range(CALLS_PER_ARITY):
        args = [rng.choice(pool) for _ in range(rng.randrange(MAX_ARITY))]
        attempt(function, *args, **{rng.choice(KEYWORDS): rng.choice(pool)})


def variants(cls):
    """Instances of cls and of hostile subclasses: half-built, after a failed __init__, and whole."""
    made = []
    classes = [cls]
    for body in ({"__match_args__": ("a",) * 50, "__record__": "x"},
                 {"__new__": lambda kind, *args, **kwargs: {}},
                 {"__init__": lambda self, *args, **kwargs: None}):
        subclass = attempt(type, "Hostile" + cls.__name__, (cls,), dict(body))
        if subclass is not None:
            classes.append(subclass)
    for kind in classes:
        made.append(attempt(kind.__new__, kind))
        failed = attempt(kind.__new__, kind)
        if failed is not None:
            attempt(failed.__init__, 5, object(), policy=5)
            made.append(failed)
        made.append(attempt(kind))
        made.append(attempt(kind, "x"))
    poisoned = attempt(cls)
    if poisoned is not None:
        poison(poisoned)
        made.append(poisoned)
    return [instance for instance in made if instance is not None]


def poison(instance):
    """Fills the dicts and lists that an instance hands out (its internals, as "_sources") with junk."""
    for name in dir(instance):
        if name.startswith("__"):
            continue
        value = attempt(getattr, instance, name)
        if isinstance(value, dict):
            for key, junk in (("x", 5), ("y", None), ("z", (1, 2, 3)), (5, "x")):
                attempt(value.__setitem__, key, junk)
        elif isinstance(value, list):
            attempt(value.extend, [5, None, (1, 2, 3)])


def targets(module):
    """(name, run) pairs in a fixed order: run(rng) makes the calls."""
    listed = []
    for name in sorted(vars(module)):
        if name.startswith("_"):
            continue
        value = getattr(module, name)
        if inspect.isclass(value):
            listed.extend(class_targets(name, value))
        elif callable(value):
            listed.append((name, lambda rng, value=value: hammer(value, values_for(value, []), rng)))
    return listed


def class_targets(name, cls):
    listed = [(name, lambda rng: hammer(cls, values_for(cls, []), rng))]
    members = sorted(set(dir(cls)) - set(dir(object)) - {"__dict__", "__weakref__", "__module__"})
    for member in members + ["__init__", "__repr__", "__eq__", "__hash__", "__reduce_ex__"]:
        listed.append((name + "." + member, lambda rng, member=member: member_calls(cls, member, rng)))
    listed.append((name + " record attributes", lambda rng: record_attributes(cls)))
    return listed


def member_calls(cls, member, rng):
    for instance in variants(cls):
        pool = values_for(instance, [instance])
        bound = attempt(getattr, instance, member)
        if callable(bound):
            hammer(bound, pool, rng)
        attempt(repr, bound)


def record_attributes(cls):
    """Assigns the record attributes on the class itself, uses instances, then puts the class back."""
    saved = {name: cls.__dict__[name] for name in ("__match_args__", "__record__") if name in cls.__dict__}
    for value in (("a",) * 50, "x", 5, None):
        for name in ("__match_args__", "__record__"):
            attempt(setattr, cls, name, value)
        for instance in variants(cls):
            attempt(repr, instance)
            attempt(hash, instance)
            attempt(lambda: instance == instance)
    for name in ("__match_args__", "__record__"):
        if name in saved:
            attempt(setattr, cls, name, saved[name])
        else:
            attempt(delattr, cls, name)


def main():
    addon_dir, module_name, first = sys.argv[1], sys.argv[2], int(sys.argv[3])
    faulthandler.enable()
    sys.setrecursionlimit(400)
    sys.path.insert(0, addon_dir)
    import native_import

    native_import.install()
    import importlib

    module = importlib.import_module(module_name)
    listed = targets(module)
    for index in range(first, len(listed)):
        name, run = listed[index]
        announce(f"target {index} {name}")
        run(random.Random(zlib.crc32(f"{module_name}:{name}".encode())))
    announce(f"done {len(listed)}")


if __name__ == "__main__":
    main()
