"""Writes the application icon's SVG source: an amber tile with a lens aperture."""
import math
import pathlib
import sys

SIZE = 1024
CENTRE = SIZE / 2
RIM = 300
OPENING = 118


def point(radius, degrees):
    angle = math.radians(degrees)
    return CENTRE + radius * math.cos(angle), CENTRE + radius * math.sin(angle)


def blades():
    lines = []
    for k in range(6):
        x0, y0 = point(OPENING, k * 60 - 90)
        x1, y1 = point(OPENING, (k + 1) * 60 - 90)
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        dx, dy = dx / length, dy / length
        # Run from the opening's corner along the next edge until the rim.
        b = (x0 - CENTRE) * dx + (y0 - CENTRE) * dy
        c = (x0 - CENTRE) ** 2 + (y0 - CENTRE) ** 2 - (RIM - 16) ** 2
        t = -b + math.sqrt(b * b - c)
        lines.append(f'<path d="M{x0:.1f} {y0:.1f} L{x0 + dx * t:.1f} {y0 + dy * t:.1f}"/>')
    return "\n    ".join(lines)


def main():
    opening = " ".join(f"{x:.1f},{y:.1f}" for x, y in (point(OPENING, k * 60 - 90) for k in range(6)))
    svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">
  <defs>
    <linearGradient id="tile" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#FFC24D"/>
      <stop offset="1" stop-color="#EC8A0A"/>
    </linearGradient>
    <linearGradient id="lens" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#3B342C"/>
      <stop offset="1" stop-color="#17130F"/>
    </linearGradient>
  </defs>
  <rect x="72" y="80" width="880" height="880" rx="206" fill="#B8650A"/>
  <rect x="72" y="64" width="880" height="880" rx="206" fill="url(#tile)"/>
  <rect x="250" y="66" width="524" height="5" rx="2.5" fill="#FFFFFF" fill-opacity="0.45"/>
  <circle cx="{CENTRE}" cy="{CENTRE}" r="{RIM + 36}" fill="#FFF3DC" fill-opacity="0.9"/>
  <circle cx="{CENTRE}" cy="{CENTRE}" r="{RIM}" fill="url(#lens)"/>
  <polygon points="{opening}" fill="#FFB938"/>
  <g stroke="#FFB938" stroke-width="22" stroke-linecap="round">
    {blades()}
  </g>
</svg>
"""
    pathlib.Path(sys.argv[1]).write_text(svg)


if __name__ == "__main__":
    main()
