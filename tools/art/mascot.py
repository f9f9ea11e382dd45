#!/usr/bin/python3
"""SVG source of the four mascots, one drawing per theme and animation frame.

    mascot.py THEME FRAME FRAMES  -> SVG text on stdout (FRAMES 0: the still)

Every mascot is a rounded glassy creature with a dark visor across its face,
two glowing eyes in it and a thin tilted ring around it, in its theme colour.
Frames are drawn at one phase of a loop, so the last frame leads back into
the first.
"""
import math
import sys

THEMES = {
    # body colours (top, bottom), ring, eye colours, glow
    "adaptive": {"top": "#fbf7ff", "bottom": "#c4b5fd", "rim": "#a78bfa", "ring": "#e9d5ff",
                 "eyes": ("#f472b6", "#60a5fa"), "glow": "#d8b4fe"},
    "fiery": {"top": "#fdba74", "bottom": "#dc2626", "rim": "#f97316", "ring": "#facc15",
              "eyes": ("#fef08a", "#fef08a"), "glow": "#fb923c"},
    "cyan": {"top": "#e0f2fe", "bottom": "#0ea5e9", "rim": "#38bdf8", "ring": "#67e8f9",
             "eyes": ("#a5f3fc", "#a5f3fc"), "glow": "#22d3ee"},
    "zen": {"top": "#f0fdf4", "bottom": "#86efac", "rim": "#4ade80", "ring": "#bbf7d0",
            "eyes": ("#bbf7d0", "#bbf7d0"), "glow": "#4ade80"},
}


def f(v):
    return ("%.2f" % v).rstrip("0").rstrip(".")


def body_path(theme, p):
    """Outline of the creature in a 100 x 100 box, wobbling with phase p."""
    w = math.sin(p)
    if theme == "adaptive":  # wisp with a curled tip
        tip_x = 62 + 4 * w
        return ("M50 88 C30 88 22 74 24 60 C26 46 36 38 44 30 C50 24 52 16 %s 12 "
                "C%s 10 %s 20 %s 24 C62 30 76 42 76 60 C76 76 68 88 50 88 Z") % (
            f(tip_x), f(tip_x + 8), f(tip_x + 6), f(tip_x - 4))
    if theme == "fiery":  # flame with three tongues
        a, b = 3 * w, 3 * math.sin(p + 2.1)
        return ("M50 90 C30 90 22 76 24 62 C25 52 30 46 34 38 C36 46 40 48 42 48 "
                "C40 36 44 24 %s 10 C%s 22 62 30 64 40 C66 34 68 30 %s 26 "
                "C76 38 78 50 76 62 C75 78 68 90 50 90 Z") % (
            f(52 + a), f(56 + a), f(70 + b))
    if theme == "cyan":  # water drop
        return "M50 10 C58 26 78 44 78 62 C78 78 66 90 50 90 C34 90 22 78 22 62 C22 44 42 26 50 10 Z"
    # zen: seed
    return "M50 26 C68 26 78 44 78 62 C78 80 66 90 50 90 C34 90 22 80 22 62 C22 44 32 26 50 26 Z"


def extras(theme, p, c):
    out = []
    if theme == "adaptive":  # sparkles that twinkle in turn
        for k, (x, y, s) in enumerate(((16, 30, 5), (84, 22, 4), (86, 70, 3.5), (14, 74, 3))):
            o = 0.35 + 0.65 * (0.5 + 0.5 * math.sin(p + k * 1.6))
            out.append('<path d="M%s %s L%s %s L%s %s L%s %s Z" fill="#ffffff" opacity="%s"/>' % (
                f(x), f(y - s), f(x + s * 0.35), f(y), f(x), f(y + s), f(x - s * 0.35), f(y), f(o)))
            out.append('<path d="M%s %s L%s %s L%s %s L%s %s Z" fill="#ffffff" opacity="%s"/>' % (
                f(x - s), f(y), f(x), f(y - s * 0.35), f(x + s), f(y), f(x), f(y + s * 0.35), f(o)))
    elif theme == "cyan":  # bubbles rising around the drop
        for k, (x, r) in enumerate(((18, 3.5), (82, 4.5), (28, 2.5), (76, 2.8))):
            y = 86 - ((p / (2 * math.pi) + k * 0.27) % 1.0) * 70
            out.append('<circle cx="%s" cy="%s" r="%s" fill="none" stroke="%s" stroke-width="1.4" opacity="0.8"/>'
                       % (f(x), f(y), f(r), c["ring"]))
    elif theme == "zen":  # two-leaf sprout, swaying
        a = 6 * math.sin(p)
        out.append('<g transform="rotate(%s 50 27)">' % f(a))
        out.append('<path d="M50 27 C50 20 50 16 50 13" stroke="#16a34a" stroke-width="2.4" fill="none" stroke-linecap="round"/>')
        out.append('<path d="M50 15 C44 6 34 8 32 12 C38 17 45 17 50 15 Z" fill="#4ade80"/>')
        out.append('<path d="M50 15 C56 6 66 8 68 12 C62 17 55 17 50 15 Z" fill="#22c55e"/>')
        out.append("</g>")
    return "\n".join(out)


def svg(theme, frame, frames, size=100):
    c = THEMES[theme]
    p = 2 * math.pi * frame / frames if frames else 0.0
    bob = 2.5 * math.sin(p) if frames else 0.0
    tilt = -18 + (5 * math.sin(p) if frames else 0.0)
    # a blink in one frame of the loop
    blink = frames >= 12 and frame == frames // 2
    eye_ry = 0.9 if blink else 5.2
    eye_y = 57
    smiling = theme in ("cyan", "zen")
    fierce = theme == "fiery"
    eyes = []
    for k, ex in enumerate((41, 59)):
        col = c["eyes"][k]
        eyes.append('<ellipse cx="%s" cy="%s" rx="4.6" ry="%s" fill="%s" filter="url(#eyeglow)"/>' % (
            f(ex), f(eye_y), f(eye_ry), col))
        if smiling and not blink:  # lower lid makes a smile
            eyes.append('<ellipse cx="%s" cy="%s" rx="5.4" ry="3.6" fill="#0b1020"/>' % (f(ex), f(eye_y + 4)))
        if fierce and not blink:  # slanted brow
            d = 1 if k == 0 else -1
            eyes.append('<path d="M%s %s L%s %s L%s %s Z" fill="#0b1020"/>' % (
                f(ex - 6 * d), f(eye_y - 6.5), f(ex + 6 * d), f(eye_y - 2), f(ex + 6 * d), f(eye_y - 7)))
    return """<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" viewBox="0 0 100 100">
<defs>
<linearGradient id="body" x1="0" y1="0" x2="0.4" y2="1">
<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/></linearGradient>
<radialGradient id="shine" cx="0.35" cy="0.3" r="0.5">
<stop offset="0" stop-color="#ffffff" stop-opacity="0.75"/><stop offset="1" stop-color="#ffffff" stop-opacity="0"/></radialGradient>
<filter id="eyeglow" x="-1" y="-1" width="3" height="3"><feGaussianBlur stdDeviation="1.2" result="b"/>
<feMerge><feMergeNode in="b"/><feMergeNode in="SourceGraphic"/></feMerge></filter>
<filter id="soft" x="-0.3" y="-0.3" width="1.6" height="1.6"><feGaussianBlur stdDeviation="2.5"/></filter>
</defs>
<g transform="translate(0 {bob})">
<ellipse cx="50" cy="62" rx="40" ry="12" fill="none" stroke="{ring}" stroke-width="1.6" opacity="0.55" transform="rotate({tilt} 50 62)" stroke-dasharray="120 200"/>
<path d="{body}" fill="{glow}" opacity="0.45" filter="url(#soft)"/>
<path d="{body}" fill="url(#body)" stroke="{rim}" stroke-width="1.5" opacity="0.93"/>
<path d="{body}" fill="url(#shine)"/>
<rect x="30" y="48" width="40" height="18" rx="9" fill="#0b1020" opacity="0.92"/>
<rect x="32" y="49.5" width="36" height="3" rx="1.5" fill="#ffffff" opacity="0.12"/>
{eyes}
<ellipse cx="50" cy="62" rx="40" ry="12" fill="none" stroke="{ring}" stroke-width="1.6" opacity="0.9" transform="rotate({tilt} 50 62)" stroke-dasharray="0 120 130 200"/>
{extras}
</g>
</svg>
""".format(size=size, body=body_path(theme, p), eyes="\n".join(eyes), extras=extras(theme, p, c),
           bob=f(bob), tilt=f(tilt), top=c["top"], bottom=c["bottom"], rim=c["rim"],
           ring=c["ring"], glow=c["glow"])


if __name__ == "__main__":
    theme, frame, frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    size = int(sys.argv[4]) if len(sys.argv) > 4 else 100
    sys.stdout.write(svg(theme, frame, frames, size))
