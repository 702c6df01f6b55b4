# Prints the file with the text of every string literal and comment, as
# Python's own tokenizer reads them, replaced by blanks.
import io
import sys
import tokenize

src = open(sys.argv[1], encoding="utf-8", newline="").read()
lines = [list(l) for l in io.StringIO(src, newline="").readlines()]
for tok in tokenize.generate_tokens(io.StringIO(src, newline="").readline):
    if tok.type in (tokenize.STRING, tokenize.COMMENT):
        (r1, c1), (r2, c2) = tok.start, tok.end
        for r in range(r1, r2 + 1):
            line = lines[r - 1]
            for k in range(c1 if r == r1 else 0, c2 if r == r2 else len(line)):
                if line[k] != "\n":
                    line[k] = " "
sys.stdout.write("".join("".join(l) for l in lines))
