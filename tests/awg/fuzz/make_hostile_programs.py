#!/usr/bin/python3
"""Writes sequencer programs of hostile shapes: short programs (at most 16 kB) whose work or memory
multiplies through loops, calls, waveforms, texts, messages and placeholders, and their mixtures.
Each is a seed of the compiler's fuzz corpus and an input of the hostile-corpus benchmark
(tests/awg/hostile_corpus_benchmark.py), which compiles each through qvseq and through the AWG module.

Run: make_hostile_programs.py FOLDER [PREFIX]   writes FOLDER/<PREFIX><name>.seq for every shape
     (the compiler's seed corpus holds them as compiler-corpus/hostile-<name>.seq)
     import make_hostile_programs; make_hostile_programs.programs()   {name: (device, options, text)}
     make_hostile_programs.source_limit_programs(): larger shapes within the source limit (not seeds)
"""
import argparse
import os

LIMIT = 16 * 1024
MEGABYTE_TEXT = 'string s = "0123456789abcdef";\nfor (cvar k = 0; k < 16; k++) { s = s + s; }\n'
EIGHT_MEGABYTE_TEXT = 'string s = "0123456789abcdef";\nfor (cvar k = 0; k < 19; k++) { s = s + s; }\n'


def loop(iterations, body, counter="i"):
    return f"for (cvar {counter} = 0; {counter} < {iterations}; {counter}++) {{ {body} }}\n"


def fan_out(body, depth=40):
    return "void f(const n) { if (n > 0) { f(n - 1); f(n - 1); } " + body + "}\nf(%d);\n" % depth


def chain_of_calls(levels, leaf="wait(1);"):
    return ("void g0() { " + leaf + " }\n"
            + "".join(f"void g{k}() {{ g{k - 1}(); g{k - 1}(); }}\n" for k in range(1, levels + 1)) + f"g{levels}();\n")


def nested_conditions(depth, statement, otherwise):
    """`depth` conditions `if (i >= 0) {` nested in one another, each starting with `statement` and followed by
    `otherwise`."""
    return ("if (i >= 0) { " + statement) * depth + ("}" + otherwise + " ") * depth


def nested_declarations(depth, opening, innermost, closing):
    """`depth` openings nested in one another (`opening` formatted with the level k), `innermost` inside them all,
    then `depth` closings."""
    return "".join(opening.format(k=k) for k in range(depth)) + innermost + closing * depth


def cases(count, body):
    return "".join(f" case {k}: {body}" for k in range(count))


def programs():
    """Every shape: name -> (device type, qvseq options, program text)."""
    p = {}
    # messages
    p["growing-info"] = ("DORVIK", [], 'string s = "x";\n' + loop(100000, 's = s + "abcdefgh"; info(s);'))
    p["format-of-4000-directives"] = ("DORVIK", [], 'string a = "x";\n' + loop(22, "a = a + a;", "k")
                                      + 'info("' + "%1%" * 4000 + '", a);\n')
    p["error-of-4000-directives"] = ("DORVIK", [], 'string a = "x";\n' + loop(22, "a = a + a;", "k")
                                     + 'error("' + "%1%" * 4000 + '", a);\n')
    p["distinct-errors"] = ("DORVIK", [], loop(131072, 'error("failure %1%", i);'))
    p["distinct-infos-in-calls"] = ("DORVIK", [], "void f(cvar n) { info(\"call %1%\", n); }\n"
                                    + loop(131072, "f(i);"))
    # placeholders
    p["placeholder-element"] = ("DORVIK", [], "wave w = placeholder(100000000);\nw[5] = 1;\nplayWave(w);\n")
    p["placeholder-element-me"] = ("DORVIK", ["--option", "ME"],
                                   "wave w = placeholder(536870912);\ncvar x = w[5];\nplayWave(w);\n")
    p["played-placeholders"] = ("DORVIK", [], loop(100000, "playWave(placeholder(32 + i));"))
    p["placeholder-elements-in-a-loop"] = ("DORVIK", [], loop(131072, "wave w = placeholder(1000 + i); w[1] = 0.5;"))
    # texts
    p["literal-in-a-loop"] = ("DORVIK", [], "string s;\n" + loop(131072, 's = "' + "y" * 10000 + '";'))
    p["long-name-in-a-loop"] = ("DORVIK", [], "cvar " + "v" * 1000 + " = 0;\n"
                                + loop(131072, "v" * 1000 + " = " + "v" * 1000 + " + 1;"))
    p["text-copied"] = ("DORVIK", [], EIGHT_MEGABYTE_TEXT + "string t;\n" + loop(131072, 't = s + "x";'))
    p["text-as-node-path"] = ("DORVIK", [], EIGHT_MEGABYTE_TEXT + loop(131072, "setDouble(s, 1);"))
    p["text-as-wave-name"] = ("DORVIK", [], EIGHT_MEGABYTE_TEXT + loop(131072, "wave w = s;"))
    p["text-returned"] = ("DORVIK", [], EIGHT_MEGABYTE_TEXT + "string f(string x) { return x; }\nstring t;\n"
                          + loop(131072, "t = f(s);"))
    p["texts-kept-by-variables"] = ("DORVIK", [], 'string big = "0123456789abcde";\n' + loop(20, "big = big + big;", "k")
                                    + "".join(f'string a{k} = big + "x";\n' for k in range(640)))
    p["text-in-a-message"] = ("DORVIK", [], MEGABYTE_TEXT + loop(131072, 'info("%1% %2%", s, i);'))
    # texts that grow into fresh memory, directly and through functions
    p["text-grown"] = ("DORVIK", [], 'string s = "";\n' + loop(131072, 's = s + "0123456789";'))
    p["text-grown-through-a-function"] = ("DORVIK", [], 'string grow(string t) { return t + "' + "c" * 120
                                          + '"; }\nstring s = "";\n' + loop(131072, "s = grow(s);"))
    p["text-prepended-through-a-function"] = ("DORVIK", [], 'string grow(string t) { return "' + "c" * 120
                                              + '" + t; }\nstring s = "";\n' + loop(131072, "s = grow(s);"))
    p["four-megabyte-text-copied"] = ("DORVIK", [], EIGHT_MEGABYTE_TEXT.replace("19", "18") + "string t;\n"
                                      + loop(4, loop(100000, 't = s + "x";'), "j"))
    p["fifteen-megabyte-text-copied"] = ("DORVIK", [], MEGABYTE_TEXT + "s = s + s + s;\ns = s + s + s + s + s;\n"
                                         "string t;\n" + loop(131072, 't = s + "x";'))
    p["deep-expression"] = ("DORVIK", [], "cvar a = 1;\ncvar b = 0;\n"
                            + loop(131072, "b = " + "+".join(["a"] * 400) + ";"))
    # waveforms
    p["other-core-waves"] = ("DORVIK", ["--cores", "2", "--core", "0"],
                             "".join(f"wave w{k} = ones(1000000 + {k});\n" for k in range(60))
                             + "".join(f"playWave(3, w{k});\n" for k in range(60)))
    p["distinct-sines"] = ("DORVIK", [], loop(1000000, "wave w = sine(32, 1, i, 1);"))
    p["distinct-cuts"] = ("DORVIK", [], "wave w = ones(200000);\n" + loop(131072, "wave v = cut(w, i, i + 1);"))
    p["rrc"] = ("DORVIK", [], "wave w = rrc(29000000, 14500000, 0.5);\n")
    p["chirp"] = ("DORVIK", [], "wave w = chirp(30000000, 1.0, 0.01, 0.02);\n")
    p["filter"] = ("DORVIK", [], "wave x = ones(1000000);\nwave b = ones(100000);\nwave y = filter(b, ones(1), x);\n")
    p["joined-waves"] = ("FENWYSG", [], "wave w = ones(1048576);\n" + "w = join(w, w);\n" * 19)
    p["sines-of-ten-million"] = ("FENWYSG", [], "".join(f"wave w{k} = sine(10000000, 1.0, 0, {k});\n"
                                                         for k in range(100)))
    p["random-waves"] = ("FENWYSG", [], "".join(f"wave r{k} = randomGauss(50000000, 1.0, 0, 1);\n" for k in range(20)))
    p["wave-of-610-million-samples"] = ("FENWYSG", [], "wave v = zeros(610e6);\n")
    p["wave-beyond-the-device"] = ("DORVIK", [], "wave v = zeros(130e6);\n")
    p["arguments-on-cell-edges"] = ("DORVIK", [], "const e = pow(2, -41);\n"
                                    + loop(100000, "wave w = vect(" + "e," * 300 + "i + 2);"))
    p["arguments-on-both-grids-edges"] = ("DORVIK", [], "const e = pow(2, -41);\nconst f = pow(2, -40);\n"
                                          + loop(100000, "wave w = vect(" + "e," * 150 + "f," * 150
                                                 + "i * f + e);"))
    p["literal-heavy-vect"] = ("DORVIK", [], loop(131072, "wave w = vect(" + ",".join(["1"] * 7000) + ");"))
    p["literal-heavy-distinct-vects"] = ("DORVIK", [], loop(131072, "wave w = vect(" + ",".join(["0.5"] * 3000)
                                                            + ", i);"))
    p["one-long-wave-added-to-many-short-ones"] = ("DORVIK", [], "wave w = ones(32);\nwave s = add(rect(13000000, "
                                                   "0.001)" + ", w" * 2000 + ");\n")
    p["one-long-wave-added-many-times"] = ("DORVIK", [], "wave l = rect(13000000, 0.001);\nwave s = add(l"
                                           + ", l" * 2000 + ");\n")
    p["costly-generators-in-a-loop"] = ("DORVIK", [], loop(131072, "wave r = rrc(4096, 2048, 0.5 + i * 1e-9); "
                                                             "wave g = randomGauss(4096, 1.0, 0, 1); "
                                                             "wave s = sinc(4096, 1.0, 2048, 0.01 + i * 1e-9);"))
    p["scaled-waves-in-a-loop"] = ("DORVIK", [], "wave w = ones(100000);\n" + loop(131072, "w = w * 0.5;"))
    # loops, calls and instructions
    p["switch-in-a-loop"] = ("DORVIK", [], "var x = getUserReg(0);\n" + loop(131072, "switch (x) {"
                                                                           + cases(64, "wait(1);") + " }"))
    p["failing-call-in-a-loop"] = ("DORVIK", [], loop(131072, 'playWave("nothing");'))
    p["calls-making-instructions"] = ("FENWYSG", [], fan_out("wait(1); "))
    p["calls-making-nothing"] = ("FENWYSG", [], fan_out(""))
    p["chain-of-calls"] = ("FENWYSG", [], chain_of_calls(20))
    p["loops-making-instructions"] = ("FENWYSG", [], "cvar c = 0;\n" + loop(131000, "wait(1);") * 20)
    p["loops-making-nothing"] = ("FENWYSG", [], "cvar c = 0;\n" + loop(131000, "c = c + i;") * 100)
    p["branches"] = ("FENWYSG", [], "var x = getUserReg(0);\n" + loop(131072, "if (x) { x = x + 1; }")
                     + loop(30000, "if (x) { x = x + 1; }"))
    p["register-operations"] = ("DORVIK", [], "var x = getUserReg(0);\n" + loop(131072, "x = x + i; x = x - 1;") * 4)
    p["branches-in-the-timing-report"] = ("DORVIK", ["--elf", "{out}.elf", "--timing"], "var x = getUserReg(0);\n"
                                          + loop(1200, "if (x == i) { wait(1); } else { wait(2); }"))
    p["nested-repeats"] = ("DORVIK", [], "wave w = ones(32);\n" + "repeat (2) " * 30 + "{ playWave(w); }\n")
    # look-ups from deep inside an unrolled loop's body: compile-time conditions nested 450 deep, each with an
    # else (evaluated locked) or with a statement at each level
    p["nested-conditions-with-else-in-a-loop"] = ("DORVIK", [], "cvar c = 0;\n" + loop(
        131072, nested_conditions(450, "", " else { }")))
    p["nested-conditions-with-statements-in-a-loop"] = ("DORVIK", [], "cvar c = 0;\n" + loop(
        131072, nested_conditions(450, "c = c + 1; ", "")))
    # the timing report of run-time loops nested 320 deep
    p["nested-loops-in-the-timing-report"] = ("DORVIK", ["--elf", "{out}.elf", "--timing"],
                                              "var x = getUserReg(0);\nvar y = getUserReg(1);\n"
                                              + "while (y) { if (x & 1) { wait(2); } " * 320 + "}" * 320 + "\n")
    p["too-large-by-a-little"] = ("BRALOLI", [], loop(1800, "wait(1);"))
    # mixtures: loops x calls x waves x texts x messages x placeholders
    p["calls-making-waves"] = ("DORVIK", [], "void f(cvar n) { wave w = sine(32, 1, n, 1); playWave(w); }\n"
                               + loop(131072, "f(i);"))
    p["calls-making-texts"] = ("DORVIK", [], MEGABYTE_TEXT + "void f(cvar n) { string t = s + \"x\"; info(t); }\n"
                               + loop(131072, "f(i);"))
    p["loops-of-placeholders-and-messages"] = ("DORVIK", [], loop(131072, "wave w = placeholder(64 + i); "
                                                              'info("%1%", w[0] + i);'))
    p["nested-loops-of-waves"] = ("DORVIK", [], loop(400, loop(400, "wave w = ramp(32, 0, 1.0 / (i * 400 + j + 1));",
                                                          "j"), "i"))
    p["waves-of-texts"] = ("DORVIK", [], MEGABYTE_TEXT + loop(131072, "wave w = join(ones(32), zeros(i + 1)); "
                                                          "info(s);"))
    p["used-wave-file"] = ("DORVIK", [], loop(131072, 'playWave("file");'))
    # a text wave file of 200 MB (written by the benchmark beside the programs: large.csv)
    p["wave-file-of-200-mb"] = ("DORVIK", [], 'playWave("large");\n')
    p["wave-file-of-200-mb-on-fenwysg"] = ("FENWYSG", [], 'playWave("large");\n')
    for name, (_, _, text) in p.items():
        assert len(text.encode()) <= LIMIT, (name, len(text))
    return p


# Programs larger than the seeds, within the source limit of 64 MiB: each stage must take time in proportion to
# its input however the input is shaped.
SOURCE_LIMIT = 64 * 1024 * 1024


def signatures(count, types=("const", "string", "wave")):
    """The first `count` parameter lists of nine parameters, each of the types given."""
    out = []
    for k in range(count):
        names = []
        for position in range(9):
            names.append(types[k % len(types)] + " p" + str(position))
            k //= len(types)
        out.append(", ".join(names))
    return out


def source_limit_programs():
    """Shapes of whole source files: name -> (device type, qvseq options, program text)."""
    p = {}
    # quotes that no quote of their line closes, on one line, in both kinds, and in comments
    p["open-quotes-on-a-line"] = ("DORVIK", [], '"\\' * 200000 + "\nwait(1);\n")
    p["open-quotes-of-both-kinds"] = ("DORVIK", [], "\"\\'\\" * 100000 + "\nwait(1);\n")
    p["open-quotes-in-comments"] = ("DORVIK", [], ("// it's \"" + '\\"' * 60 + "\n") * 160000 + "wait(1);\n")
    p["open-quotes-in-a-block-comment"] = ("DORVIK", [], "/*\n" + ("it's \"" + '\\"' * 60 + "\n") * 160000
                                           + "*/\nwait(1);\n")
    # user functions: many definitions, calls of the last one in a loop, many overloads of one name
    p["many-functions"] = ("DORVIK", [], "cvar g = 0;\n" + "".join(f"void f{k}(const a) {{ g = g + a; }}\n"
                                                                     for k in range(100000)) + "f99999(1);\n")
    p["calls-of-the-last-of-many-functions"] = ("DORVIK", [], "cvar g = 0;\n"
                                                + "".join(f"void f{k}(const a) {{ g = g + a; }}\n"
                                                          for k in range(10000))
                                                + loop(131072, "f9999(i);"))
    # many functions of long parameter lists: their records are held with the parameters they take
    p["functions-of-40-string-parameters"] = ("DORVIK", [], "".join(
        f"void h{k}(" + ", ".join(f"string p{n}" for n in range(40)) + ") { wait(1); }\n" for k in range(40000)))
    p["many-overloads"] = ("DORVIK", [], "cvar g = 0;\n" + "".join(f"void f({s}) {{ g = g + 1; }}\n"
                                                                     for s in signatures(19683))
                           + loop(131072, "f(i, 1, 1, 1, 1, 1, 1, 1, 1);"))
    # switches: a compile-time switch of many cases in a loop, a run-time switch of 100,000 cases
    p["constant-switch-in-a-loop"] = ("DORVIK", [], "cvar y = 0;\n" + loop(131072, "switch (i % 900) {"
                                                                          + cases(900, "y = 1;") + " }"))
    p["run-time-switch-of-100000-cases"] = ("DORVIK", [], "var x = getUserReg(0);\nswitch (x) {"
                                            + cases(100000, "wait(1);") + " }\n")
    # compile-time conditions nested 450 deep in an unrolled loop's body, a cvar declared at every level: each look-up from inside asks every level, and is charged so
    # (with an else at each level, without, the same name at every level, and compile-time switches instead)
    p["declarations-in-nested-conditions-in-a-loop"] = ("DORVIK", [], "cvar c = 0;\n" + loop(
        131072, nested_declarations(450, "if (i >= 0) {{ cvar t{k} = {k}; ", "c = c + t0 + c; ",
                                    "} else { c = c - 1; } ")))
    p["declarations-in-nested-conditions-without-else"] = ("DORVIK", [], "cvar c = 0;\n" + loop(
        131072, nested_declarations(450, "if (i >= 0) {{ cvar t{k} = {k}; ", "c = c + t0 + c; ", "} ")))
    p["one-name-declared-in-nested-conditions"] = ("DORVIK", [], "cvar c = 0;\n" + loop(
        131072, nested_declarations(450, "if (i >= 0) {{ cvar t = {k}; ", "c = c + t + c; ",
                                    "} else { c = c - 1; } ")))
    p["declarations-in-nested-switches-in-a-loop"] = ("DORVIK", [], "cvar c = 0;\n" + loop(
        131072, nested_declarations(450, "switch (i % 2) {{ case 0: cvar t{k} = {k}; ", "c = c + t0 + c; ",
                                    "default: c = c - 1; } ")))
    for name, (_, _, text) in p.items():
        assert len(text.encode()) <= SOURCE_LIMIT, (name, len(text))
    return p


def case_files():
    """Programs kept as files in cases/ (generated once, too irregular to write as a shape here): name -> (device
    type, qvseq options, program text). nested-constant-repeats: run-time constructs nested in one another with
    constant repeat counts, whose bodies are probed again at every level (its peak is the scopes' names)."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases")
    return {name[:-4]: ("DORVIK", [], open(os.path.join(folder, name)).read())
            for name in sorted(os.listdir(folder)) if name.endswith(".seq")}


def large_programs():
    """Sources far beyond the seeds' size, up to the largest the compiler reads (64 MiB): their syntax trees
    take many times their size. name -> (device, qvseq options, a function that writes the text to a file)."""
    def repeated(head, item, size):
        def write(f):
            f.write(head)
            block = item * ((1 << 20) // len(item))
            for _ in range((size - len(head)) // len(block)):
                f.write(block)
        return write
    mib = 1 << 20
    return {
        "source-of-64-mib-of-statements": ("DORVIK", [], repeated("cvar x = 0;\n", "x = x + 1;\n", 64 * mib - 1024)),
        "source-of-50-mb-of-empty-statements": ("DORVIK", [], repeated("", ";", 50 * 1000 * 1000)),
        "vect-of-2-million-literals": ("DORVIK", [], lambda f: f.write("wave w = vect(" + ",".join(["0.5"] * 2000000)
                                                                       + ");\nplayWave(w);\n")),
        "vect-of-16-million-literals": ("DORVIK", [], lambda f: f.write("wave w = vect(" + ",".join(["1"] * 16000000)
                                                                        + ");\n")),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the folder to write the programs into")
    parser.add_argument("prefix", nargs="?", default="", help="put before each program's name")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    for name, (_, _, text) in programs().items():
        with open(os.path.join(args.folder, args.prefix + name + ".seq"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
