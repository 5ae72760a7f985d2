#!/usr/bin/env python3
"""Braced words of many shapes, and what one costs: programs of N G-code blocks that each
carry one braced word of a shape (or three, for the shapes named "block-..."), after a
head that declares the names the words read, and the instructions one such word costs
end to end above a plain block.

  braced_shapes.py --list
  braced_shapes.py SHAPE N            write the program of N blocks of SHAPE ("plain":
                                      the same blocks with numbers alone) to stdout
  braced_shapes.py --measure VORDASH [--shapes A,B] [--small N] [--large N] [--versus V]

--measure runs VORDASH (nif=null) under `valgrind --tool=callgrind` on the programs of
--small (default 2000) and --large (default 4000) blocks of each shape and of the plain
blocks, and prints per shape the instructions of one block above a plain block: the
difference of the two sizes divided by the difference of their block counts, less the
same for the plain blocks. --versus measures a second program beside it (the start of a
branch, say). The output is deterministic; nothing is written to the repository.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HEAD = """{VAR base : LREAL := 0.0; k : LREAL := 2.0; dz : LREAL := 0.1; n : DINT := 3;
  i : INT := 1; x : LREAL := 1.0; q : LREAL := 2.0; flag : BOOL := TRUE; w : WORD := 16#F0;
  arr : ARRAY[0..9] OF LREAL := [10(1.5)]; t : TIME := T#1s; END_VAR}
{TYPE Pt : STRUCT x : LREAL; y : LREAL := 0.5; END_STRUCT; Mode : (idle, cutting, hold := 5); END_TYPE}
{VAR p : Pt; pts : ARRAY[0..3] OF Pt; md : Mode := cutting; END_VAR}
{FUNCTION twice : LREAL VAR_INPUT v : LREAL; END_VAR twice := v * 2.0; END_FUNCTION}
{FUNCTION scale : LREAL VAR_INPUT v, f : LREAL; END_VAR scale := v * f; END_FUNCTION}
G90 G17 G0 Z5
G1 Z-0.25 F300
"""

# name: the braced word (the text inside the braces, or a whole word "X=..." for the
# words with an equals sign); "block-..." shapes are three words
SHAPES = [
    ("name-plus", "base + 5"),
    ("mul-div", "5 * k / 2.0"),
    ("neg-depth", "-0.27 - dz + 0.5"),
    ("neg-number", "-5.5"),
    ("neg-name", "-base"),
    ("minus-neg", "base - -5"),
    ("parens", "(base + 5) * 2"),
    ("nested-parens", "((base - 1) * (k + 2))"),
    ("neg-parens", "-(base + 1)"),
    ("long-sum", "base + k * 2 - dz / 4 + 1"),
    ("sqrt", "SQRT(k)"),
    ("min", "MIN(base, 5.0)"),
    ("abs", "ABS(dz - 1.0)"),
    ("sel", "SEL(flag, 1.0, 2.0)"),
    ("bool-to-int", "BOOL_TO_INT(base < 1.0)"),
    ("and-not", "BOOL_TO_INT(NOT flag AND base >= 0.0)"),
    ("or-xor", "BOOL_TO_INT(flag OR base <> 1.0 XOR k = 2.0)"),
    ("conversion", "DINT_TO_LREAL(n) / 3.0"),
    ("array", "arr[i]"),
    ("array-sum", "arr[i + 1] - base"),
    ("member", "p.x"),
    ("array-member", "pts[i].y"),
    ("typed-literal", "LREAL#1.5"),
    ("typed-int", "INT#5 * i"),
    ("based-literal", "16#FF + base"),
    ("exponent", "1.5E3 * dz"),
    ("user-function", "twice(base)"),
    ("user-function-2", "scale(base, 2.0)"),
    ("letter-i", "i"),
    ("letter-x", "x"),
    ("letter-q", "q"),
    ("integer-name", "n"),
    ("mod", "n MOD 4"),
    ("power", "k ** 2"),
    ("unary-plus", "+base"),
    ("word-and", "WORD_TO_INT(w AND 16#0F)"),
    ("enum", "INT_TO_LREAL(TO_INT(md))"),
    ("duration", "BOOL_TO_INT(t * LREAL#2.0 > T#1s)"),
    ("equals-gcode", "X=-base"),
    ("equals-gcode-sum", "X=base*2+k"),
    ("equals-st", "X={SQRT(k) + 1}"),
    ("block-three", "X{base + 5} Y{5 * k / 2.0} Z{-0.27 - dz + 0.5}"),
    ("block-three-plus", "X{base + 5} Y{5 * k / 2.0} Z{dz + 0.5}"),
]


def block(shape, index):
    """The index'th block of the shape's program: X carries the shape, Y and Z vary."""
    x = 5 * (index % 200)
    y = 0.5 * (index // 200 % 100)
    z = 0.15 + index % 11 * 0.01
    if shape is None:
        return f"G1 X{x} Y{-y} Z{-z:.2f}"
    text = dict(SHAPES)[shape]
    if shape.startswith("block-"):
        return f"G1 {text}"
    word = text if text.startswith("X=") else f"X{{{text}}}"
    return f"G1 {word} Y{-y} Z{-z:.2f}"


def program(shape, count):
    return HEAD + "".join(block(shape, i) + "\n" for i in range(count)) + "M30\n"


def instructions(vordash, path):
    """Instructions of one whole run of vordash on the file, under callgrind."""
    run = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", vordash, "nif=null",
                          f"searchpath={os.path.dirname(path)}/", f"file={os.path.basename(path)}"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, check=False)
    found = re.search(r"Collected : (\d+)", run.stderr)
    if run.returncode != 0 or found is None:
        sys.exit(f"braced_shapes: {vordash} failed on {path}:\n{run.stderr}")
    return int(found.group(1))


def per_block(vordash, shape, small, large, directory):
    counts = []
    for count in (small, large):
        path = os.path.join(directory, f"{shape or 'plain'}{count}.jyx")
        if not os.path.exists(path):
            with open(path, "w", encoding="ascii", newline="\n") as out:
                out.write(program(shape, count))
        counts.append(instructions(vordash, path))
    return (counts[1] - counts[0]) / (large - small)


def measure(args):
    names = [name for name, _ in SHAPES] if args.shapes is None else args.shapes.split(",")
    programs = [("vordash", os.path.abspath(args.measure))]
    if args.versus:
        programs.append(("versus", os.path.abspath(args.versus)))
    with tempfile.TemporaryDirectory() as directory:
        plain = [per_block(path, None, args.small, args.large, directory) for _, path in programs]
        header = f"{'shape':<18} {'word':<48}" + "".join(f" {label:>9}" for label, _ in programs)
        print(header)
        print(f"{'(plain block)':<18} {'':<48}" + "".join(f" {value:9.0f}" for value in plain))
        for name in names:
            costs = [per_block(path, name, args.small, args.large, directory) - base
                     for (_, path), base in zip(programs, plain)]
            print(f"{name:<18} {dict(SHAPES)[name]:<48}" + "".join(f" {cost:9.0f}" for cost in costs),
                  flush=True)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("shape", nargs="?")
    parser.add_argument("count", nargs="?", type=int)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--measure", metavar="VORDASH")
    parser.add_argument("--versus", metavar="VORDASH")
    parser.add_argument("--shapes")
    parser.add_argument("--small", type=int, default=2000)
    parser.add_argument("--large", type=int, default=4000)
    args = parser.parse_args(argv)
    if args.list:
        for name, text in SHAPES:
            print(f"{name}\t{text}")
    elif args.measure:
        measure(args)
    elif args.shape and args.count is not None:
        if args.shape != "plain" and args.shape not in dict(SHAPES):
            parser.error(f"unknown shape '{args.shape}'")
        sys.stdout.write(program(None if args.shape == "plain" else args.shape, args.count))
    else:
        parser.error("name a shape and a count, --list or --measure")


if __name__ == "__main__":
    main(sys.argv[1:])
