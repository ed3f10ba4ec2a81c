// Elements made from data: every text goes in as text (textContent, attributes), never as markup.
export function el(tag, attrs, children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v == null || v === false) continue;
    if (k === 'text') node.textContent = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children || []) if (c != null && c !== false) node.append(c);
  return node;
}

// A text that may be very long: cut with an ellipsis by its box, whole on hover.
export function clipped(tag, text, attrs) {
  return el(tag, Object.assign({ class: 'clip', title: text, text }, attrs || {}));
}

export function escapeHtml(s) {
  return String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }[c]));
}

export function button(action, text, onclick, attrs) {
  return el('button', Object.assign({ type: 'button', 'data-action': action, text, onclick }, attrs || {}));
}
