"""Checks a Python-form command log: it must compile, and every statement after the header must be
one call on `daq` (or the connect assignment), so that no logged value became code of its own.
Prints one line per call: the method name, a tab, and the UTF-8 hex of each text argument."""
import ast
import sys


def main(path):
    with open(path, 'rb') as f:
        source = f.read()
    compile(source, path, 'exec')
    tree = ast.parse(source)
    for node in tree.body:
        if isinstance(node, ast.Import):
            continue
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ['daq']:
            continue
        if not (isinstance(node, ast.Expr) and isinstance(node.value, ast.Call)
                and isinstance(node.value.func, ast.Attribute)
                and isinstance(node.value.func.value, ast.Name) and node.value.func.value.id == 'daq'):
            print('statement that is not a daq call: ' + ast.dump(node), file=sys.stderr)
            return 1
        texts = [a.value.encode('utf-8').hex() for a in node.value.args
                 if isinstance(a, ast.Constant) and isinstance(a.value, str)]
        print(node.value.func.attr + '\t' + ' '.join(texts))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
