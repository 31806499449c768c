// Layout checks of the page for the end-to-end suites: a button the user needs can be brought
// into view and is not covered, and a view takes the page's shared styles (no control with the
// browser's own look or font, no header actions split over lines, nothing that scrolls sideways).

/**
 * Scrolls the element into view (through every scrolling region around it) and tells what is
 * wrong with it there: null when it was reached without scrolling sideways, lies wholly inside
 * the window and its centre and the middle of each edge are its own, not another element's that
 * covers or clips it.
 */
export async function reachProblem(locator) {
  await locator.scrollIntoViewIfNeeded();
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const name = `"${(el.textContent || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 40)}"`;
    if (r.width < 1 || r.height < 1) return `${name} has no size`;
    // What sticks out of the page's right edge is brought in only by a sideways scroll, which
    // nobody expects to need.
    for (let region = el.parentElement; region; region = region.parentElement) {
      const scrollable = region === document.scrollingElement || ['auto', 'scroll'].includes(getComputedStyle(region).overflowX);
      if (scrollable && region.scrollLeft > 0) {
        return `${name} is reached only by scrolling ${region.tagName.toLowerCase()}${[...region.classList].map((c) => `.${c}`).join('')} sideways`;
      }
    }
    if (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight) {
      return `${name} lies outside the window (${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)})`;
    }
    // The centre and a point just inside the middle of each edge (rounded corners are not the
    // element's own to the hit test).
    const [cx, cy] = [r.left + r.width / 2, r.top + r.height / 2];
    const points = [[cx, cy], [cx, r.top + 3], [cx, r.bottom - 3], [r.left + 3, cy], [r.right - 3, cy]];
    for (const [x, y] of points) {
      const hit = document.elementFromPoint(x, y);
      if (!hit || !(hit === el || el.contains(hit))) {
        const by = hit ? `${hit.tagName.toLowerCase()}.${[...hit.classList].join('.')}` : 'nothing';
        return `${name} is covered at (${Math.round(x)},${Math.round(y)}) by ${by}`;
      }
    }
    return null;
  });
}

/**
 * What in the element (the content area by default) ignores the page's shared styles: buttons
 * and fields with the browser's own background or border, controls not in the page's font, and
 * regions that scroll sideways. The browser's own look is read from controls in a shadow root,
 * where the page's stylesheet does not reach.
 */
export async function sharedStyleProblems(page, rootSelector = 'main.content') {
  return page.evaluate((rootSelector) => {
    const root = document.querySelector(rootSelector);
    const host = document.createElement('div');
    document.body.appendChild(host);
    const shadow = host.attachShadow({ mode: 'open' });
    const probe = (html) => {
      shadow.innerHTML = html;
      const cs = getComputedStyle(shadow.firstElementChild);
      return { background: cs.backgroundColor, border: `${cs.borderTopStyle} ${cs.borderTopColor}` };
    };
    const browserLook = {
      BUTTON: probe('<button>x</button>'),
      INPUT: probe('<input type="search">'),
      SELECT: probe('<select><option>x</option></select>'),
      TEXTAREA: probe('<textarea></textarea>'),
    };
    host.remove();
    const pageFont = getComputedStyle(document.body).fontFamily;
    const problems = [];
    const describe = (el) =>
      `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')} "${(el.textContent || el.placeholder || '').trim().slice(0, 30)}"`;
    for (const el of root.querySelectorAll('button, input, select, textarea')) {
      if (['checkbox', 'radio', 'range', 'file', 'hidden'].includes(el.type) || el.getClientRects().length === 0) continue;
      const cs = getComputedStyle(el);
      const own = browserLook[el.tagName];
      if (own && cs.backgroundColor === own.background && `${cs.borderTopStyle} ${cs.borderTopColor}` === own.border) {
        problems.push(`${describe(el)} has the browser's own look`);
      }
      if (cs.fontFamily !== pageFont) problems.push(`${describe(el)} is not in the page's font (${cs.fontFamily})`);
    }
    // A view's actions move under its title together, never split over two lines.
    for (const group of root.querySelectorAll('.view-actions')) {
      const tops = new Set([...group.children].filter((c) => c.getClientRects().length > 0).map((c) => Math.round(c.getBoundingClientRect().top)));
      if (tops.size > 1) problems.push(`${describe(group)} split over ${tops.size} lines`);
    }
    for (const el of [root, ...root.querySelectorAll('*')]) {
      const cs = getComputedStyle(el);
      if (['auto', 'scroll'].includes(cs.overflowX) && el.scrollWidth > el.clientWidth + 1) {
        problems.push(`${describe(el)} scrolls sideways (${el.scrollWidth} px in ${el.clientWidth} px)`);
      }
    }
    return problems;
  }, rootSelector);
}

/**
 * Every text in the element (the whole page by default) that reads at less than `minimum` : 1
 * against what lies behind it. The text's colour and the background are taken as the screen
 * shows them: the background colours (and gradient stops) of the element and its ancestors,
 * translucent ones laid over the ones below, and the opacity of every ancestor group over what
 * lies outside it. Disabled controls, texts nobody can see and texts covered by something else
 * (a dialog's backdrop) are left out; texts scrolled out of view are read as they will show.
 */
export async function contrastProblems(page, rootSelector = 'body', minimum = 4.5) {
  return page.evaluate(
    ([rootSelector, minimum]) => {
      const root = document.querySelector(rootSelector);
      if (!root) return [];
      // Any CSS colour (rgb(), color(srgb …), color-mix results) as [r, g, b, a], r g b in 0..255.
      const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
      const parsed = new Map();
      const rgba = (css) => {
        if (parsed.has(css)) return parsed.get(css);
        let value;
        const srgb = /^color\(srgb ([\d.e-]+) ([\d.e-]+) ([\d.e-]+)(?: \/ ([\d.e-]+))?\)$/.exec(css);
        const plain = /^rgba?\((\d+(?:\.\d+)?), (\d+(?:\.\d+)?), (\d+(?:\.\d+)?)(?:, ([\d.]+))?\)$/.exec(css);
        if (srgb) value = [srgb[1] * 255, srgb[2] * 255, srgb[3] * 255, srgb[4] === undefined ? 1 : Number(srgb[4])];
        else if (plain) value = [Number(plain[1]), Number(plain[2]), Number(plain[3]), plain[4] === undefined ? 1 : Number(plain[4])];
        else {
          probe.clearRect(0, 0, 1, 1);
          probe.fillStyle = '#000';
          probe.fillStyle = css;
          probe.fillRect(0, 0, 1, 1);
          const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
          value = [r, g, b, a / 255];
        }
        parsed.set(css, value);
        return value;
      };
      const over = (top, below) => {
        const a = top[3];
        return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
      };
      const fade = (inside, outside, opacity) => [0, 1, 2].map((i) => inside[i] * opacity + outside[i] * (1 - opacity)).concat(1);
      const luminance = (c) =>
        [0, 1, 2]
          .map((i) => {
            const v = c[i] / 255;
            return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
          })
          .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
      const ratio = (a, b) => {
        const [x, y] = [luminance(a), luminance(b)];
        return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
      };
      const hex = (c) => '#' + c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('');
      // The colours an element paints behind its content: its background colour, and each stop
      // of a gradient laid over it (the text may sit on any part of it).
      const layersOf = (cs) => {
        const colour = rgba(cs.backgroundColor);
        const stops = cs.backgroundImage.includes('gradient')
          ? [...cs.backgroundImage.matchAll(/(?:rgba?|color)\([^)]*\)/g)].map((m) => rgba(m[0]))
          : [];
        return stops.length ? stops.map((s) => over(s, colour)).map((s) => (s[3] === 0 ? colour : s)) : [colour];
      };

      const problems = new Map();
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const seen = new Set();
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const el = node.parentElement;
        // Pictographs (the emoji icons) draw in their own colours.
        if (!el || seen.has(el) || !/[^\s\p{Extended_Pictographic}\uFE0F\u200D]/u.test(node.textContent)) continue;
        seen.add(el);
        if (el.closest('script, style, svg, [aria-hidden="true"], :disabled, [aria-disabled="true"]')) continue;
        const cs = getComputedStyle(el);
        if (cs.visibility !== 'visible' || el.getClientRects().length === 0) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const box = [...range.getClientRects()].find((r) => r.width > 0 && r.height > 0);
        if (!box) continue;
        // A text in the window must be the topmost thing where it is; one scrolled out of view
        // is read as it will show.
        const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
        if (x >= 0 && y >= 0 && x < innerWidth && y < innerHeight) {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(hit === el || el.contains(hit) || hit.contains(el))) continue;
        }

        const chain = [];
        for (let e = el; e; e = e.parentElement) chain.unshift(e);
        // Backgrounds from the canvas up; a group with opacity remembers what lies under it.
        let backs = [[255, 255, 255, 1]];
        const groups = [];
        for (const e of chain) {
          const ecs = getComputedStyle(e);
          const opacity = Number(ecs.opacity);
          if (opacity < 1) groups.push({ opacity, under: backs });
          backs = layersOf(ecs).flatMap((layer) => backs.map((b) => over(layer, b))).slice(0, 16);
        }
        if (groups.some((g) => g.opacity === 0)) continue;
        const fg = rgba(cs.color);
        let worst = null;
        backs.forEach((back, i) => {
          let [text, behind] = [over(fg, back), back];
          for (const g of [...groups].reverse()) {
            const under = g.under[Math.min(i, g.under.length - 1)];
            [text, behind] = [fade(text, under, g.opacity), fade(behind, under, g.opacity)];
          }
          const r = ratio(text, behind);
          if (!worst || r < worst.r) worst = { r, text, behind };
        });
        if (worst.r >= minimum) continue;
        const name = `${el.tagName.toLowerCase()}${[...el.classList].map((c) => `.${c}`).join('')}`;
        const key = `${name} ${hex(worst.text)} on ${hex(worst.behind)}`;
        if (!problems.has(key)) {
          problems.set(key, `${name} "${node.textContent.trim().slice(0, 30)}" reads at ${worst.r.toFixed(2)} : 1 (${hex(worst.text)} on ${hex(worst.behind)})`);
        }
      }
      return [...problems.values()];
    },
    [rootSelector, minimum],
  );
}
