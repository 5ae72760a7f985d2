#!/usr/bin/env python3
"""Writes to standard output a program of N G-code blocks that each carry three braced
Structured Text words, after the declaration line of the "braced" shape of
gen_programs.py: the input for what one such block costs end to end.

  braced_blocks.py N [--plain]

  G1 X{base + 5} Y{base - 0.5} Z{base - 0.16}   (base is 0: the values are plain numbers)

--plain writes the same blocks with the numbers alone (G1 X5 Y-0.5 Z-0.16), for the
cost of a plain block. The cost of one block is the difference of two whole runs
divided by the difference of their sizes, which leaves start-up and the declarations
out, e.g. in instructions:

  braced_blocks.py 5000 > b5000.jyx; braced_blocks.py 10000 > b10000.jyx
  valgrind --tool=callgrind vordash nif=null file=b5000.jyx searchpath=$PWD/   (then b10000)
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gen_programs import BRACED_HEAD  # noqa: E402


def blocks(count, plain):
    for index in range(count):
        x = 5 * (index % 200)
        y = 0.5 * (index // 200 % 100)
        z = 0.15 + index % 11 * 0.01
        if plain:
            yield f"G1 X{x} Y{-y} Z{-z:.2f}"
        else:
            yield f"G1 X{{base + {x}}} Y{{base - {y}}} Z{{base - {z:.2f}}}"


def main():
    parser = argparse.ArgumentParser(description="A program of N blocks with three braced words each.")
    parser.add_argument("count", type=int)
    parser.add_argument("--plain", action="store_true", help="the same blocks with plain numbers")
    args = parser.parse_args()
    lines = [BRACED_HEAD[0], "G90 G17 G0 Z5", "G1 Z-0.25 F300"]
    lines.extend(blocks(args.count, args.plain))
    lines.append("M30")
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
