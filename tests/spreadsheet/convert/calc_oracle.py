#!/usr/bin/python3
"""Workbooks made here are computed by LibreOffice Calc and converted by jov_convert; the
converted program is run by jov and every formula cell it computes is compared with the value
Calc computed for it (relative difference at most 1e-12); a cell that is an error value in Calc
must end the program's evaluation of it with an error (formulas that read their own cell
among them). Formulas the program cannot translate (references over several sheets, COUNTIFS,
SUMIFS, MMULT) must still have a statement, @na, whose evaluation ends with an error, and the
conversion with warnings on must name each. A sheet holds a chart, whose records sit among the
sheet's own in the .xls file. Names without "$" name the cell or area at their offset from the
cell that uses them.

Usage: calc_oracle.py WORKDIR JOV_CONVERT JOV [FORMAT...]   (FORMAT: xlsx, xls; default xlsx)
Prints one line per mismatch and exits 1 when there is any."""
import math
import os
import re
import subprocess
import sys

import openpyxl
from openpyxl.chart import LineChart, Reference
from openpyxl.utils import get_column_letter
from openpyxl.workbook.defined_name import DefinedName

# Formulas of the function table, each in its own cell of sheet "Calc"; "Inputs" holds the
# values they read. Every cell's value is compared, so each formula is one check.
FORMULAS = [
    "=PI()", "=SQRT(Inputs!B1)", "=EXP(Inputs!B2)", "=LN(Inputs!B1)", "=LOG10(Inputs!B1)",
    "=ABS(Inputs!B3)", "=INT(Inputs!B3)", "=INT(Inputs!B2)", "=N(Inputs!B1)",
    "=ROWS(Inputs!A1:C4)", "=COLUMNS(Inputs!A1:C4)", "=ROUND(Inputs!B2,2)", "=ROUND(Inputs!B1,)",
    "=ROUNDUP(Inputs!B2,1)", "=ROUNDDOWN(Inputs!B3,1)", "=MOD(Inputs!B1,3)", "=MOD(Inputs!B3,4)",
    "=LARGE(Inputs!A1:A6,2)", "=SMALL(Inputs!A1:A6,2)", "=SLN(10000,1000,5)",
    "=SYD(10000,1000,5,2)", "=COUNT(Inputs!A1:A6)", "=SUM(Inputs!A1:A6)",
    "=SUM(Inputs!A1:A6,Inputs!B1)", "=AVERAGE(Inputs!A1:A6)", "=MIN(Inputs!A1:A6)",
    "=MAX(Inputs!A1:A6)", "=IF(AND(Inputs!B1>1,Inputs!B2<5),1,2)", "=IF(OR(Inputs!B1<1,Inputs!B2>5),1,2)",
    "=VAR(Inputs!A1:A6)", "=PRODUCT(Inputs!A1:A4)", "=STDEVP(Inputs!A1:A6)", "=MEDIAN(Inputs!A1:A6)",
    "=SUMPRODUCT(Inputs!A1:A3,Inputs!C1:C3)", "=NPV(0.1,Inputs!A1:A4)", "=IF(Inputs!B1>3,Inputs!B2,Inputs!B3)",
    "=IF(Inputs!B1<3,Inputs!B2)", "=ROW()", "=COLUMN()", "=ROW(Inputs!C7)", "=COLUMN(Inputs!C7)",
    "=INDEX(Inputs!A1:A6,4)", "=INDEX(Inputs!A1:C4,2,3)", "=INDEX(Inputs!A1:C1,2)",
    "=PV(0.05,10,100)", "=FV(0.05,10,-100)", "=PMT(0.05,10,1000)", "=PMT(0.05,10,Inputs!B1)",
    "=NPER(0.05,,-100,200)", "=NPER(0.05,-100,,200)", "=RATE(10,,-100,200)", "=IRR(Inputs!D1:D4)",
    "=IRR(Inputs!D1:D4,0.2)", "=MATCH(4,Inputs!A1:A6,0)", "=MATCH(4.5,Inputs!A7:A12)", "=CHOOSE(2,Inputs!B1,Inputs!B2,Inputs!B3)",
    "=LOG(Inputs!B1)", "=LOG(Inputs!B1,2)", "=LOG(Inputs!C4,Inputs!B1)", "=LOG(Inputs!B2*10,Inputs!C2)", "=DDB(10000,1000,5,2)", "=TRUNC(Inputs!B3)",
    "=VLOOKUP(3.5,Inputs!A7:A12,1)", "=VLOOKUP(3,Inputs!C1:D4,2)", "=VLOOKUP(2,Inputs!A1:C4,2,FALSE)", "=HLOOKUP(2,Inputs!A1:C4,3,TRUE)",
    "=Inputs!B1*2+Inputs!B2^2-Inputs!B3/4", "=(Inputs!B1+Inputs!B2)*2", "=Inputs!B1%", "=-Inputs!B1",
    "=IF(Inputs!B1=5,1,0)+IF(Inputs!B1<>5,10,0)+IF(Inputs!B1<=5,100,0)+IF(Inputs!B1>=6,1000,0)",
    "=Rate*100", "=LocalK+1", "=SUM(Block)", "=1E+20*2", "=0.1+0.2", "=NOT(Inputs!B1>3)+0",
    "=SUM({1,2;3,4})", "=TRUE()+0", "=FALSE()+1", "=T(Inputs!E1)=\"abc\"",
    "=SUM(RowRun)", "=Mid+1", "=Mid*LocalK",
]


# The defined names over several cells, as the program names them: sheet, first row, first
# column, last row, last column.
NAMED_RANGES = {"Calc_RowRun": ("Calc", 1, 3, 1, 11), "RowRun": ("Calc", 1, 3, 1, 11),
                "Block_Block2": ("Block", 1, 1, 3, 2), "Block2": ("Block", 1, 1, 3, 2)}


def make_series_sheet(ws):
    """Rows whose parts follow one formula rule: each row's first cells differ only in an integer
    constant or in which element of another row they read, so a series writes them once."""
    L = get_column_letter
    ws["A1"] = 3
    # Constants 2, 3 times an absolute cell, then a run adding the two cells before.
    ws["B1"], ws["C1"] = "=$A$1*2", "=$A$1*3"
    for c in range(4, 9):
        ws.cell(1, c, "=%s1+%s1" % (L(c - 2), L(c - 1)))
    # A row that is a series of its own, read by the rows below.
    ws["B3"] = 10
    for c in range(3, 12):
        ws.cell(3, c, "=%s3+10" % L(c - 1))
    # Absolute references moving one element per column along row 3.
    ws["B5"], ws["C5"], ws["D5"] = "=$C$3+1", "=$D$3+1", "=$E$3+1"
    for c in range(5, 10):
        ws.cell(5, c, "=%s5+%s5" % (L(c - 2), L(c - 1)))
    # Relative references moving two elements per column along row 3.
    ws["B7"], ws["C7"], ws["D7"] = "=C3*2", "=E3*2", "=G3*2"
    for c in range(5, 10):
        ws.cell(7, c, "=%s7-%s7" % (L(c - 1), L(c - 2)))
    # Equal formulas, then a run.
    ws["B9"], ws["C9"] = "=$A$1*5", "=$A$1*5"
    for c in range(4, 8):
        ws.cell(9, c, "=%s9+1" % L(c - 1))
    # Constants 1, 2, 3 step; the fourth part breaks the step and starts a new segment.
    ws["B11"], ws["C11"], ws["D11"], ws["E11"] = "=$A$1+1", "=$A$1+2", "=$A$1+3", "=$A$1+1"
    for c in range(6, 9):
        ws.cell(11, c, "=%s11+%s11" % (L(c - 4), L(c - 1)))
    # Runs of two cells each whose constants step by part: 1, 1, 2, 2 (the period is the run).
    for c, k in ((2, 1), (3, 1), (4, 2), (5, 2)):
        ws.cell(13, c, "=$A$1*%d" % k)
    for c in range(6, 9):
        ws.cell(13, c, "=%s13+%s13" % (L(c - 4), L(c - 1)))
    # Parts alike but for a constant whose relative areas and references into another sheet
    # move with the column: each part reads its own cells, so they stay apart.
    for c in range(2, 9):
        ws.cell(17, c, c)
        ws.cell(18, c, c * c)
    ws["B15"], ws["C15"] = "=SUM(B17:B18)*2", "=SUM(C17:C18)*3"
    ws["B16"], ws["C16"] = "=Inputs!A1*2", "=Inputs!B1*3"
    for r in (15, 16):
        for c in range(4, 8):
            ws.cell(r, c, "=%s%d+%s%d" % (L(c - 2), r, L(c - 1), r))
    # COLUMN() and COLUMN of a relative reference along a run, and in parts joined by a step.
    for c in range(2, 7):
        ws.cell(20, c, "=COLUMN()*10")
        ws.cell(21, c, "=COLUMN(%s1)+1" % L(c + 1))
    ws["B22"], ws["C22"] = "=COLUMN()*2", "=COLUMN()*3"
    for c in range(4, 8):
        ws.cell(22, c, "=%s22+%s22" % (L(c - 2), L(c - 1)))


ERRORS = ("#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NUM!")


def make_errors_sheet(ws):
    """Error values: typed into cells, written as constants in formulas, made by NA(), and read
    by other formulas. Every error cell is read by a formula of column D, so that each gets a
    name of its own in the program."""
    ws["A1"], ws["A2"] = 5, 0
    for r, e in enumerate(ERRORS, start=1):
        ws.cell(r, 2, e)
    formulas = ["=NA()", "=#N/A", "=#DIV/0!*2", "=#REF!+1", "=#NUM!", "=#VALUE!",
                "=B1*2", "=B2+A1", "=SUM(B3:B4)", "=MAX(A1,B5)", "=IF(A1>0,B1,1)", "=IF(A1<0,B2,1)",
                "=IF(A1>0,1,B2)", "=C1*2"]
    for r, f in enumerate(formulas, start=1):
        ws.cell(r, 3, f)
    for r in range(1, len(formulas) + 1):
        ws.cell(r, 4, "=C%d+0" % r)
    for r in range(1, len(ERRORS) + 1):
        ws.cell(r, 5, "=B%d+0" % r)
    # Constants read once, which the program embeds as their values: a division by zero and an
    # overflow among constants are errors, and so is one typed as constants; a division by zero
    # in the branch IF does not take is none.
    ws["F1"], ws["F2"], ws["F3"], ws["F4"], ws["F5"] = 7, 0, 1, 3, 0
    ws["F6"], ws["F7"], ws["F8"], ws["F9"] = 1e308, 10, 1, 0
    ws["G1"], ws["G2"], ws["G3"] = "=F1/F2", "=5/0", "=(F8+1)/(F9*2)+1"
    ws["G4"], ws["G5"] = "=IF(F3>0,1,F4/F5)", "=F6*F7"
    # Functions of such constants out of their domain.
    ws["F10"], ws["F11"], ws["F12"], ws["F13"], ws["F14"], ws["F15"] = -4, 0, 1, 0, 1, 0.5
    ws["G6"], ws["G7"], ws["G8"] = "=SQRT(F10)", "=LN(F11)", "=MOD(F12,F13)"
    ws["G9"], ws["G10"] = "=LOG(8,F14)", "=3/INT(F15)"


def make_totals_sheet(ws):
    """A block of values with a row of column totals under it, each total summing its own
    column (one run of formulas whose area moves with the column), and a row of running totals
    whose area grows with the column."""
    L = get_column_letter
    for r in range(1, 4):
        for c in range(1, 4):
            ws.cell(r, c, r * 10 + c * c)
    for c in range(1, 4):
        ws.cell(4, c, "=SUM(%s1:%s3)" % (L(c), L(c)))
        ws.cell(5, c, "=SUM($A1:%s1)" % L(c))
        ws.cell(6, c, "=MAX(%s2:$C2)" % L(c))


def make_multi_sheet(ws):
    """Formulas without a counterpart in the language, which nothing else refers to, beside one
    that reads two sheets one cell each, and formulas reading empty cells far from the rest."""
    ws["A1"] = "=SUM(Inputs:Calc!A1)"
    ws["A2"] = '=COUNTIFS(Inputs!A1:A6,">2")'
    ws["A3"] = '=SUMIFS(Inputs!A1:A6,Inputs!A1:A6,">2")'
    ws["A4"] = "=Inputs!A1+Calc!A1"
    ws["A5"] = '=SUMIFS(Inputs!A1:A6,Inputs!A1:A6,">2",Inputs!C1:C6,"<7")*2'
    # Empty cells past the last row and column a sheet's cells reach.
    ws["B1"] = "=Z300+1"
    ws["B2"] = "=Inputs!Z5*2+Inputs!B1"


def make_cycle_sheet(ws):
    """Formulas that read their own cell (an error in Calc), one of them read by another cell and
    one along a row: each keeps a statement of its own."""
    ws["A1"] = 5
    ws["B1"] = "=B1*2+A1"
    ws["C1"] = "=B1+1"
    ws["B2"] = "=B$2*2"
    ws["C2"] = "=B$2*2"


def make_named_sheet(ws, wb):
    """Names whose references have no "$": each names the cell or area at the same offset from
    the cell that uses it as the reference has from A1 (Calc reads them so). Used along rows
    (runs of one formula, one series), down a column and in single cells, as cells, as areas
    given to functions, and inside a name that is a formula."""
    L = get_column_letter
    ws["A1"] = 3
    for c in range(1, 9):
        ws.cell(5, c, c * 10 + c * c)
        ws.cell(6, c, 100 - c * 7)
        ws.cell(7, c, c * 0.5)
    for c in range(2, 8):
        ws.cell(2, c, "=SUM(Win)")         # this column and the next, three rows down
        ws.cell(3, c, "=Diag+1")           # two rows down, one column right
        ws.cell(4, c, "=Below*2")          # one row down
    for r in (5, 6, 7):
        ws.cell(r, 10, "=RowOf*3")         # column A of its own row
    ws["K5"], ws["K6"], ws["K7"] = "=Below+1", "=Below+1", 40
    ws["L1"], ws["L2"] = "=Twice+1", 7
    ws["J1"] = "=ROWS(Win)*10+COLUMNS(Win)"
    ws["J2"] = "=LARGE(Win,1)+MAX(Win)"
    # Names of another sheet's cells and areas, moving with the column of their run.
    for c in range(2, 5):
        ws.cell(1, c, "=SUM(OtherWin)+Other")
    wb.defined_names.append(DefinedName("OtherWin", attr_text="Inputs!A1:A2"))
    wb.defined_names.append(DefinedName("Other", attr_text="Inputs!A3"))
    # Areas past the last row and column the sheet's cells reach keep their size.
    ws["B12"], ws["C12"] = "=SUM(Z1:AA3)", "=ROWS(Z1:AA3)*10+COLUMNS(Z1:AA3)"
    # An offset that leads past the last row (as a name for "the row above" is written):
    # Calc reads the cell there, empty.
    for c in range(2, 8):
        ws.cell(9, c, "=Up*2")
    ws["J9"] = "=Up+1"
    wb.defined_names.append(DefinedName("Up", attr_text="Named!A1048576"))
    for name, ref in (("Below", "Named!A2"), ("Diag", "Named!B3"), ("Win", "Named!A4:B4"),
                      ("RowOf", "Named!$A1"), ("Twice", "Named!A2*2+Named!$A$1")):
        wb.defined_names.append(DefinedName(name, attr_text=ref))


def make_block_sheet(ws, wb):
    """A text cell inside a named block, alone on its sheet with a formula that is that block's
    name (an error in Calc: the block is two columns wide)."""
    ws["A1"], ws["A2"] = "text", "=Block2"
    wb.defined_names.append(DefinedName("Block2", attr_text="Block!$A$1:$B$3"))


def array_formula(ws, cell, formula, ref):
    ws[cell] = formula
    ws.formula_attributes[cell] = {"t": "array", "ref": ref}


def make_matrix_sheet(ws):
    """Matrix (array) formulas: transposes of an area, of one cell and of an expression, sums of
    products, element-wise sums, formulas reading a transposed block, one of its cells and an
    area over part of it, and MMULT, which has no counterpart."""
    for r in range(1, 3):
        for c in range(1, 4):
            ws.cell(r, c, r * 3 + c * c)
    array_formula(ws, "E1", "=TRANSPOSE(A1:C2)", "E1:F3")
    array_formula(ws, "H1", "=TRANSPOSE(A1)", "H1:H1")
    array_formula(ws, "H3", "=TRANSPOSE(A1:C1*2)", "H3:H5")
    array_formula(ws, "J1", "=SUM(A1:C1*A2:C2)", "J1:J1")
    array_formula(ws, "J2", "=A1:C1+A2:C2", "J2:L2")
    ws["J4"] = "=SUM(E1:F3)"
    ws["J5"] = "=TRANSPOSE(B2)*2"
    # One cell of the transposed block, and an area over part of it and an empty cell.
    ws["K4"] = "=F2+1"
    ws["K5"] = "=SUM(D2:E2)"
    array_formula(ws, "J6", "=MMULT(A1:B2,A1:B2)", "J6:K7")


# Cells of array formulas that openpyxl shows empty (only the first cell holds the formula).
ARRAY_CELLS = {
    "Calc": ("C6", "C7"),
    "Matrix": ("F1", "E2", "F2", "E3", "F3", "H4", "H5", "K2", "L2", "K6", "J7", "K7"),
}
# Cells whose formulas the program writes as @na with a warning; the warning names the first
# cell of an array formula.
NOT_IMPLEMENTED = {("Multi", "A1"), ("Multi", "A2"), ("Multi", "A3"), ("Multi", "A5"),
                   ("Matrix", "J6"), ("Matrix", "K6"), ("Matrix", "J7"), ("Matrix", "K7")}
# Cells compared in the Open XML form only: in a .xls file a name's offset wraps around the
# sheet (BIFF's row and column fields), which Calc does not do.
XLSX_ONLY = {("Named", "%s9" % get_column_letter(c)) for c in range(2, 8)} | {("Named", "J9")}
WARNED = (("Multi", "A1"), ("Multi", "A2"), ("Multi", "A3"), ("Multi", "A5"), ("Matrix", "J6"))


def make_workbook(path):
    wb = openpyxl.Workbook()
    inputs = wb.active
    inputs.title = "Inputs"
    for r, v in enumerate([3, 1, 4, 1.5, 5, 9], start=1):
        inputs.cell(r, 1, v)
    for r, v in enumerate([1, 2, 3, 4, 5, 6], start=7):
        inputs.cell(r, 1, v)
    inputs["B1"], inputs["B2"], inputs["B3"] = 5, 1.2345678, -7.25
    for r, v in enumerate([2, 4, 6, 8], start=1):
        inputs.cell(r, 3, v)
    for r, v in enumerate([-100, 30, 40, 50], start=1):
        inputs.cell(r, 4, v)
    inputs["E1"] = "abc"
    calc = wb.create_sheet("Calc")
    for i, f in enumerate(FORMULAS):
        calc.cell(i + 1, 1, f)
    # A row filled to the right: one run of identical formulas, and a series over it.
    calc["C1"] = 10
    for c in range(4, 12):
        calc.cell(1, c, "=%s1*1.5+1" % get_column_letter(c - 1))
    # Integers growing by one, and a formula over them filled right.
    for c in range(3, 9):
        calc.cell(2, c, 2017 + c)
        calc.cell(3, c, "=%s2*2" % get_column_letter(c))
    # Integers growing by one, joined to a run that continues them, and a row over both:
    # one series whose first part is a step pattern.
    for c, v in ((3, 2020), (4, 2021), (5, 2022)):
        calc.cell(10, c, v)
    for c in range(6, 9):
        calc.cell(10, c, "=%s10+1" % get_column_letter(c - 1))
    for c in range(3, 9):
        calc.cell(11, c, "=%s10*2" % get_column_letter(c))
    # Equal values then a different one: 5, 5, 7 step as well.
    for c, v in ((3, 5), (4, 5), (5, 7)):
        calc.cell(13, c, v)
    for c in range(3, 6):
        calc.cell(14, c, "=%s13+0.5" % get_column_letter(c))
    calc.cell(13, 6, "=E13*3")
    # An array formula over three cells.
    calc["C5"] = "=Inputs!A1:A3*2"
    calc.formula_attributes["C5"] = {"t": "array", "ref": "C5:C7"}
    # Names of both scopes and a named block.
    wb.defined_names.append(DefinedName("Rate", attr_text="Inputs!$B$2"))
    wb.defined_names.append(DefinedName("Block", attr_text="Inputs!$C$1:$C$4"))
    # A name over a whole series and one over one of its elements.
    wb.defined_names.append(DefinedName("RowRun", attr_text="Calc!$C$1:$K$1"))
    wb.defined_names.append(DefinedName("Mid", attr_text="Calc!$E$3"))
    local = DefinedName("LocalK", attr_text="Calc!$C$1", localSheetId=1)
    wb.defined_names.append(local)
    calc["E5"] = "text cell"
    make_series_sheet(wb.create_sheet("Series"))
    make_errors_sheet(wb.create_sheet("Errors"))
    make_totals_sheet(wb.create_sheet("Totals"))
    make_multi_sheet(wb.create_sheet("Multi"))
    make_matrix_sheet(wb.create_sheet("Matrix"))
    make_cycle_sheet(wb.create_sheet("Cycle"))
    make_named_sheet(wb.create_sheet("Named"), wb)
    make_block_sheet(wb.create_sheet("Block"), wb)
    # A line chart with markers on a sheet of its own: its records sit inside the sheet's
    # records in the .xls file.
    chart = LineChart()
    chart.add_data(Reference(inputs, min_col=1, min_row=1, max_row=6))
    wb.create_sheet("Plot").add_chart(chart, "B2")
    wb.save(path)


def calc_convert(source, out_dir, fmt):
    made = os.path.join(out_dir, os.path.splitext(os.path.basename(source))[0] + "." + fmt)
    if os.path.exists(made):
        return made
    filt = {"xlsx": "xlsx:Calc MS Excel 2007 XML", "xls": "xls:MS Excel 97"}[fmt]
    # A profile of its own: an office already running on the default profile (the user's, or
    # another test's) would take the request over, or leave this one waiting.
    profile = "file://" + os.path.abspath(os.path.join(out_dir, "profile"))
    subprocess.run(["soffice", "--headless", "--norestore", "-env:UserInstallation=" + profile,
                    "--convert-to", filt, "--outdir", out_dir, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return os.path.join(out_dir, os.path.splitext(os.path.basename(source))[0] + "." + fmt)


def letters_to_col(s):
    n = 0
    for ch in s:
        n = n * 26 + ord(ch) - 64
    return n


def cell_expressions(program):
    """How the program names each cell: its own value, a series element or an array element."""
    values = set(re.findall(r"\r\n(?:value|string) (\w+) = ", program))
    ranges = []
    for kind, name in re.findall(r"\r\n(series|array) (\w+)(?:\[\d+\])*(?: = |;)", program):
        bare = re.sub(r"^X+__", "", name)
        m = re.fullmatch(r"(\w+?)_([A-Z]+)(\d+)_([A-Z]+)(\d+)", bare)
        if m:
            ranges.append((name, m.group(1), int(m.group(3)), letters_to_col(m.group(2)),
                           int(m.group(5)), letters_to_col(m.group(4))))
        elif bare in NAMED_RANGES:
            ranges.append((name,) + NAMED_RANGES[bare])
    return values, ranges


def expression_for(sheet_id, row, col, values, ranges):
    own = "%s_%s%d" % (sheet_id, get_column_letter(col), row)
    if own in values:
        return own
    for name, sid, r1, c1, r2, c2 in ranges:
        if sid == sheet_id and r1 <= row <= r2 and c1 <= col <= c2:
            if r1 == r2:
                return "%s[%d]" % (name, col - c1)
            return "%s[%d][%d]" % (name, row - r1, col - c1)
    return None


def run_program(program, expression, run_dir, jov=None):
    """Runs the program with one statement displaying `expression`; returns (printed values,
    whole log) or None when the run did not start."""
    jov = jov or JOV[0]
    os.makedirs(run_dir, exist_ok=True)
    with open(os.path.join(run_dir, "check.jov"), "w", encoding="latin-1", newline="") as f:
        f.write(program + "\r\nvalue Zcheck = " + expression + ";\r\nsequence: get Zcheck\r\n")
    subprocess.run([jov, "/DA", "check.jov", "/LOG"], cwd=run_dir, capture_output=True, text=True)
    log_path = os.path.join(run_dir, "JOV.LOG")
    if not os.path.exists(log_path):
        return None
    log = open(log_path, encoding="latin-1").read()
    os.remove(log_path)
    m = re.search(r"Fast sequence evaluation\r?\n(.*?)Complete", log, re.S)
    return (m.group(1).strip() if m else None), log


JOV = [None]


def check(workdir, jov_convert, jov, fmt, options):
    source = os.path.join(workdir, "book.xlsx")
    if not os.path.exists(source):
        make_workbook(source)
    calc_dir = os.path.join(workdir, "calc_" + fmt)
    os.makedirs(calc_dir, exist_ok=True)
    book = calc_convert(source, calc_dir, fmt)
    # Calc's own values: the cached values of its recalculated .xlsx.
    cached_dir = os.path.join(workdir, "cached")
    os.makedirs(cached_dir, exist_ok=True)
    expected_book = openpyxl.load_workbook(calc_convert(source, cached_dir, "xlsx"), data_only=True)
    formulas_book = openpyxl.load_workbook(source)
    # Strict: every referenced cell gets a name, so every formula cell can be printed. With the
    # defaults, cells used once are embedded where they are used; the cells left with names
    # (those nothing refers to) are printed and carry the embedded ones in their formulas.
    strict = options == "0x180"
    r = subprocess.run([jov_convert, "--options", options, book], capture_output=True, text=True)
    if r.returncode != 0:
        print("%s: jov_convert failed: %s" % (fmt, r.stderr.strip()))
        return 1
    program = open(book + ".jov", encoding="latin-1", newline="").read()
    values, ranges = cell_expressions(program)
    checks = []
    errors = []
    problems = 0
    for ws in formulas_book.worksheets:
        sheet_id = re.sub(r"[^A-Za-z0-9]", "_", ws.title)
        for row in ws.iter_rows():
            for cell in row:
                v = cell.value
                if not (isinstance(v, str) and v.startswith("=")) and not (
                        cell.coordinate in ARRAY_CELLS.get(ws.title, ())):
                    continue
                if fmt != "xlsx" and (ws.title, cell.coordinate) in XLSX_ONLY:
                    continue
                want = expected_book[ws.title].cell(cell.row, cell.column).value
                if isinstance(want, bool):
                    want = 1.0 if want else 0.0
                error = want in ERRORS
                if (ws.title, cell.coordinate) in NOT_IMPLEMENTED:
                    if not isinstance(want, (int, float)):
                        print("%s: Calc did not compute %s!%s (%r)" % (fmt, ws.title, cell.coordinate, want))
                        problems += 1
                        continue
                    error, want = True, "@na"
                if not isinstance(want, (int, float)) and not error:
                    continue
                expr = expression_for(sheet_id, cell.row, cell.column, values, ranges)
                if expr is None:
                    if not strict:
                        continue
                    print("%s: %s!%s (%s) has no name in the program" % (fmt, ws.title, cell.coordinate, v))
                    problems += 1
                    continue
                if error:
                    errors.append((ws.title, cell.coordinate, v, want, expr))
                else:
                    checks.append((ws.title, cell.coordinate, v, float(want), expr))
    printer = "\r\nvalue Zcheck = " + " + ".join('display(%s,"%%.17lg\\n")' % c[4] for c in checks) + ";\r\nsequence: get Zcheck\r\n"
    run_dir = os.path.join(workdir, "run_%s_%s" % (fmt, options))
    os.makedirs(run_dir, exist_ok=True)
    with open(os.path.join(run_dir, "check.jov"), "w", encoding="latin-1", newline="") as f:
        f.write(program + printer)
    r = subprocess.run([jov, "/DA", "check.jov", "/LOG"], cwd=run_dir, capture_output=True, text=True)
    log = open(os.path.join(run_dir, "JOV.LOG"), encoding="latin-1").read()
    m = re.search(r"Fast sequence evaluation\r?\n(.*?)Complete", log, re.S)
    if r.returncode != 0 or not m:
        print("%s: the converted program did not run:\n%s" % (fmt, log))
        return 1
    got = m.group(1).split()
    if len(got) != len(checks):
        print("%s: %d values printed for %d cells" % (fmt, len(got), len(checks)))
        return 1
    for (sheet, coord, formula, want, expr), text in zip(checks, got):
        value = float(text)
        if not (value == want or abs(value - want) <= 1e-12 * max(abs(want), abs(value))):
            print("%s: %s!%s %s: Calc %r, program %r (%s)" % (fmt, sheet, coord, formula, want, value, expr))
            problems += 1
    # A cell that is an error in Calc is an error in the program: @na, whose evaluation stops
    # the run, or a function's own error (a lookup that finds nothing). Each is evaluated on its
    # own, since the first error ends a run; the program must have compiled and started.
    for sheet, coord, formula, want, expr in errors:
        got = run_program(program, 'display(%s,"%%.17lg\\n")' % expr, os.path.join(run_dir, "error"))
        ran = got is not None and "Fast sequence evaluation" in got[1]
        if not ran or got[0] or "*** ERROR *** " not in got[1]:
            shown = "no run" if got is None else (got[0] or got[1].strip().splitlines()[-1])
            print("%s: %s!%s %s: Calc %s, program %s (%s)" % (fmt, sheet, coord, formula, want, shown, expr))
            problems += 1
    # With warnings on, the conversion names every formula it replaces.
    if strict:
        r = subprocess.run([jov_convert, "--options", "0x100", book], capture_output=True, text=True)
        for sheet, coord in WARNED:
            line = ("Function, operator, operand type, or reference at cell %s_%s is not implemented."
                    "\nFormula replaced with \"@na\"." % (sheet, coord))
            if r.returncode != 0 or line not in r.stderr:
                print("%s: no warning for %s!%s:\n%s" % (fmt, sheet, coord, r.stderr))
                problems += 1
    print("\n%s %s: %d cells compared, %d errors" % (fmt, options, len(checks), len(errors)))
    return 1 if problems else 0


def main():
    workdir, jov_convert, jov = sys.argv[1:4]
    JOV[0] = jov
    formats = sys.argv[4:] or ["xlsx"]
    status = 0
    for fmt in formats:
        for options in ("0x180", "0x198"):
            status |= check(workdir, jov_convert, jov, fmt, options)
    sys.exit(status)


if __name__ == "__main__":
    main()
