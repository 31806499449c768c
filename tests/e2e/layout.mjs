// Layout checks of the page for the end-to-end suites: a button the user needs can be brought
// into view and is not covered, and a view takes the page's shared styles (no control with the
// browser's own look or font, no header actions split over lines, nothing that scrolls sideways).

/**
 * Scrolls the element into view (through every scrolling region around it) and tells what is
 * wrong with it there: null when it lies wholly inside the window and its centre and the middle of
 * each edge are its own, not another element's that covers or clips it.
 */
export async function reachProblem(locator) {
  await locator.scrollIntoViewIfNeeded();
  return locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const name = `"${(el.textContent || el.getAttribute('aria-label') || el.tagName).trim().slice(0, 40)}"`;
    if (r.width < 1 || r.height < 1) return `${name} has no size`;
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
