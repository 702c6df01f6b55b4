#!/usr/bin/python3
"""Writes the row import's test workbooks into the folder given as argument.

cells.xlsx is written by openpyxl; what openpyxl cannot write (rich runs,
inline strings, a formula with its cached value, a DOCTYPE, parts whose
stated size lies, a cell past its cap) is written as small XML parts zipped
with zipfile. legacy.xls starts with the OLE2 header of a binary workbook.
"""
import datetime
import os
import struct
import sys
import zipfile

import openpyxl

out = sys.argv[1]
os.makedirs(out, exist_ok=True)

# --- openpyxl ------------------------------------------------------------------
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["id", "name", "flag", "date", "time", "pct", "general", "fixed", "sci", "short"])
ws.append([1, "Ann", True, datetime.datetime(2024, 1, 15), datetime.time(13, 5, 9), 0.25,
           0.1 + 0.2, 1234.5, 12345.678, datetime.datetime(2023, 12, 31)])
ws.append([2, None, False, None, None, 0.125, 12345678901234567, -0.004, None, None])
# row 4 left out: a gap; row 5 sparse
ws["A5"] = 3
ws["G5"] = "x"
for row in (2, 3):
    ws.cell(row, 4).number_format = "yyyy-mm-dd"
    ws.cell(row, 5).number_format = "h:mm:ss"
    ws.cell(row, 8).number_format = "#,##0.00"
    ws.cell(row, 9).number_format = "0.00E+00"
    ws.cell(row, 10).number_format = "mm-dd-yy"
ws.cell(2, 6).number_format = "0%"
ws.cell(3, 6).number_format = "0.00%"
# trailing rows that hold only styles
ws.cell(8, 2).number_format = "0.00"
ws.cell(9, 3).number_format = "0%"
other = wb.create_sheet("Other")
other.append(["k"])
other.append(["v"])
header = wb.create_sheet("HeaderOnly")
header.append(["a", "b"])
wb.save(os.path.join(out, "cells.xlsx"))

# --- hand-written parts -------------------------------------------------------
CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
</Types>"""
ROOT_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>
</Relationships>"""
WORKBOOK = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">
<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>"""
WORKBOOK_RELS = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>
</Relationships>"""
SHARED = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="3" uniqueCount="3">
<si><t>head</t></si>
<si><r><rPr><b/></rPr><t>bold </t></r><r><t xml:space="preserve">and plain</t></r></si>
<si><t>kanji</t><rPh sb="0" eb="1"><t>KANA</t></rPh></si>
</sst>"""
SHEET = """<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>
<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>inline</t></is></c><c r="C1" t="str"><f>"f"&amp;"x"</f><v>fx</v></c><c r="D1"><v>4</v></c><c r="E1"><v>0.30000000000000004</v></c><c r="F1"><v>1.2345678901234567</v></c></row>
<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="inlineStr"><is><r><t>rich </t></r><r><t>inline</t></r></is></c><c r="C2"><f>1+2</f><v>3</v></c><c r="D2" t="e"><v>#DIV/0!</v></c></row>
<row r="3"><c r="A3" t="s"><v>2</v></c><c r="B3" t="b"><v>1</v></c><c r="C3"><f>NOW()</f></c><c r="D3" t="str"><v>007</v></c></row>
</sheetData></worksheet>"""


def write_parts(path, sheet, shared=SHARED):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK)
        z.writestr("xl/_rels/workbook.xml.rels", WORKBOOK_RELS)
        z.writestr("xl/sharedStrings.xml", shared)
        z.writestr("xl/worksheets/sheet1.xml", sheet)


write_parts(os.path.join(out, "parts.xlsx"), SHEET)
write_parts(os.path.join(out, "doctype.xlsx"),
            SHEET.replace('?>', '?>\n<!DOCTYPE worksheet [<!ENTITY a "aaaaaaaaaa">]>', 1))
# One cell value of 2 MiB: past the cell cap.
write_parts(os.path.join(out, "bigcell.xlsx"),
            SHEET.replace("<v>4</v>", "<v>" + "9" * (2 << 20) + "</v>"))

# A sheet part of 64 MiB of blanks whose headers say 1000 bytes.
BOMB_BYTES = 64 << 20


def patch_sizes(path, name, size):
    data = bytearray(open(path, "rb").read())
    encoded = name.encode()
    at = 0
    while True:
        at = data.find(b"PK\x03\x04", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", data, at + 26)[0]
        if bytes(data[at + 30:at + 30 + n]) == encoded:
            struct.pack_into("<I", data, at + 22, size)
        at += 4
    at = 0
    while True:
        at = data.find(b"PK\x01\x02", at)
        if at < 0:
            break
        n = struct.unpack_from("<H", data, at + 28)[0]
        if bytes(data[at + 46:at + 46 + n]) == encoded:
            struct.pack_into("<I", data, at + 24, size)
        at += 4
    open(path, "wb").write(bytes(data))


bomb_sheet = SHEET.replace("<sheetData>", "<sheetData>" + " " * BOMB_BYTES)
write_parts(os.path.join(out, "bomb.xlsx"), bomb_sheet)
patch_sizes(os.path.join(out, "bomb.xlsx"), "xl/worksheets/sheet1.xml", 1000)

# A binary workbook's compound-file header.
with open(os.path.join(out, "legacy.xls"), "wb") as f:
    f.write(b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + b"\0" * 504)
