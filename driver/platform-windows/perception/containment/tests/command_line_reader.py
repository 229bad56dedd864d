#!/usr/bin/env python3
"""Reads Windows command lines as a C runtime program's startup code does.

Input (stdin): a JSON array of command lines. Output (stdout): a JSON array
of argument lists, the program name first.

The rules, written from the C runtime's documented parsing:
  * the program name runs to the first space or tab, or, when it starts
    with a quote, to the next quote; backslashes are not special in it;
  * arguments are separated by spaces and tabs outside quotes;
  * 2n backslashes followed by a quote give n backslashes and the quote
    opens or closes a quoted part; 2n+1 backslashes followed by a quote
    give n backslashes and a literal quote;
  * inside a quoted part, two quotes in a row give one literal quote;
  * backslashes not followed by a quote are literal.
"""
import json
import sys


def read_program_name(line, i):
    name = []
    if i < len(line) and line[i] == '"':
        i += 1
        while i < len(line) and line[i] != '"':
            name.append(line[i])
            i += 1
        if i < len(line):
            i += 1
    else:
        while i < len(line) and line[i] not in ' \t':
            name.append(line[i])
            i += 1
    return ''.join(name), i


def read_arguments(line, i):
    args = []
    n = len(line)
    while True:
        while i < n and line[i] in ' \t':
            i += 1
        if i >= n:
            return args
        current = []
        in_quotes = False
        while i < n:
            ch = line[i]
            if ch in ' \t' and not in_quotes:
                break
            if ch == '\\':
                j = i
                while j < n and line[j] == '\\':
                    j += 1
                count = j - i
                if j < n and line[j] == '"':
                    current.append('\\' * (count // 2))
                    if count % 2:
                        current.append('"')
                        i = j + 1
                    else:
                        i = j
                else:
                    current.append('\\' * count)
                    i = j
                continue
            if ch == '"':
                if in_quotes and i + 1 < n and line[i + 1] == '"':
                    current.append('"')
                    i += 2
                    continue
                in_quotes = not in_quotes
                i += 1
                continue
            current.append(ch)
            i += 1
        args.append(''.join(current))


def main():
    lines = json.load(sys.stdin)
    out = []
    for line in lines:
        name, i = read_program_name(line, 0)
        out.append([name] + read_arguments(line, i))
    json.dump(out, sys.stdout)


if __name__ == '__main__':
    main()
