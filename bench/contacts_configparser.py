#!/usr/bin/env python3
"""Reads a contacts file with Python's general INI parser, the way the
address book loads it (every contact's id, name, phone and email), and
prints the mean seconds per load over ROUNDS loads."""
import configparser
import sys
import time


def load(path):
    parser = configparser.RawConfigParser(strict=False, interpolation=None)
    with open(path, encoding="latin-1") as f:
        parser.read_file(f)
    section = parser["contacts"]
    contacts = []
    for k in range(int(section.get("entrycount", "0"))):
        p = "entry%d" % k
        contacts.append((section.get(p + "id", ""), section.get(p + "name", "")[:258],
                         section.get(p + "phone", "")[:258], section.get(p + "email", "")[:258]))
    return contacts


def main():
    path, rounds = sys.argv[1], int(sys.argv[2])
    start = time.perf_counter()
    for _ in range(rounds):
        load(path)
    print((time.perf_counter() - start) / rounds)


if __name__ == "__main__":
    main()
