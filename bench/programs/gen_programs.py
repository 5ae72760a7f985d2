#!/usr/bin/env python3
"""Writes the inputs of the large-program benchmark into a directory (never committed).

  gen_programs.py OUTDIR [--blocks N,N...] [--pocket N] [--shapes A,B...] [--st-lines N,N...]
                  [--st-shapes A,B...] [--st-shape-lines N,N...] [--decl-lines N,N...]
                  [--decl-shapes A,B] [--library N]

For each N of --blocks (default 200000,2000000):
  gcode<N>.jyx    N blocks of plain G-code: a surfacing tool path of G1 rows with
                  G2/G3 half circles at the turns, G0 moves between layers, a block
                  number on every tenth block, F words, a few M and T words, M30 last;
  gcode<N>.nc     the same blocks as a run file;
  runfile<N>.jyx  a program whose only statement reads gcode<N>.nc through runfile().
  <shape><N>.jyx  for each shape of --shapes (default all of GCODE_SHAPES), the same
                  blocks written with block numbers, comments, skip marks, arcs by radius,
                  tool and modal changes, braced Structured Text words (also with negative
                  depths that begin with their sign) or Structured Text statements between
                  blocks, or all of them ("mix", "depthmix");
  <shape><N>.ngc  its twin in the notation of the peer interpreter of tools/bench-programs.
With --pocket N (default 200000):
  pocket<N>.jyx   a Structured Text program whose nested FOR loops emit N blocks.
For each N of --st-lines (default 10000,100000):
  st<N>.jyx       about N lines of Structured Text: enumerations, functions, classes with
                  methods and the calls of them all; prints one number;
  st<N>.lua       its twin in Lua, for `luac5.4 -p`.
For each shape of --st-shapes (default all of ST_SHAPES) and N of --st-shape-lines
(default 100000):
  <shape><N>.jyx  about N lines of one Structured Text construct, repeated: functions whose
                  FOR loops run ("for"), the same whose loops do not ("foridle"), WHILE
                  loops, IF chains, REPEAT loops, CASE chains, FOR loops around IF
                  conditions of Boolean operators ("nested"), classes with initialised
                  attributes, enumerations; prints one number;
  <shape><N>.lua  its twin in Lua, printing the same number.
For each N of --decl-lines (default 25000,100000), N lines of one declaration each, for
each program of --decl-shapes (default both):
  enums<N>.jyx    a TYPE of an enumeration of three values and one use of a value per
                  line; prints one number;
  enums<N>.lua    its twin: the values as constant locals of a block, the same use;
  types<N>.jyx    TYPE T<k> : STRUCT a : T<k-1>; b : ARRAY [1..1] OF T<k-1>; END_STRUCT,
                  each type declared on the one before it twice (2^k cells, reached along
                  as many paths); a variable of T1 is written and printed;
  types<N>.lua    its twin: a table of the table before it, and of a list of it.
With --library N (default 32):
  library1.jyx, library<N>.jyx  a library of small PLC-style functions, each followed by
                  one call that prints a line, once and N times under new names (the
                  same output N times).
OUTDIR/programs.tsv lists each G-code program (name, file, blocks, the peer's file or
"-"), OUTDIR/compiles.tsv each compile input (name, file, Lua twin or "-", copies or 0),
for tools/bench-programs. The output is deterministic.
"""

import argparse
import os
import sys

ROW_SEGMENTS = 20      # G1 blocks per row of the surfacing path
ROW_LENGTH = 100.0     # mm
ROW_STEP = 0.5         # mm between rows; the turn is a half circle of this diameter
ROWS_PER_LAYER = 200
LAYER_DEPTH = 0.25     # mm per layer
TOOL_CHANGE_EVERY = 100_000  # blocks between two tool changes


def fmt(value):
    text = f"{value:.3f}".rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def surfacing_blocks(count):
    """Yields exactly count blocks (without block numbers); the last one is M30."""
    emitted = 0

    def take(block):
        nonlocal emitted
        emitted += 1
        return block

    head = ["G90 G17 G0 Z5", "T1 M6", "M3 S12000", "M8", "G0 X0 Y0", "G1 Z-0.25 F300"]
    for block in head:
        if emitted >= count - 1:
            break
        yield take(block)
    layer = 1
    tool = 1
    while emitted < count - 1:
        z_base = -LAYER_DEPTH * layer
        y = 0.0
        for row in range(ROWS_PER_LAYER):
            forward = row % 2 == 0
            for seg in range(1, ROW_SEGMENTS + 1):
                if emitted >= count - 1:
                    break
                x = ROW_LENGTH * seg / ROW_SEGMENTS
                if not forward:
                    x = ROW_LENGTH - x
                # a gentle wave in Z, as a 3D surface gives
                z = z_base + 0.1 * ((seg * 7 + row * 3) % 11) / 10.0
                feed = f" F{1200 + 100 * (seg % 3)}" if seg == 1 else ""
                yield take(f"G1 X{fmt(x)} Y{fmt(y)} Z{fmt(z)}{feed}")
            if emitted >= count - 1:
                break
            # half circle to the next row: G3 turning left at the right end, G2 at the left
            x_end = ROW_LENGTH if forward else 0.0
            word = "G3" if forward else "G2"
            yield take(f"{word} X{fmt(x_end)} Y{fmt(y + ROW_STEP)} I0 J{fmt(ROW_STEP / 2)}")
            y += ROW_STEP
            if emitted and emitted % TOOL_CHANGE_EVERY < ROW_SEGMENTS + 1 and emitted >= TOOL_CHANGE_EVERY:
                if emitted >= count - 4:
                    break
                tool = tool % 2 + 1  # tools 1 and 2: a peer reads them from its sample table
                yield take("M5")
                yield take(f"T{tool} M6")
                yield take("M3 S12000")
        if emitted >= count - 3:
            break
        yield take("G0 Z5")
        yield take("G0 X0 Y0")
        yield take(f"G1 Z{fmt(-LAYER_DEPTH * (layer + 1))} F300")
        layer += 1
    while emitted < count - 1:
        yield take("G0 Z5")
    yield take("M30")


def write_gcode(path, count):
    with open(path, "w", encoding="ascii", newline="\n") as out:
        for index, block in enumerate(surfacing_blocks(count)):
            if index % 10 == 0:
                out.write(f"N{index + 10} {block}\n")
            else:
                out.write(block + "\n")


POCKET_TEMPLATE = """(* A pocket of {width} x {height} mm cleared in zig-zag passes, {layers} layers of
   {depth} mm: {rows} rows of {segments} G1 blocks per layer, a half circle at each turn.
   Emits {blocks} blocks. *)
{{
VAR
    layer, row, seg : DINT;
    x, y, z, stepX : LREAL;
END_VAR
stepX := {width}.0 / {segments}.0;
}}
N10 G90 G17 G0 Z5
T1 M6
M3 S12000
{{ FOR layer := 1 TO {layers} DO
    z := -{depth} * DINT_TO_LREAL(layer);
    y := 0.0; }}
G0 X0 Y0
G1 Z=z F300
{{  FOR row := 0 TO {rows_last} DO
        FOR seg := 1 TO {segments} DO
            IF row MOD 2 = 0 THEN x := stepX * DINT_TO_LREAL(seg);
            ELSE x := {width}.0 - stepX * DINT_TO_LREAL(seg); END_IF; }}
G1 X=x Y=y F1200
{{      END_FOR;
        IF row MOD 2 = 0 THEN }}
G3 X=x Y=y+{step} I0 J={half_step}
{{      ELSE }}
G2 X=x Y=y+{step} I0 J={half_step}
{{      END_IF;
        y := y + {step};
    END_FOR; }}
G0 Z5
{{ END_FOR; }}
M5
M30
"""


def write_pocket(path, count):
    segments = 20
    rows = 100
    per_layer = 2 + rows * (segments + 1) + 1  # G0, G1 plunge, rows, G0 retract
    fixed = 3 + 2                              # head (3 blocks) and tail (M5, M30)
    layers = max(1, (count - fixed) // per_layer)
    blocks = fixed + layers * per_layer
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(POCKET_TEMPLATE.format(
            width=50, height=rows * 0.5, layers=layers, depth=0.2, rows=rows,
            rows_last=rows - 1, segments=segments, step=0.5, half_step=0.25,
            blocks=blocks))
    return blocks


# --- G-code input shapes, each with a twin for the peer interpreter -----------------
# Each feature rewrites the numbered surfacing blocks into (ours, peer) lines: the same
# motion, written in each interpreter's own notation (comments "(* *)" and "( )", a
# radius as U and R, braced Structured Text words and "#" parameters in "[...]").
# base stays 0: the braced words compute the very coordinates of the plain blocks
BRACED_HEAD = ("{VAR base : LREAL := 0.0; passes : DINT; END_VAR}", "#1 = 0.0 #2 = 0")


def with_words(block, transform):
    return " ".join(transform(word) for word in block.split(" "))


def shape_lines(features, count):
    """The blocks of the surfacing path with the given features, as (ours, peer) lines:
    lines that are not blocks (comments alone, Structured Text statements) come extra."""
    lines = []
    if "braced" in features or "depths" in features or "statements" in features:
        lines.append(BRACED_HEAD)
    # one G1 block in five with braced words, or one in three
    braced_every = 3 if "thirds" in features else 5
    blocks = list(surfacing_blocks(count))
    for index, block in enumerate(blocks):
        ours = peer = block
        if "arcs" in features and block.startswith(("G2", "G3")) and index % 2 == 0:
            # the same half circle by its radius: the turns' I0 J<r> give r
            radius = block.split(" J")[1]
            ours = block.split(" I")[0] + f" U{radius}"
            peer = block.split(" I")[0] + f" R{radius}"
        if ("braced" in features or "depths" in features) and block.startswith("G1 X") \
                and index % braced_every == 0:
            def braced(word, peerForm):
                if word[0] not in "XYZ" or len(word) < 2:
                    return word
                value = word[1:]
                if "depths" in features and value.startswith("-"):
                    # a negative depth written as CAM postprocessors do: the sign first
                    return f"{word[0]}[{value} + #1]" if peerForm else f"{word[0]}{{{value} + base}}"
                term = f"- {value[1:]}" if value.startswith("-") else f"+ {value}"
                return f"{word[0]}[#1 {term}]" if peerForm else f"{word[0]}{{base {term}}}"
            ours = with_words(ours, lambda w: braced(w, False))
            peer = with_words(peer, lambda w: braced(w, True))
        if "modal" in features and index % 20 == 7 and block.startswith("G1"):
            extra = ["M8", "M9", "G17", f"F{1000 + index % 7 * 50}"][index // 20 % 4]
            if extra.startswith("F") and " F" in ours:
                extra = "G17"
            ours, peer = f"{ours} {extra}", f"{peer} {extra}"
        if "tools" in features and index % 500 == 250 and index + 3 < count:
            tool = index // 500 % 2 + 1
            lines += [("M5", "M5"), (f"T{tool} M6", f"T{tool} M6"), ("M3 S12000", "M3 S12000")]
        if "numbers" in features:
            ours = f"N{10 * (index + 1)} {ours}"
            peer = f"N{10 * (index + 1)} {peer}"
        # a skipped block must not move the start of an arc
        if "skip" in features and index % 10 == 3 and not blocks[min(index + 1, count - 1)].startswith(("G2", "G3")):
            ours, peer = "/" + ours, "/" + peer
        if "comments" in features:
            if index % 10 == 0:
                lines.append((f"(* pass {index // 10} *)", f"(pass {index // 10})"))
            if index % 4 == 1:
                ours, peer = f"{ours} (* row {index} *)", f"{peer} (row {index})"
        if "every_comment" in features:
            ours, peer = f"{ours} (* block {index} *)", f"{peer} (block {index})"
        if "statements" in features and index % 50 == 25:
            lines.append(("{ passes := passes + 1; IF passes > 1000 THEN passes := 0; END_IF }",
                          "#2 = [#2 + 1]"))
        lines.append((ours, peer))
    return lines


# name: features; "mix" has every one of them
GCODE_SHAPES = {
    "numbered": {"numbers"},
    "comments": {"comments"},
    "everycomment": {"every_comment"},
    "skip": {"skip"},
    "arcs": {"arcs"},
    "tools": {"tools", "modal"},
    "braced": {"braced"},
    "statements": {"statements"},
    "mix": {"numbers", "comments", "skip", "arcs", "tools", "modal", "braced", "statements"},
    # braced words whose negative depths begin with their sign, on one G1 block in five, and
    # a mix with them on one in three
    "depths": {"depths"},
    "depthmix": {"numbers", "comments", "skip", "arcs", "tools", "modal", "depths", "thirds", "statements"},
}


def write_shape(outdir, name, count):
    """<name><count>.jyx and its peer twin <name><count>.ngc; returns the jyx file name."""
    lines = shape_lines(GCODE_SHAPES[name], count)
    base = f"{name}{count}"
    with open(os.path.join(outdir, base + ".jyx"), "w", encoding="ascii", newline="\n") as ours, \
            open(os.path.join(outdir, base + ".ngc"), "w", encoding="ascii", newline="\n") as peer:
        for o, p in lines:
            ours.write(o + "\n")
            peer.write(p + "\n")
    return base


# --- Structured Text compile inputs -------------------------------------------------
# A unit of the large Structured Text program: an enumeration, a function that reads it,
# a class with an attribute and two methods, and the program's calls of both. Its Lua
# twin does the same with a global function, a table with methods and local constants.
ST_UNIT = """TYPE Mode{k} : (idle{k}, run{k}, hold{k} := 5); END_TYPE
FUNCTION scale{k} : DINT
VAR_INPUT a, b : DINT; END_VAR
VAR t : DINT; END_VAR
  t := a * {mul} + b;
  IF t > 1000 THEN
    t := t MOD 997;
  ELSIF t < 0 THEN
    t := -t;
  END_IF
  IF a > {k} THEN t := t + TO_DINT(run{k}); END_IF
  scale{k} := t + TO_DINT(hold{k});
END_FUNCTION
CLASS Counter{k}
  VAR acc : DINT; END_VAR
  METHOD PUBLIC add : DINT
    VAR_INPUT v : DINT; END_VAR
    acc := (acc + v) MOD 10007;
    add := acc;
  END_METHOD
  METHOD PUBLIC twice : DINT
    twice := add(acc) + acc;
  END_METHOD
END_CLASS
VAR c{k} : Counter{k}; r{k} : DINT; END_VAR
r{k} := scale{k}({k}, total MOD 13);
r{k} := c{k}.add(r{k});
total := (total + r{k} + c{k}.twice()) MOD 1000003;
"""
ST_UNIT_LINES = ST_UNIT.count("\n")

LUA_UNIT = """local idle{k}, run{k}, hold{k} = 0, 1, 5
function scale{k}(a, b)
  local t = a * {mul} + b
  if t > 1000 then
    t = t % 997
  elseif t < 0 then
    t = -t
  end
  if a > {k} then t = t + run{k} end
  return t + hold{k}
end
Counter{k} = {{}}
Counter{k}.__index = Counter{k}
function Counter{k}.new()
  return setmetatable({{acc = 0}}, Counter{k})
end
function Counter{k}:add(v)
  self.acc = (self.acc + v) % 10007
  return self.acc
end
function Counter{k}:twice()
  return self:add(self.acc) + self.acc
end
c{k} = Counter{k}.new()
r{k} = scale{k}({k}, total % 13)
r{k} = c{k}:add(r{k})
total = (total + r{k} + c{k}:twice()) % 1000003
"""


def write_structured(st_path, lua_path, lines):
    """A Structured Text program of about `lines` lines in units of ST_UNIT, and its Lua
    twin (globals for the functions and classes: a Lua chunk holds at most 200 locals,
    so each unit's constants stay local to a do-block)."""
    units = max(1, lines // ST_UNIT_LINES)
    with open(st_path, "w", encoding="ascii", newline="\n") as st, \
            open(lua_path, "w", encoding="ascii", newline="\n") as lua:
        st.write("{VAR total : DINT; END_VAR\n")
        lua.write("total = 0\n")
        for k in range(units):
            mul = 3 + k % 7
            st.write(ST_UNIT.format(k=k, mul=mul))
            lua.write("do\n" + LUA_UNIT.format(k=k, mul=mul) + "end\n")
        st.write("print(total);}\n")
        lua.write("io.write(total)\n")


# Structured Text programs of one construct each, repeated up to the size asked for: name:
# (the unit, its Lua twin, the passes its loops run). {k} is the unit's number, {mul} and
# {mod} small constants of it; every unit folds its result into total, which the program
# prints. "foridle" is "for" whose loops run no pass: the same code, never run.
ST_ROUNDS = 100
ST_SHAPE_HEAD = "{{VAR total, rounds, ii : DINT; END_VAR\nrounds := {rounds};\n"
LUA_SHAPE_HEAD = "total = 0\nrounds = {rounds}\n"
ST_FOR_UNIT = """FUNCTION sum{k} : DINT
VAR_INPUT n : DINT; END_VAR
VAR jj, acc : DINT; END_VAR
  acc := {k} MOD 17;
  FOR jj := 1 TO n DO
    acc := (acc + jj * {mul}) MOD 10007;
  END_FOR
  sum{k} := acc;
END_FUNCTION
total := (total + sum{k}(rounds)) MOD 1000003;
"""
LUA_FOR_UNIT = """function sum{k}(n)
  local acc = {k} % 17
  for jj = 1, n do
    acc = (acc + jj * {mul}) % 10007
  end
  return acc
end
total = (total + sum{k}(rounds)) % 1000003
"""
ST_SHAPES = {
    "for": (ST_FOR_UNIT, LUA_FOR_UNIT, ST_ROUNDS),
    "foridle": (ST_FOR_UNIT, LUA_FOR_UNIT, 0),
    "while": ("""ii := 0;
WHILE ii < rounds DO
  total := (total + ii * {mul}) MOD 1000003;
  ii := ii + 1;
END_WHILE
""", """ii = 0
while ii < rounds do
  total = (total + ii * {mul}) % 1000003
  ii = ii + 1
end
""", ST_ROUNDS),
    "if": ("""IF total MOD 11 = {mod} THEN
  total := total + {k};
ELSIF total MOD 7 = {mod} THEN
  total := total * 3 MOD 1000003;
ELSIF total > {mul}000 THEN
  total := total - {mul};
ELSE
  total := total + 1;
END_IF
""", """if total % 11 == {mod} then
  total = total + {k}
elseif total % 7 == {mod} then
  total = total * 3 % 1000003
elseif total > {mul}000 then
  total = total - {mul}
else
  total = total + 1
end
""", ST_ROUNDS),
    "class": ("""CLASS Point{k}
  VAR
    x : LREAL := {k}.5;
    y : LREAL := 0.25;
    n : DINT := {k};
    tag : STRING[16] := 'p{mul}';
  END_VAR
  METHOD PUBLIC weight : DINT
    weight := n + LEN(tag);
  END_METHOD
END_CLASS
VAR p{k} : Point{k}; END_VAR
total := (total + p{k}.weight()) MOD 1000003;
""", """Point{k} = {{}}
Point{k}.__index = Point{k}
function Point{k}.new()
  return setmetatable({{x = {k}.5, y = 0.25, n = {k}, tag = 'p{mul}'}}, Point{k})
end
function Point{k}:weight()
  return self.n + #self.tag
end
p{k} = Point{k}.new()
total = (total + p{k}:weight()) % 1000003
""", ST_ROUNDS),
    "repeat": ("""ii := 0;
REPEAT
  total := (total * 3 + ii / {mul} + 7) MOD 1000003;
  ii := ii + 2;
UNTIL ii >= rounds END_REPEAT
""", """ii = 0
repeat
  total = (total * 3 + ii // {mul} + 7) % 1000003
  ii = ii + 2
until ii >= rounds
""", ST_ROUNDS),
    "case": ("""CASE total MOD 5 OF
  0: total := total + {k};
  1, 2: total := total + {mul} * 2;
  3..4: total := total + 16#{mul}F;
ELSE
  total := 0;
END_CASE
""", """c = total % 5
if c == 0 then total = total + {k}
elseif c == 1 or c == 2 then total = total + {mul} * 2
elseif c >= 3 and c <= 4 then total = total + 0x{mul}F
else total = 0 end
""", ST_ROUNDS),
    # A loop around a condition of Boolean operators; the twin counts in a global, as a
    # Lua function holds at most 32767 locals (a numeric for declares its own).
    "nested": ("""FOR ii := 1 TO 3 DO
  IF (ii > {mul} AND total < 1000) OR NOT (ii = 2) THEN
    total := (total * 7 + ii + {k}) MOD 9973;
  END_IF;
END_FOR
""", """ii = 1
while ii <= 3 do
  if (ii > {mul} and total < 1000) or not (ii == 2) then
    total = (total * 7 + ii + {k}) % 9973
  end
  ii = ii + 1
end
""", ST_ROUNDS),
    "enum": ("""TYPE Mode{k} : (idle{k}, run{k}, hold{k} := 5); END_TYPE
VAR m{k} : Mode{k} := run{k}; END_VAR
total := total + TO_DINT(m{k});
""", """Mode{k} = {{idle{k} = 0, run{k} = 1, hold{k} = 5}}
m{k} = Mode{k}.run{k}
total = total + m{k}
""", ST_ROUNDS),
}


def write_shape_program(st_path, lua_path, shape, lines):
    """About `lines` lines of the shape's unit, and its Lua twin (globals: a Lua function
    declares at most 32767 locals, even in blocks of their own)."""
    unit, lua_unit, rounds = ST_SHAPES[shape]
    units = max(1, lines // unit.count("\n"))
    with open(st_path, "w", encoding="ascii", newline="\n") as st, \
            open(lua_path, "w", encoding="ascii", newline="\n") as lua:
        st.write(ST_SHAPE_HEAD.format(rounds=rounds))
        lua.write(LUA_SHAPE_HEAD.format(rounds=rounds))
        for k in range(units):
            values = {"k": k, "mul": 3 + k % 7, "mod": k % 5}
            st.write(unit.format(**values))
            lua.write(lua_unit.format(**values))
        st.write("print(total);}\n")
        lua.write("io.write(total)\n")


# Declaration compiles: one declaration per line, each costing the same however many
# came before it. The Lua twins declare the same names and make the same use of them.
ENUM_LINE = "TYPE Mode{k} : (idle{k}, run{k}, hold{k} := 5); END_TYPE total := total + TO_DINT(run{k});\n"
ENUM_LUA_LINE = ("do local idle{k} <const> = 0 local run{k} <const> = 1 local hold{k} <const> = 5 "
                 "total = total + run{k} end\n")
TYPE_LINE = "TYPE T{k} : STRUCT a : T{j}; b : ARRAY [1..1] OF T{j}; END_STRUCT; END_TYPE\n"
TYPE_LUA_LINE = "T{k} = {{a = T{j}, b = {{T{j}}}}}\n"


# name: the program's head, line and end, its Lua twin's, and the first line's k
DECLARATION_PROGRAMS = {
    "enums": ("{VAR total : DINT; END_VAR\n", ENUM_LINE, "print(total);}\n",
              "total = 0\n", ENUM_LUA_LINE, "io.write(total)\n", 0),
    "types": ("{TYPE T0 : STRUCT x : INT; END_STRUCT; END_TYPE\n", TYPE_LINE,
              "VAR v : T1; END_VAR v.b[1].x := 4; print(v.b[1].x);}\n",
              "T0 = {x = 0}\n", TYPE_LUA_LINE, "io.write(4)\n", 1),
}


def write_declarations(outdir, lines, shapes):
    """<shape><lines>, of `lines` declarations, for each of the shapes (of
    DECLARATION_PROGRAMS), each with its Lua twin; returns their names."""
    names = []
    for shape in shapes:
        head, line, end, lua_head, lua_line, lua_end, first = DECLARATION_PROGRAMS[shape]
        base = f"{shape}{lines}"
        with open(os.path.join(outdir, base + ".jyx"), "w", encoding="ascii", newline="\n") as st, \
                open(os.path.join(outdir, base + ".lua"), "w", encoding="ascii", newline="\n") as lua:
            st.write(head)
            lua.write(lua_head)
            for k in range(first, lines):
                st.write(line.format(k=k, j=k - 1))
                lua.write(lua_line.format(k=k, j=k - 1))
            st.write(end)
            lua.write(lua_end)
        names.append(base)
    return names


# The functions of a PLC library, each with one call: small numeric, bit and string
# functions as control programs write them (inputs, locals, IF, CASE, loops), printing
# one line each. A copy renames every function with its own suffix.
LIBRARY_TEMPLATES = [
    # (body, call): {f} is the function's name, {c} a constant of the variant
    ("""FUNCTION {f} : REAL
VAR_INPUT x, inLo, inHi, outLo, outHi : REAL; END_VAR
  IF inHi = inLo THEN
    {f} := outLo;
  ELSE
    {f} := outLo + (x - inLo) * (outHi - outLo) / (inHi - inLo);
  END_IF
END_FUNCTION
""", "print('{label} ', {f}({c}.0, 0.0, 100.0, 4.0, 20.0), '$N');"),
    ("""FUNCTION {f} : INT
VAR_INPUT value, lo, hi : INT; END_VAR
  IF value < lo THEN
    {f} := lo;
  ELSIF value > hi THEN
    {f} := hi;
  ELSE
    {f} := value;
  END_IF
END_FUNCTION
""", "print('{label} ', {f}({c} * 7 - 50, -20, 40), '$N');"),
    ("""FUNCTION {f} : WORD
VAR_INPUT w : WORD; n : INT; END_VAR
VAR i : INT; acc : WORD; END_VAR
  acc := w;
  FOR i := 1 TO n DO
    acc := ROL(acc, 1) XOR WORD#16#1021;
  END_FOR
  {f} := acc;
END_FUNCTION
""", "print('{label} ', {f}(WORD#{c}, 3), '$N');"),
    ("""FUNCTION {f} : DINT
VAR_INPUT code : INT; END_VAR
  CASE code OF
    0: {f} := 0;
    1..3: {f} := code * 10;
    4, 5: {f} := -code;
  ELSE
    {f} := code * code;
  END_CASE
END_FUNCTION
""", "print('{label} ', {f}({c} MOD 9), '$N');"),
    ("""FUNCTION {f} : BOOL
VAR_INPUT x, setPoint, band : REAL; previous : BOOL; END_VAR
  IF x > setPoint + band THEN
    {f} := FALSE;
  ELSIF x < setPoint - band THEN
    {f} := TRUE;
  ELSE
    {f} := previous;
  END_IF
END_FUNCTION
""", "print('{label} ', {f}({c}.5, 20.0, 1.5, TRUE), '$N');"),
    ("""FUNCTION {f} : STRING
VAR_INPUT prefix, tag : STRING; END_VAR
VAR padded : STRING; END_VAR
  padded := tag;
  IF LEN(padded) < 6 THEN
    padded := CONCAT(padded, LEFT('______', 6 - LEN(padded)));
  END_IF
  {f} := CONCAT(prefix, RIGHT(padded, 5));
END_FUNCTION
""", "print('{label} ', {f}('P-', 'AX{c}'), '$N');"),
    ("""FUNCTION {f} : LREAL
VAR_INPUT target, current, step : LREAL; END_VAR
  IF current < target - step THEN
    {f} := current + step;
  ELSIF current > target + step THEN
    {f} := current - step;
  ELSE
    {f} := target;
  END_IF
END_FUNCTION
""", "print('{label} ', {f}(100.0, {c}.0, 2.5), '$N');"),
    ("""FUNCTION {f} : DINT
VAR_INPUT n : DINT; END_VAR
VAR i, sum : DINT; END_VAR
  sum := 0;
  i := n;
  WHILE i > 0 DO
    sum := sum + i MOD 10;
    i := i / 10;
  END_WHILE
  {f} := sum;
END_FUNCTION
""", "print('{label} ', {f}({c} * 1237), '$N');"),
]


LIBRARY_VARIANTS = 26  # 208 functions per copy


def library_functions(variants):
    """(body, call) of every function of one copy, with a placeholder {s} for the copy's
    suffix: len(LIBRARY_TEMPLATES) * variants functions."""
    result = []
    for v in range(variants):
        for t, (body, call) in enumerate(LIBRARY_TEMPLATES):
            name = f"lib{t}_{v}{{s}}"
            constant = str(3 + (v * 11 + t * 5) % 89)
            # the printed label leaves out the copy's suffix: every copy prints the same
            label = f"lib{t}_{v}"
            result.append((body.replace("{f}", name).replace("{c}", constant),
                           call.replace("{label}", label).replace("{f}", name).replace("{c}", constant)))
    return result


def write_library(path, copies, variants):
    """copies of the library, each under its own suffix, every function followed by its
    call, in one Structured Text part."""
    functions = library_functions(variants)
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("{\n")
        for copy in range(copies):
            suffix = f"_c{copy}"
            for body, call in functions:
                out.write(body.replace("{s}", suffix))
                out.write(call.replace("{s}", suffix) + "\n")
        out.write("}\n")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("outdir")
    parser.add_argument("--blocks", default="200000,2000000",
                        help="comma-separated block counts of the G-code programs")
    parser.add_argument("--pocket", type=int, default=200_000,
                        help="blocks the Structured Text pocket emits (about)")
    parser.add_argument("--shapes", default=",".join(GCODE_SHAPES),
                        help="comma-separated G-code shapes, each at every --blocks count")
    parser.add_argument("--st-lines", default="10000,100000",
                        help="comma-separated sizes of the Structured Text program (lines)")
    parser.add_argument("--st-shapes", default=",".join(ST_SHAPES),
                        help="comma-separated Structured Text shapes of one construct each")
    parser.add_argument("--st-shape-lines", default="100000",
                        help="comma-separated sizes of each Structured Text shape (lines)")
    parser.add_argument("--decl-lines", default="25000,100000",
                        help="comma-separated sizes of the declaration programs (lines)")
    parser.add_argument("--decl-shapes", default=",".join(DECLARATION_PROGRAMS),
                        help="comma-separated declaration programs, each at every --decl-lines size")
    parser.add_argument("--library", type=int, default=32,
                        help="copies of the function library in its large form (0: none)")
    args = parser.parse_args(argv)
    os.makedirs(args.outdir, exist_ok=True)
    rows = []
    shapes = [name for name in args.shapes.split(",") if name]
    for name in shapes:
        if name not in GCODE_SHAPES:
            parser.error(f"unknown shape '{name}'")
    for text in filter(None, args.blocks.split(",")):
        count = int(text)
        if count < 10:
            parser.error("a G-code program needs at least 10 blocks")
        write_gcode(os.path.join(args.outdir, f"gcode{count}.jyx"), count)
        write_gcode(os.path.join(args.outdir, f"gcode{count}.nc"), count)
        with open(os.path.join(args.outdir, f"runfile{count}.jyx"), "w", encoding="ascii") as out:
            out.write(f"{{ runfile('gcode{count}.nc'); }}\n")
        # plain G-code reads the same in both interpreters
        rows.append((f"gcode{count}", f"gcode{count}.jyx", count, f"gcode{count}.jyx"))
        rows.append((f"runfile{count}", f"runfile{count}.jyx", count, "-"))
        for name in shapes:
            base = write_shape(args.outdir, name, count)
            rows.append((base, base + ".jyx", count, base + ".ngc"))
    if args.pocket > 0:
        name = f"pocket{args.pocket}"
        blocks = write_pocket(os.path.join(args.outdir, f"{name}.jyx"), args.pocket)
        rows.append((name, f"{name}.jyx", blocks, "-"))
    with open(os.path.join(args.outdir, "programs.tsv"), "w", encoding="ascii") as out:
        for name, file, blocks, peer in rows:
            out.write(f"{name}\t{file}\t{blocks}\t{peer}\n")

    # Structured Text compiles: name, file, Lua twin or "-", copies of the library or 0
    compiles = []
    for text in filter(None, args.st_lines.split(",")):
        lines = int(text)
        name = f"st{lines}"
        write_structured(os.path.join(args.outdir, name + ".jyx"), os.path.join(args.outdir, name + ".lua"),
                         lines)
        compiles.append((name, name + ".jyx", name + ".lua", 0))
    for shape in filter(None, args.st_shapes.split(",")):
        if shape not in ST_SHAPES:
            parser.error(f"unknown Structured Text shape '{shape}'")
        for text in filter(None, args.st_shape_lines.split(",")):
            name = f"{shape}{int(text)}"
            write_shape_program(os.path.join(args.outdir, name + ".jyx"),
                                os.path.join(args.outdir, name + ".lua"), shape, int(text))
            compiles.append((name, name + ".jyx", name + ".lua", 0))
    decl_shapes = [name for name in args.decl_shapes.split(",") if name]
    for name in decl_shapes:
        if name not in DECLARATION_PROGRAMS:
            parser.error(f"unknown declaration program '{name}'")
    for text in filter(None, args.decl_lines.split(",")):
        if int(text) < 2:
            parser.error("a declaration program needs at least 2 lines")
        for name in write_declarations(args.outdir, int(text), decl_shapes):
            compiles.append((name, name + ".jyx", name + ".lua", 0))
    if args.library > 0:
        for copies in (1, args.library):
            name = f"library{copies}"
            write_library(os.path.join(args.outdir, name + ".jyx"), copies, LIBRARY_VARIANTS)
            compiles.append((name, name + ".jyx", "-", copies))
    with open(os.path.join(args.outdir, "compiles.tsv"), "w", encoding="ascii") as out:
        for name, file, lua, copies in compiles:
            out.write(f"{name}\t{file}\t{lua}\t{copies}\n")


if __name__ == "__main__":
    main(sys.argv[1:])
