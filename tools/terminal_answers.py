#!/usr/bin/env python3
"""Runs a command on a pseudo-terminal and answers its prompts, as a person
at a terminal would: each answer is typed only once its prompt has shown.

usage: terminal_answers.py PROMPT ANSWER [PROMPT ANSWER...] -- COMMAND...
Prints what the command showed; exits with its exit status."""
import os
import pty
import sys
import time


def main():
    split = sys.argv.index("--")
    pairs = sys.argv[1:split]
    command = sys.argv[split + 1:]
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    shown = b""
    seen = 0
    deadline = time.monotonic() + 30
    for prompt, answer in zip(pairs[0::2], pairs[1::2]):
        while shown.find(prompt.encode(), seen) < 0:
            if time.monotonic() > deadline:
                sys.stdout.write(shown.decode(errors="replace"))
                sys.exit("terminal_answers: no prompt %r" % prompt)
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                sys.stdout.write(shown.decode(errors="replace"))
                sys.exit("terminal_answers: the command ended before %r" % prompt)
            shown += chunk
        seen = shown.find(prompt.encode(), seen) + len(prompt)
        os.write(fd, answer.encode() + b"\n")
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    sys.stdout.write(shown.decode(errors="replace").replace("\r", ""))
    _, status = os.waitpid(pid, 0)
    sys.exit(os.waitstatus_to_exitcode(status))


main()
