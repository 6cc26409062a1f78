"""Writes static ExtraBold instances of the brand variable font, one per optical size."""
import pathlib
import sys

from fontTools.ttLib import TTFont
from fontTools.varLib import instancer

FAMILY = "Bricolage Grotesque"
WEIGHT = 800
# Headings run from 24 to 38 points and big numbers larger; the axis spans 12 to 96.
OPTICAL_SIZES = [12, 24, 28, 34, 38, 48, 72, 96]


def rename(font, opsz):
    style = f"ExtraBold {opsz}pt"
    names = font["name"]
    # Keep each instance's family the brand family; the optical size lives in the style name.
    for record in list(names.names):
        if record.nameID in (1, 2, 3, 4, 6, 16, 17, 21, 22, 25):
            names.removeNames(nameID=record.nameID)
    names.setName(FAMILY, 1, 3, 1, 0x409)
    names.setName(style, 2, 3, 1, 0x409)
    names.setName(f"{FAMILY} {style};static", 3, 3, 1, 0x409)
    names.setName(f"{FAMILY} {style}", 4, 3, 1, 0x409)
    names.setName(f"BricolageGrotesque-ExtraBold{opsz}pt", 6, 3, 1, 0x409)
    names.setName(FAMILY, 16, 3, 1, 0x409)
    names.setName(style, 17, 3, 1, 0x409)
    font["OS/2"].usWeightClass = WEIGHT
    # Not italic, not bold-linked: the weight class carries the weight.
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0b1100001) | 0b1000000
    font["head"].macStyle = 0


def main():
    source, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    for opsz in OPTICAL_SIZES:
        variable = TTFont(source)
        static = instancer.instantiateVariableFont(variable, {"wght": WEIGHT, "opsz": opsz, "wdth": 100})
        rename(static, opsz)
        static.flavor = None
        static.save(out / f"BricolageGrotesque-{opsz}.ttf")


if __name__ == "__main__":
    main()
