// While an answer is revealed, every run of non-space characters of its
// prose becomes an element of its own, so new words can appear one by one.
// Code, code blocks and typeset maths are left whole.
import type { Element, ElementContent, Root, Text } from 'hast';

const isKept = (element: Element): boolean => {
  if (element.tagName === 'code' || element.tagName === 'pre') return true;
  const classes: unknown = element.properties?.className;
  const list = Array.isArray(classes) ? classes.map(String) : typeof classes === 'string' ? classes.split(' ') : [];
  return list.some((name) => name === 'katex' || name === 'katex-display');
};

function splitText(node: Text): ElementContent[] {
  const pieces = node.value.split(/(\s+)/);
  return pieces
    .filter((piece) => piece !== '')
    .map((piece): ElementContent =>
      /^\s+$/.test(piece)
        ? { type: 'text', value: piece }
        : { type: 'element', tagName: 'span', properties: { className: ['answer-word', 'inline-block'] }, children: [{ type: 'text', value: piece }] },
    );
}

function wrap(parent: Root | Element): void {
  const children: Array<Root['children'][number]> = [];
  for (const child of parent.children) {
    if (child.type === 'text') children.push(...splitText(child));
    else {
      if (child.type === 'element' && !isKept(child)) wrap(child);
      children.push(child);
    }
  }
  parent.children = children as typeof parent.children;
}

export function rehypeRevealWords() {
  return (tree: Root) => wrap(tree);
}
