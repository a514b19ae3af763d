#!/usr/bin/python3
"""Workbooks made elsewhere (the fuzz seeds, workbooks that packages ship) against LibreOffice
Calc: a workbook that Calc opens must either convert, with every formula cell the program
names computing Calc's value (an error value in Calc an error in the program), or be refused
with "Invalid file format." or one of the reader's own reasons. A workbook Calc does not open
is only reported. A .xls workbook is checked again as Calc saves it in the Open XML form.

Usage: calc_corpus.py WORKDIR JOV_CONVERT JOV BOOK...
Prints one line per workbook and per mismatch and exits 1 when there is any mismatch."""
import os
import re
import shutil
import subprocess
import sys

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import calc_oracle  # noqa: E402

# The reasons the readers give for a workbook they do not take.
REFUSALS = (
    "Invalid file format.",
    "Excel workbook file version is not supported.",
    "File is password-protected.",
    "No worksheets found",
    "Workbook contains too many strings",
    "Max string length (",
    "File is in use by another application.",
    "External name reference not supported. Workbook: ",
)


def calc_copies(books, out_dir):
    """Calc's recalculated copies of the workbooks as .xlsx, made in one run of Calc with a
    profile of its own (an office already running on the default profile would take the
    request over, or refuse it)."""
    os.makedirs(out_dir, exist_ok=True)
    profile = "file://" + os.path.abspath(os.path.join(out_dir, "profile"))
    subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=" + profile,
                    "--convert-to", "xlsx:Calc MS Excel 2007 XML", "--outdir", out_dir] + books,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    copies = {}
    for book in books:
        made = os.path.join(out_dir, os.path.splitext(os.path.basename(book))[0] + ".xlsx")
        copies[book] = made if os.path.exists(made) else None
    return copies


def defined_ranges(wb):
    """The defined names of one sheet's cell or area, as the program may name them (with and
    without the sheet prefix): sheet, first row, first column, last row, last column."""
    out = {}
    for d in wb.defined_names.definedName:
        try:
            dests = list(d.destinations)
        except Exception:
            continue
        if len(dests) != 1 or not re.fullmatch(r"\$[A-Z]+\$\d+(:\$[A-Z]+\$\d+)?", dests[0][1]):
            continue
        sheet, ref = dests[0][0], dests[0][1].replace("$", "")
        first, _, last = ref.partition(":")
        last = last or first
        m1 = re.fullmatch(r"([A-Z]+)(\d+)", first)
        m2 = re.fullmatch(r"([A-Z]+)(\d+)", last)
        area = (sheet, int(m1.group(2)), calc_oracle.letters_to_col(m1.group(1)),
                int(m2.group(2)), calc_oracle.letters_to_col(m2.group(1)))
        out[d.name] = area
        out[re.sub(r"[^A-Za-z0-9]", "_", sheet) + "_" + d.name] = area
    return out


def check_book(workdir, jov_convert, jov, source, calc_copy):
    name = os.path.basename(source)
    work = os.path.join(workdir, re.sub(r"[^A-Za-z0-9]", "_", name))
    os.makedirs(work, exist_ok=True)
    book = os.path.join(work, name)
    shutil.copy(source, book)
    if not calc_copy:
        print("%s: Calc does not open it" % name)
        return 0
    r = subprocess.run([jov_convert, "--options", "0x180", book], capture_output=True, text=True)
    if r.returncode != 0:
        reason = r.stderr.strip().splitlines()[-1] if r.stderr.strip() else ""
        if any(text in reason for text in REFUSALS):
            print("%s: refused: %s" % (name, reason))
            return 0
        print("%s: conversion failed: %s" % (name, reason))
        return 1
    program = open(book + ".jov", encoding="latin-1", newline="").read()
    expected = openpyxl.load_workbook(calc_copy, data_only=True)
    formulas = openpyxl.load_workbook(calc_copy)
    # Cells inside the arrays of defined names are reached through those names.
    calc_oracle.NAMED_RANGES = defined_ranges(formulas)
    values, ranges = calc_oracle.cell_expressions(program)
    checks, errors = [], []
    for ws in formulas.worksheets:
        sheet_id = re.sub(r"[^A-Za-z0-9]", "_", ws.title)
        for row in ws.iter_rows():
            for cell in row:
                if not (isinstance(cell.value, str) and cell.value.startswith("=")):
                    continue
                want = expected[ws.title].cell(cell.row, cell.column).value
                if isinstance(want, bool):
                    want = 1.0 if want else 0.0
                expr = calc_oracle.expression_for(sheet_id, cell.row, cell.column, values, ranges)
                if expr is None:
                    continue
                if want in calc_oracle.ERRORS:
                    errors.append((ws.title, cell.coordinate, cell.value, want, expr))
                elif isinstance(want, (int, float)):
                    checks.append((ws.title, cell.coordinate, cell.value, float(want), expr))
    problems = 0
    run_dir = os.path.join(work, "run")
    if checks:
        shown = " + ".join('display(%s,"%%.17lg\\n")' % c[4] for c in checks)
        got = calc_oracle.run_program(program, shown, run_dir, jov)
        printed = got[0].split() if got and got[0] else []
        if len(printed) != len(checks):
            print("%s: %d values printed for %d cells:\n%s" % (name, len(printed), len(checks),
                                                              got[1] if got else "no run"))
            return 1
        for (sheet, coord, formula, want, expr), text in zip(checks, printed):
            value = float(text)
            if not (value == want or abs(value - want) <= 1e-12 * max(abs(want), abs(value))):
                print("%s: %s!%s %s: Calc %r, program %r (%s)" % (name, sheet, coord, formula, want, value, expr))
                problems += 1
    for sheet, coord, formula, want, expr in errors:
        got = calc_oracle.run_program(program, 'display(%s,"%%.17lg\\n")' % expr, run_dir, jov)
        ran = got is not None and "Fast sequence evaluation" in got[1]
        if not ran or got[0] or "*** ERROR *** " not in got[1]:
            print("%s: %s!%s %s: Calc %s, program %s (%s)" % (name, sheet, coord, formula, want,
                                                               "no run" if got is None else got[0], expr))
            problems += 1
    print("%s: converted, %d cells compared, %d errors" % (name, len(checks), len(errors)))
    return 1 if problems else 0


def main():
    workdir, jov_convert, jov = sys.argv[1:4]
    # Each workbook under a name of its own, so that Calc's copies cannot collide.
    inputs = os.path.join(workdir, "in")
    os.makedirs(inputs, exist_ok=True)
    books = []
    for i, source in enumerate(sys.argv[4:]):
        book = os.path.join(inputs, "%02d-%s" % (i, os.path.basename(source)))
        shutil.copy(source, book)
        books.append(book)
    copies = calc_copies(books, os.path.join(workdir, "calc"))
    status = 0
    for book in books:
        status |= check_book(workdir, jov_convert, jov, book, copies[book])
        # The same workbook as Calc saves it in the Open XML form, for that reader; Calc's
        # values are that file's own.
        if book.endswith(".xls") and copies[book]:
            status |= check_book(workdir, jov_convert, jov, copies[book], copies[book])
    sys.exit(status)


if __name__ == "__main__":
    main()
