#!/usr/bin/env python3
"""Compiles scripts written in a small subset of Python's syntax into gameasm
code entries (docs/make-code.md tells the language).

    demo/make-code.py [SCRIPTS.py] [-o CODE.asm]

SCRIPTS.py is read with the standard library's parser (default: the demo's
demo/scripts.py) and CODE.asm written (default: the .asm of the same name beside
it, demo/code.asm for the demo). Each top-level `def NAME(a, b):` becomes
`.code NAME args=2`; what its body may hold:

  x = e, x += e            a local (any name assigned in the function)
  self.x, other.x, G.x     an instance's variable, the other's, a global
  Obj.x                    a variable of every instance of object Obj
  score, room, mouse_x     the runner's global built-in variables (BUILTINS)
  a[i], self.a[i]          array elements
  s.k, s.k = e             a struct member read and written (s any expression but
                           self/other/G, or a local)
  f(a, b)                  a call: a builtin or another script
  ref(f)                   the function reference of script f
  [a, b], {"k": v}         arrays and structs
  if/elif/else, while, return, pass
  with Obj: ...            the body for each instance of Obj (self is it)
  and, or, not             both sides are evaluated (no short cut)

Module-level `NAME = NUMBER` lines are constants of the scripts. Any other bare
name is left to gameasm, which knows the game's assets by name (objects,
sprites, rooms, sounds, shaders, particle systems, ...) and the engine's
constants (vk_*, c_*, gp_*, time_source_* ...).

Each code entry carries its function's text as its source, each statement its
position there, so that a run-time error names the line of SCRIPTS.py and shows
it ("hud_create (line 42) - G.volume = 1.0"); compile errors name it too.
"""
import argparse
import ast
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

BUILTINS = {
    "score", "room", "room_width", "room_height", "mouse_x", "mouse_y", "fps", "current_time",
    "undefined", "keyboard_key", "async_load", "argument_count", "health", "lives", "room_speed", "event_number",
}
BINOPS = {ast.Add: "add", ast.Sub: "sub", ast.Mult: "mul", ast.Div: "div", ast.Mod: "mod",
          ast.BitAnd: "and", ast.BitOr: "or", ast.BitXor: "xor"}
CMPOPS = {ast.Lt: "lt", ast.LtE: "le", ast.Eq: "eq", ast.NotEq: "ne", ast.GtE: "ge", ast.Gt: "gt"}


class Error(Exception):
    pass


class Function:
    def __init__(self, module, node):
        self.module = module
        self.node = node
        self.args = [a.arg for a in node.args.args]
        self.lines = []
        self.labels = 0
        self.locals = set()
        for n in ast.walk(node):
            targets = []
            if isinstance(n, ast.Assign):
                targets = n.targets
            elif isinstance(n, ast.AugAssign):
                targets = [n.target]
            for t in targets:
                if isinstance(t, ast.Subscript):
                    t = t.value
                if isinstance(t, ast.Name) and t.id not in BUILTINS and t.id not in self.args:
                    self.locals.add(t.id)

    def emit(self, text):
        self.lines.append("    " + text)

    def label(self):
        self.labels += 1
        return "L%d" % self.labels

    def fail(self, node, what):
        raise Error("%s:%d: %s" % (self.module.name, node.lineno, what))

    # ---- expressions: each leaves one value (.v) on the stack ----
    def value(self, e):
        if isinstance(e, ast.Constant):
            v = e.value
            if v is None:
                self.emit("pushbuiltin.v undefined")
            elif isinstance(v, bool):
                self.emit("push.b %s" % ("true" if v else "false"))
                self.emit("conv.b.v")
            elif isinstance(v, int):
                self.emit("push.i %d" % v)
                self.emit("conv.i.v")
            elif isinstance(v, float):
                self.emit("push.d %r" % v)
                self.emit("conv.d.v")
            elif isinstance(v, str):
                self.emit("push.s %s" % quote(v))
                self.emit("conv.s.v")
            else:
                self.fail(e, "a constant of another kind")
        elif isinstance(e, ast.Name):
            self.push_name(e.id, e)
        elif isinstance(e, ast.Attribute):
            self.emit_var("push.v", e)
        elif isinstance(e, ast.Subscript):
            self.index(e.slice)
            self.emit("push.v %s!immtarget" % self.var_name(e.value))
        elif isinstance(e, ast.BinOp):
            if type(e.op) not in BINOPS:
                self.fail(e, "no such operator")
            self.value(e.left)
            self.value(e.right)
            self.emit("%s.v.v" % BINOPS[type(e.op)])
        elif isinstance(e, ast.UnaryOp):
            if isinstance(e.op, ast.USub):
                self.value(e.operand)
                self.emit("neg.v")
            elif isinstance(e.op, ast.Not):
                self.cond(e)
                self.emit("conv.b.v")
            else:
                self.fail(e, "no such operator")
        elif isinstance(e, (ast.Compare, ast.BoolOp)):
            self.cond(e)
            self.emit("conv.b.v")
        elif isinstance(e, ast.Call):
            self.call(e)
        elif isinstance(e, ast.List):
            for item in reversed(e.elts):
                self.value(item)
            self.emit("call.i @@NewLFLArray@@ %d" % len(e.elts))
        elif isinstance(e, ast.Dict):
            for k, v in reversed(list(zip(e.keys, e.values))):
                self.value(v)
                self.value(k)
            self.emit("call.i @@NewObject@@ %d" % (2 * len(e.keys)))
        elif isinstance(e, ast.IfExp):
            # a ? b : c, through a local so both arms leave the stack as it was
            tmp = "__t%d" % self.labels
            self.locals.add(tmp)
            other, done = self.label(), self.label()
            self.cond(e.test)
            self.emit("bf " + other)
            self.value(e.body)
            self.emit("pop.v.v local.%s" % tmp)
            self.emit("b " + done)
            self.lines.append(other + ":")
            self.value(e.orelse)
            self.emit("pop.v.v local.%s" % tmp)
            self.lines.append(done + ":")
            self.emit("pushlocal.v %s" % tmp)
        else:
            self.fail(e, "an expression this compiler does not take")

    def index(self, e):
        if isinstance(e, ast.Constant) and isinstance(e.value, int):
            self.emit("push.i %d" % e.value)
        else:
            self.value(e)
            self.emit("conv.v.i")

    def push_name(self, name, node):
        if name in self.args:
            self.emit("push.v argbuiltin.argument%d" % self.args.index(name))
        elif name in self.locals:
            self.emit("pushlocal.v %s" % name)
        elif name in BUILTINS:
            self.emit("pushbuiltin.v %s" % name)
        elif name in self.module.constants:
            c = self.module.constants[name]
            if isinstance(c, float):
                self.emit("push.d %r" % c)
                self.emit("conv.d.v")
            else:
                self.emit("push.i %d" % c)
                self.emit("conv.i.v")
        else:
            self.emit("push.i %s" % name)
            self.emit("conv.i.v")

    def var_name(self, e):
        """The operand of a variable: local.x, self.x, other.x, global.x, Obj.x."""
        if isinstance(e, ast.Name):
            if e.id in self.locals:
                return "local." + e.id
            if e.id in BUILTINS:
                return "builtin." + e.id
            self.fail(e, "%s is no variable here" % e.id)
        if isinstance(e, ast.Attribute) and isinstance(e.value, ast.Name):
            base = e.value.id
            if base == "G":
                return "global." + e.attr
            if base in ("self", "other"):
                return "%s.%s" % (base, e.attr)
            if base not in self.locals and base not in self.args and base not in self.module.constants:
                return "%s.%s" % (base, e.attr)
        return None

    def emit_var(self, op, e):
        name = self.var_name(e)
        if name is not None:
            self.emit("%s %s" % (op, name))
            return
        # A struct member: the struct on top, then the member of stacktop (a write
        # has its value beneath the struct).
        self.value(e.value)
        self.emit("%s stacktop.%s" % (op, e.attr))

    def call(self, e):
        if not isinstance(e.func, ast.Name):
            self.fail(e, "only calls by name")
        name = e.func.id
        if name == "ref":
            self.emit("push.i @%s" % e.args[0].id)
            self.emit("conv.i.v")
            return
        for a in reversed(e.args):
            self.value(a)
        self.emit("call.i %s %d" % (name, len(e.args)))

    # ---- conditions: each leaves one bool (.b) ----
    def cond(self, e):
        if isinstance(e, ast.Compare):
            if len(e.ops) != 1:
                self.fail(e, "one comparison at a time")
            self.value(e.left)
            self.value(e.comparators[0])
            self.emit("set.v.v %s" % CMPOPS[type(e.ops[0])])
        elif isinstance(e, ast.BoolOp):
            op = "and" if isinstance(e.op, ast.And) else "or"
            self.cond(e.values[0])
            for v in e.values[1:]:
                self.cond(v)
                self.emit("%s.b.b" % op)
        elif isinstance(e, ast.UnaryOp) and isinstance(e.op, ast.Not):
            self.cond(e.operand)
            self.emit("not.b")
        else:
            self.value(e)
            self.emit("conv.v.b")

    # ---- statements ----
    def store(self, target):
        if isinstance(target, ast.Subscript):
            self.index(target.slice)
            self.emit("pop.v.v %s!immtarget" % self.var_name(target.value))
            return
        name = self.var_name(target)
        if name is not None:
            self.emit("pop.v.v " + name)
        elif isinstance(target, ast.Attribute):
            self.emit_var("pop.v.v", target)
        else:
            self.fail(target, "cannot assign to that")

    def stmt(self, s):
        # The statement's position in the function's source text (code points):
        # errors at run time name its line.
        if not (isinstance(s, ast.Expr) and isinstance(s.value, ast.Constant) and isinstance(s.value.value, str)):
            self.emit(".pos %d" % self.module.position(s.lineno, s.col_offset, self.first))
        if isinstance(s, ast.Assign):
            self.value(s.value)
            self.store(s.targets[0])
        elif isinstance(s, ast.AugAssign):
            read = s.target
            if isinstance(read, ast.Subscript):
                self.value(ast.BinOp(left=read, op=s.op, right=s.value, lineno=s.lineno))
            else:
                self.value(ast.BinOp(left=read, op=s.op, right=s.value, lineno=s.lineno))
            self.store(s.target)
        elif isinstance(s, ast.Expr):
            if isinstance(s.value, ast.Constant) and isinstance(s.value.value, str):
                return  # a docstring
            self.value(s.value)
            self.emit("popnull.v")
        elif isinstance(s, ast.If):
            other, done = self.label(), self.label()
            self.cond(s.test)
            self.emit("bf " + other)
            for b in s.body:
                self.stmt(b)
            if s.orelse:
                self.emit("b " + done)
            self.lines.append(other + ":")
            for b in s.orelse:
                self.stmt(b)
            if s.orelse:
                self.lines.append(done + ":")
        elif isinstance(s, ast.While):
            top, done = self.label(), self.label()
            self.lines.append(top + ":")
            self.cond(s.test)
            self.emit("bf " + done)
            for b in s.body:
                self.stmt(b)
            self.emit("b " + top)
            self.lines.append(done + ":")
        elif isinstance(s, ast.With):
            body, done = self.label(), self.label()
            self.value(s.items[0].context_expr)
            self.emit("conv.v.i")
            self.emit("pushenv " + done)
            self.lines.append(body + ":")
            for b in s.body:
                self.stmt(b)
            self.lines.append(done + ":")
            self.emit("popenv " + body)
        elif isinstance(s, ast.Return):
            if s.value is None:
                self.emit("exit.i")
            else:
                self.value(s.value)
                self.emit("ret.v")
        elif isinstance(s, ast.Pass):
            pass
        else:
            self.fail(s, "a statement this compiler does not take")

    def compile(self):
        # The source text is the function's own lines, after as many empty lines
        # as come before it in the file: its line numbers are the file's.
        self.first = self.node.lineno
        if self.node.decorator_list:
            self.first = self.node.decorator_list[0].lineno
        last = self.node.end_lineno
        for s in self.node.body:
            self.stmt(s)
        self.emit("exit.i")
        head = ".code %s" % self.node.name
        if self.args:
            head += " args=%d" % len(self.args)
        if self.locals:
            head += " locals=%d" % len(self.locals)
        doc = ast.get_docstring(self.node)
        out = []
        if doc:
            out += ["; " + line for line in doc.splitlines()]
        text = "\n" * (self.first - 1) + "".join(self.module.lines[self.first - 1:last])
        return "\n".join(out + [head, "    .source " + quote(text)] + self.lines + [".end", ""])


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'


class Module:
    def __init__(self, tree, name, text):
        self.name = name
        self.lines = text.splitlines(keepends=True)
        self.constants = {}
        self.functions = []
        for n in tree.body:
            if isinstance(n, ast.Assign) and isinstance(n.value, (ast.Constant, ast.UnaryOp)):
                self.constants[n.targets[0].id] = ast.literal_eval(n.value)
            elif isinstance(n, ast.FunctionDef):
                self.functions.append(n)
            elif isinstance(n, ast.Expr) and isinstance(n.value, ast.Constant):
                pass
            else:
                raise Error("%s:%d: only constants and functions at the top" % (name, n.lineno))

    def position(self, lineno, col, first):
        """The code point where line lineno, byte column col, lies in the source
        text of a function that starts at line first."""
        before = (first - 1) + sum(len(l) for l in self.lines[first - 1:lineno - 1])
        return before + len(self.lines[lineno - 1].encode()[:col].decode())


def main():
    parser = argparse.ArgumentParser(description="Compiles scripts in a subset of Python into gameasm code.")
    parser.add_argument("scripts", nargs="?", default=os.path.join(HERE, "scripts.py"),
                        help="the scripts (default: the demo's scripts.py)")
    parser.add_argument("-o", dest="output", help="the .asm to write (default: the scripts' name with .asm, "
                        "code.asm for the demo's)")
    options = parser.parse_args()
    src = options.scripts
    output = options.output
    if output is None:
        demo = os.path.abspath(src) == os.path.join(HERE, "scripts.py")
        output = os.path.join(HERE, "code.asm") if demo else os.path.splitext(src)[0] + ".asm"
    try:
        with open(src, encoding="utf-8") as f:
            text = f.read()
    except OSError as e:
        print("make-code.py: %s: %s" % (src, e.strerror), file=sys.stderr)
        return 1
    name = os.path.basename(src)
    try:
        module = Module(ast.parse(text, name), name, text)
        parts = ["; Made by make-code.py from %s: edit that and run it again." % name, ""]
        for fn in module.functions:
            parts.append(Function(module, fn).compile())
    except SyntaxError as e:
        print("%s:%d: %s" % (name, e.lineno or 0, e.msg), file=sys.stderr)
        return 1
    except Error as e:
        print(e, file=sys.stderr)
        return 1
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
