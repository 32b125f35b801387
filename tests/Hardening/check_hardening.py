#!/usr/bin/python3
"""Checks that the given executables carry the distribution's hardening, read from their ELF headers.

    check_hardening.py <executable>...
"""
import subprocess
import sys
import unittest

PROGRAMS = sys.argv[1:]


def readelf(*arguments):
    return subprocess.run(["readelf", "--wide", *arguments], check=True, capture_output=True, text=True).stdout


def disassembled_main(program):
    return subprocess.run(["objdump", "--disassemble=main", "--no-show-raw-insn", program], check=True,
                          capture_output=True, text=True).stdout


class Hardening(unittest.TestCase):
    def test_programs(self):
        self.assertTrue(PROGRAMS, "no programs given")
        for program in PROGRAMS:
            with self.subTest(program=program):
                header = readelf("--file-header", program)
                segments = readelf("--program-headers", program)
                dynamic = readelf("--dynamic", program)
                symbols = readelf("--dyn-syms", program)
                self.assertIn("DYN (Position-Independent Executable file)", header, "PIE")
                self.assertIn("GNU_RELRO", segments, "-z relro")
                self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\).*\bNOW\b", "-z now")
                self.assertIn("__stack_chk_fail", symbols, "-fstack-protector-strong")
                self.assertRegex(symbols, r"__\w+_chk\b(?<!__stack_chk)", "_FORTIFY_SOURCE")
                # Debian 12's C start-up files carry no IBT/SHSTK note, so no program does: look for the
                # branch target marker at the entry of main instead.
                self.assertRegex(disassembled_main(program), r"<main>:\s+\S+:\s+endbr64", "-fcf-protection")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
