// The page side of the comparison: what Chromium shows of each character of
// the page's <pre>, read from the computed styles.

// Runs inside the page. `colourNames` are the custom properties of the 16
// colours. Returns { lines, styles, palette, defaults }: `lines` are rows of
// [character, style number]; a style is what a reader sees.
export function readPage(colourNames) {
  const hex = (value) => {
    const m = value.match(/rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/);
    if (!m) return value;
    if (m[4] !== undefined && Number(m[4]) === 0) return "transparent";
    return "#" + m.slice(1, 4).map((n) => Number(n).toString(16).padStart(2, "0")).join("");
  };
  // A custom property holds whatever was written; let the browser resolve it.
  const probe = document.createElement("span");
  document.body.appendChild(probe);
  const resolveColour = (value) => {
    probe.style.color = "";
    probe.style.color = value.trim();
    return hex(getComputedStyle(probe).color);
  };
  const rootStyle = getComputedStyle(document.documentElement);
  const palette = colourNames.map((name) => {
    const value = rootStyle.getPropertyValue(name);
    return value ? resolveColour(value) : null;
  });
  probe.remove();

  const pre = document.querySelector("body pre");
  if (!pre) return { error: "no <pre> in the page" };
  const preStyle = getComputedStyle(pre);
  const background = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const bg = hex(getComputedStyle(e).backgroundColor);
      if (bg !== "transparent") return bg;
    }
    return "#ffffff";
  };
  const defaults = { fg: hex(preStyle.color), bg: background(pre) };

  const styles = [];
  const styleKeys = new Map();
  const styleOf = new Map();
  const look = (element) => {
    if (styleOf.has(element)) return styleOf.get(element);
    const style = getComputedStyle(element);
    const seen = {
      fg: hex(style.color),
      bg: background(element),
      bold: Number(style.fontWeight) >= 700,
      italic: style.fontStyle !== "normal",
      underline: "none",
      underlineColour: null,
      strike: false,
      overline: false,
      opacity: 1,
      hidden: style.visibility !== "visible",
      href: element.closest("a")?.getAttribute("href") ?? null,
    };
    // Decorations are drawn by the element that sets them, over all of its
    // text, and are not inherited in the computed style.
    for (let e = element; e && e !== pre.parentElement; e = e.parentElement) {
      const s = getComputedStyle(e);
      const lines = s.textDecorationLine;
      if (lines.includes("underline") && seen.underline === "none") {
        seen.underline = s.textDecorationStyle;
        seen.underlineColour = hex(s.textDecorationColor);
      }
      if (lines.includes("line-through")) seen.strike = true;
      if (lines.includes("overline")) seen.overline = true;
      seen.opacity *= Number(s.opacity);
    }
    const key = JSON.stringify(seen);
    if (!styleKeys.has(key)) {
      styleKeys.set(key, styles.length);
      styles.push(seen);
    }
    const number = styleKeys.get(key);
    styleOf.set(element, number);
    return number;
  };

  const lines = [[]];
  const walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const style = look(node.parentElement);
    for (const ch of node.data) {
      if (ch === "\n") lines.push([]);
      else lines[lines.length - 1].push([ch, style]);
    }
  }
  if (lines[lines.length - 1].length === 0) lines.pop();
  return { lines, styles, palette, defaults };
}
