#!/usr/bin/env python3
"""Makes the Wall's display files: WALL.ANS (ANSI), WALL.AVT (AVATAR) and
WALL.ASC (plain text), one picture of CP437 cells drawn three ways. A brick
wall, its texture from a fixed seed, "THE WALL" sprayed on it and a plaque
near its foot; lines of 79 cells, so that no terminal wraps one.
Run it in this directory: python3 makeart.py"""
import random

COLS, ROWS = 79, 22
BRICK, MORTAR, SPRAY, SHADOW, PLAQUE = 0x48, 0x48, 0x4E, 0x40, 0x70  # attributes
FULL, LOWER, SHADE = 0xDB, 0xDC, 0xB0  # CP437 full block, lower half, light shade

FONT = {
    "T": ["#####", "  #  ", "  #  ", "  #  ", "  #  "],
    "H": ["#   #", "#   #", "#####", "#   #", "#   #"],
    "E": ["#####", "#    ", "#### ", "#    ", "#####"],
    "W": ["#     #", "#     #", "#  #  #", "# # # #", " #   # "],
    "A": [" ### ", "#   #", "#####", "#   #", "#   #"],
    "L": ["#    ", "#    ", "#    ", "#    ", "#####"],
    " ": ["  ", "  ", "  ", "  ", "  "],
}
TITLE, TITLE_ROW = "THE WALL", 2
PLAQUE_TEXT, PLAQUE_ROW = "  pin a notice  -  read the others  -  page the sysop  ", 19


def letters(text):
    rows = ["", "", "", "", ""]
    for ch in text:
        for r in range(5):
            rows[r] += FONT[ch][r] + " "
    return [r.rstrip() for r in rows]


def picture():
    rng = random.Random(1987)
    cells = [[(32, BRICK)] * COLS for _ in range(ROWS)]
    # Courses of bricks two lines high, each brick eight cells with its
    # joint, every other course set off by half a brick.
    for row in range(ROWS):
        course, lower = divmod(row, 2)
        offset = 4 if course % 2 else 0
        rough = {}
        for col in range(COLS):
            brick = (col + offset) // 8
            if (col + offset) % 8 == 7:
                cells[row][col] = (FULL, MORTAR)
                continue
            if brick not in rough:
                rough[brick] = rng.random() < 0.35
            ch = SHADE if rough[brick] and rng.random() < 0.6 else 32
            cells[row][col] = (LOWER if lower else ch, BRICK)
    art = letters(TITLE)
    left = (COLS - len(art[0])) // 2
    for r, text in enumerate(art):
        for c, mark in enumerate(text):
            if mark != "#":
                continue
            cells[TITLE_ROW + r][left + c] = (FULL, SPRAY)
            below = art[r + 1][c + 1] if r + 1 < 5 and c + 1 < len(art[r + 1]) else " "
            if below != "#":
                cells[TITLE_ROW + r + 1][left + c + 1] = (FULL, SHADOW)
    left = (COLS - len(PLAQUE_TEXT)) // 2
    for c, ch in enumerate(PLAQUE_TEXT):
        cells[PLAQUE_ROW][left + c] = (ord(ch), PLAQUE)
    return cells


def ansi_colour(attr):
    fg, bg = attr & 15, attr >> 4 & 7
    ansi = [0, 4, 2, 6, 1, 5, 3, 7]
    codes = ["0"] + (["1"] if fg > 7 else []) + ["3%d" % ansi[fg & 7], "4%d" % ansi[bg]]
    return b"\x1b[" + ";".join(codes).encode() + b"m"


def ansi(cells):
    out, attr = bytearray(), None
    for row in cells:
        for ch, a in row:
            if a != attr:
                out += ansi_colour(a)
                attr = a
            out.append(ch)
        out += b"\r\n"
    return bytes(out + b"\x1b[0m")


def avatar(cells):
    out, attr = bytearray(), None
    for row in cells:
        i = 0
        while i < len(row):
            ch, a = row[i]
            if a != attr:
                out += bytes([0x16, 0x01, a])
                attr = a
            run = 1
            while i + run < len(row) and row[i + run] == row[i]:
                run += 1
            if run > 3:
                out += bytes([0x19, ch, run])
            else:
                out += bytes([ch]) * run
            i += run
        out += b"\r\n"
    return bytes(out + bytes([0x16, 0x01, 0x07]))


def plain():
    bricks = ["|___" * 20, "__|_" * 20]
    lines = [bricks[0][:COLS], bricks[1][:COLS], ""]
    lines += ["        " + r for r in letters(TITLE)]
    lines += ["", bricks[0][:COLS], bricks[1][:COLS], "", "       " + PLAQUE_TEXT.strip()]
    return "".join(line.rstrip() + "\r\n" for line in lines).encode()


if __name__ == "__main__":
    cells = picture()
    for name, data in (("WALL.ANS", ansi(cells)), ("WALL.AVT", avatar(cells)), ("WALL.ASC", plain())):
        with open(name, "wb") as f:
            f.write(data)
