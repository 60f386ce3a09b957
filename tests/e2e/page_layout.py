#!/usr/bin/env python3
"""Loads the status page in headless Chromium at the given window widths, as
a desktop and a phone show it, and checks that nothing in its card sticks
out of the card or makes the page scroll sideways. Prints one line per
width; with --alert, also checks that the warning line is shown (without,
that it is not).

    page_layout.py [--alert] CHROMIUM URL WIDTH...

Exit codes: 0 all widths fit, 1 otherwise.
"""
import json
import sys

from browser_click import Browser

# Every element of the card whose box leaves the card's inner box (half a
# pixel of rounding allowed), and whether the page is wider than the window.
CHECK = """(() => {
    const card = document.querySelector('.card');
    if (!card) return {error: 'no card'};
    const box = card.getBoundingClientRect();
    const style = getComputedStyle(card);
    const left = box.left + parseFloat(style.paddingLeft) - 0.5;
    const right = box.right - parseFloat(style.paddingRight) + 0.5;
    const out = [];
    for (const e of card.querySelectorAll('*')) {
        const r = e.getBoundingClientRect();
        if (r.width > 0 && (r.left < left || r.right > right))
            out.push(e.tagName + ' ' + (e.textContent || '').trim().slice(0, 30) +
                     ' [' + Math.round(r.left) + ', ' + Math.round(r.right) + ']');
    }
    return {
        card: [Math.round(box.left), Math.round(box.right)],
        window: window.innerWidth,
        pageWidth: document.documentElement.scrollWidth,
        outside: out,
        alert: !!document.querySelector('.card [role=alert]'),
    };
})()"""


def main():
    args = sys.argv[1:]
    alert = args[:1] == ["--alert"]
    if alert:
        args = args[1:]
    chromium, url, widths = args[0], args[1], [int(w) for w in args[2:]]
    browser = Browser(chromium, ["--hide-scrollbars"])
    failed = False
    try:
        pages = [t for t in browser.send("Target.getTargets")["targetInfos"] if t["type"] == "page"]
        session = browser.send("Target.attachToTarget",
                               {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        for width in widths:
            browser.send("Emulation.setDeviceMetricsOverride",
                         {"width": width, "height": 900, "deviceScaleFactor": 1,
                          "mobile": width < 600}, session)
            browser.send("Page.navigate", {"url": url}, session)
            if not browser.wait_for(session, "document.readyState === 'complete' && "
                                             "!!document.querySelector('.card')"):
                print(f"{width} px: the page did not load", file=sys.stderr)
                return 1
            seen = browser.evaluate(session, CHECK)
            print(f"{width} px: {json.dumps(seen)}")
            if "error" in seen or seen["outside"] or seen["pageWidth"] > seen["window"]:
                print(f"{width} px: the card's content does not fit", file=sys.stderr)
                failed = True
            if seen.get("alert") != alert:
                print(f"{width} px: warning line {'missing' if alert else 'shown'}",
                      file=sys.stderr)
                failed = True
    finally:
        browser.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
